// The arguments an installer's restart gives the program again: the command
// line after the program name, exactly as typed.
#include "session_end.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArgumentsOfCommandLineTest, EverythingAfterTheProgramNameAsTyped) {
  const struct {
    const wchar_t* command_line;
    const wchar_t* arguments;
  } cases[] = {
      {nullptr, L""},
      {L"", L""},
      {L"tillvo.exe", L""},
      {L"tillvo.exe --till 7", L"--till 7"},
      {L"C:\\kassa\\tillvo.exe \t  a   \"b  c\" ", L"a   \"b  c\" "},
      {L"\"C:\\Program Files\\tillvo\\tillvo.exe\" --till \"two words\"",
       L"--till \"two words\""},
      // The name ends at its closing quote, blank or not.
      {L"\"C:\\a b\\tillvo.exe\"--x y", L"--x y"},
      {L"\"C:\\a b\\tillvo.exe", L""},
      {L"tillvo.exe \"\" \"a\\\"b\" \u00e9\u20ac",
       L"\"\" \"a\\\"b\" \u00e9\u20ac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line ? c.command_line : L"(null)");
    EXPECT_EQ(ArgumentsOfCommandLine(c.command_line), c.arguments);
  }
}

}  // namespace
