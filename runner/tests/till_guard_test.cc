// One till per install folder: the name follows the folder whatever its
// case, and a later start tells the holder and gets no guard.
#include "till_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TillGuardNameTest, OneNamePerFolderWhateverTheCase) {
  const std::wstring product =
      TillGuardName(L"C:\\Program Files\\tillvo\\tillvo.exe");
  EXPECT_EQ(product.rfind(L"Local\\tillvo-", 0), 0u) << product;
  EXPECT_EQ(product.size(), 29u) << product;
  EXPECT_EQ(TillGuardName(L"c:\\PROGRAM FILES\\TILLVO\\Tillvo.exe"), product);
  EXPECT_EQ(TillGuardName(L"C:\\Program Files\\tillvo\\renamed.exe"), product);
  for (const wchar_t* other :
       {L"C:\\Program Files\\tillvo (stand-in engine)\\tillvo.exe",
        L"C:\\Program Files\\tillvo\\bin\\tillvo.exe",
        L"D:\\Program Files\\tillvo\\tillvo.exe"}) {
    EXPECT_NE(TillGuardName(other), product) << other;
  }
}

TEST(TillGuardTest, ALaterStartTellsTheHolderAndGetsNoGuard) {
  const std::wstring name =
      L"Local\\tillvo-guard-test-" + std::to_wstring(GetCurrentProcessId());
  std::unique_ptr<TillGuard> holder = TillGuard::Take(name);
  ASSERT_NE(holder, nullptr);
  std::vector<DWORD> told;
  holder->Listen([&told](DWORD process_id) { told.push_back(process_id); });

  EXPECT_EQ(TillGuard::Take(name), nullptr);
  EXPECT_EQ(TillGuard::Take(name), nullptr);
  EXPECT_EQ(told,
            (std::vector<DWORD>{GetCurrentProcessId(), GetCurrentProcessId()}));

  // Once the holder ends, the next start holds the guard.
  holder.reset();
  EXPECT_NE(TillGuard::Take(name), nullptr);
}

}  // namespace
