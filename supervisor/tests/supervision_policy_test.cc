// The machine's policy as administrators may leave it: missing, set, or set
// wrongly, where a wrong value keeps its default and says so.
#include "supervision_policy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A key of the test's own under the current user, gone after each case.
class SupervisionPolicyTest : public ::testing::Test {
 protected:
  // RegDeleteTreeW with a named subkey removes that key too, not only its values, so the next case
  // starts with no key at all.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }

  // RegSetKeyValueW creates the key when it is missing, so no case has to make it first. A failed
  // ASSERT leaves only this helper: the case is marked failed but runs on.
  void SetDword(const wchar_t* name, DWORD value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path_.c_str(), name, REG_DWORD,
                              &value, sizeof(value)),
              ERROR_SUCCESS);
  }
  // The size is in bytes and counts the terminating null: "30" is three wide characters, so 6
  // bytes.
  void SetText(const wchar_t* name, const wchar_t* text) {
    ASSERT_EQ(RegSetKeyValueW(
                  HKEY_CURRENT_USER, path_.c_str(), name, REG_SZ, text,
                  static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // problems_ belongs to the fixture and outlasts a read, so a case that compares the exact list
  // clears it before reading again.
  SupervisionPolicy Read() {
    return ReadSupervisionPolicy(HKEY_CURRENT_USER, path_.c_str(), &problems_);
  }

  // The process id keeps test processes that run at the same time under one user out of each
  // other's key.
  const std::wstring path_ =
      L"Software\\tillvo-policy-test-" + std::to_wstring(GetCurrentProcessId());
  std::vector<std::string> problems_;
};

TEST_F(SupervisionPolicyTest, NoKeyAndNoValuesGiveTheDefaults) {
  // Nothing has been written yet, so this read meets a missing key.
  SupervisionPolicy policy = Read();
  EXPECT_TRUE(policy.restart_after_crash);
  EXPECT_EQ(policy.hang_limit_seconds, 10u);
  // Writing an unrelated value creates the key, so the second read meets a key that is there but
  // holds neither setting.
  SetDword(L"Unrelated", 5);
  policy = Read();
  EXPECT_TRUE(policy.restart_after_crash);
  EXPECT_EQ(policy.hang_limit_seconds, 10u);
  EXPECT_TRUE(problems_.empty());
}

TEST_F(SupervisionPolicyTest, ValuesInRangeAreTaken) {
  // 2 and 3600 are the two ends of the accepted range and 45 lies between them; both restart
  // settings occur.
  const struct {
    DWORD restart;
    DWORD limit;
  } cases[] = {{0, 2}, {1, 3600}, {0, 45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.restart) + ", " + std::to_string(c.limit));
    SetDword(L"RestartAfterCrash", c.restart);
    SetDword(L"HangLimitSeconds", c.limit);
    const SupervisionPolicy policy = Read();
    EXPECT_EQ(policy.restart_after_crash, c.restart == 1);
    EXPECT_EQ(policy.hang_limit_seconds, c.limit);
  }
  // Looked at once after the loop: a problem noted in any round is still in the list here.
  EXPECT_TRUE(problems_.empty());
}

TEST_F(SupervisionPolicyTest, AWrongValueKeepsItsDefaultAndIsNamed) {
  // The limits 1 and 3601 lie one step outside either end of the range. 0xFFFFFFFF must be printed
  // as 4294967295, which a signed conversion would turn into -1.
  const struct {
    DWORD restart;
    DWORD limit;
    const char* restart_problem;
    const char* limit_problem;
  } cases[] = {
      {2, 1, "RestartAfterCrash is 2, not 0 (off) or 1 (on): restarts stay on",
       "HangLimitSeconds is 1, outside 2 to 3600: the hang limit stays 10 s"},
      {0xFFFFFFFF, 3601,
       "RestartAfterCrash is 4294967295, not 0 (off) or 1 (on): restarts stay "
       "on",
       "HangLimitSeconds is 3601, outside 2 to 3600: the hang limit stays 10 "
       "s"},
  };
  for (const auto& c : cases) {
    // Without this the second round would be compared against a list that may still hold the first
    // round's problems.
    problems_.clear();
    SetDword(L"RestartAfterCrash", c.restart);
    SetDword(L"HangLimitSeconds", c.limit);
    const SupervisionPolicy policy = Read();
    EXPECT_TRUE(policy.restart_after_crash);
    EXPECT_EQ(policy.hang_limit_seconds, 10u);
    // Comparing whole vectors also fixes the order, restart problem before limit problem, and
    // rules out extra entries.
    EXPECT_EQ(problems_,
              (std::vector<std::string>{c.restart_problem, c.limit_problem}));
  }
  // Written as text, as a hand-made .reg file might.
  problems_.clear();
  // Writing under the same names replaces the numbers of the last round and their type. As
  // numbers, 0 and 30 would both be accepted, so the defaults below can only come from the type
  // check.
  SetText(L"RestartAfterCrash", L"0");
  SetText(L"HangLimitSeconds", L"30");
  const SupervisionPolicy policy = Read();
  EXPECT_TRUE(policy.restart_after_crash);
  EXPECT_EQ(policy.hang_limit_seconds, 10u);
  EXPECT_EQ(problems_,
            (std::vector<std::string>{
                "RestartAfterCrash is not a REG_DWORD: restarts stay on",
                "HangLimitSeconds is not a REG_DWORD: the hang limit stays "
                "10 s"}));
}

}  // namespace
