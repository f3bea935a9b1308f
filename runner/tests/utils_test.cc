#include "utils.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8FromUtf16Test, ConvertsOrGivesEmpty) {
  const struct {
    const char* name;
    const wchar_t* utf16;
    std::string utf8;
  } cases[] = {
      {"null", nullptr, ""},
      {"empty", L"", ""},
      {"ASCII", L"Kassa 2", "Kassa 2"},
      {"two-byte and three-byte", L"\u00f6\u20ac", "\xC3\xB6\xE2\x82\xAC"},
      {"surrogate pair", L"\xD83D\xDED2", "\xF0\x9F\x9B\x92"},
      {"unpaired surrogate", L"a\xD800z", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8) << c.name;
  }
}

}  // namespace
