// The version block of the built tillvo.exe, read through the same calls
// Explorer's properties page and installers use, against the project's
// version the build was configured with.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring Widen(const char* text) {
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

class VersionBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring path = Widen(TILLVO_EXE_PATH);
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u) << "no version block in " << TILLVO_EXE_PATH;
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
  }

  std::wstring Text(const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(block_.data(), query.c_str(), &value, &length) ||
        length == 0) {
      return L"(missing)";
    }
    return static_cast<const wchar_t*>(value);
  }

  std::vector<char> block_;
};

// major.minor.patch+build, as the version texts write it.
std::wstring NumbersAsText(DWORD most_significant, DWORD least_significant) {
  return std::to_wstring(HIWORD(most_significant)) + L"." +
         std::to_wstring(LOWORD(most_significant)) + L"." +
         std::to_wstring(HIWORD(least_significant)) + L"+" +
         std::to_wstring(LOWORD(least_significant));
}

TEST_F(VersionBlockTest, NumbersFollowTheProjectVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\",
                             reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const std::wstring version = Widen(TILLVO_VERSION_TEXT);
  EXPECT_EQ(NumbersAsText(fixed->dwFileVersionMS, fixed->dwFileVersionLS),
            version);
  EXPECT_EQ(NumbersAsText(fixed->dwProductVersionMS, fixed->dwProductVersionLS),
            version);
}

TEST_F(VersionBlockTest, TextsNameTheProductAndItsVersion) {
  const std::wstring version = Widen(TILLVO_VERSION_TEXT);
  const struct {
    const wchar_t* name;
    std::wstring value;
  } cases[] = {
      {L"FileVersion", version},       {L"ProductVersion", version},
      {L"FileDescription", L"tillvo"}, {L"InternalName", L"tillvo"},
      {L"ProductName", L"tillvo"},     {L"OriginalFilename", L"tillvo.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.name), c.value) << c.name;
  }
}

TEST(ProjectVersionTest, IsTheShippedRelease) {
  // The one place a release changes its version is the project's; this
  // line moves with it, so that a stray edit there shows.
  EXPECT_STREQ(TILLVO_VERSION_TEXT, "2.0.13+1");
}

}  // namespace
