// The till's streams cut into whole lines, each stream on its own.
#include "till_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LineAssemblerTest, GivesOutWholeLinesOnly) {
  // `lines` is what Add gives out over all pieces, `closed` what Close adds afterwards:
  // "whole\npart" yields "whole\n" first and "part\n" only at the end. The case with zero bytes
  // passes its length, 10, because a plain literal would end at the first zero.
  const struct {
    std::vector<std::string> pieces;
    std::string lines;
    std::string closed;
  } cases[] = {
      {{"one\ntwo\n"}, "one\ntwo\n", ""},
      {{"o", "n", "e", "\n"}, "one\n", ""},
      {{"crlf\r", "\n"}, "crlf\r\n", ""},
      {{"whole\npart"}, "whole\n", "part\n"},
      {{std::string("c\0a\0f\0\xE9\0\n\0", 10)}, "caf\xE9\n", ""},
      {{"", "\n\n"}, "\n\n", ""},
  };
  for (const auto& c : cases) {
    LineAssembler stream;
    std::string lines;
    for (const std::string& piece : c.pieces) {
      stream.Add(piece.data(), piece.size(), &lines);
    }
    EXPECT_EQ(lines, c.lines) << c.pieces[0];
    std::string closed;
    stream.Close(&closed);
    EXPECT_EQ(closed, c.closed) << c.pieces[0];
  }
}

TEST(StreamReaderTest, TakesWhatArrivedWithoutWaitingAndSeesTheEnd) {
  StreamReader reader;
  firebase::UniqueFileHandle till_end;
  std::string error;
  ASSERT_TRUE(reader.Create(1, &till_end, &error)) << error;
  std::string bytes;
  // The pipe is open but empty: true with no bytes, not a wait and not an end.
  EXPECT_TRUE(reader.Collect(&bytes));
  EXPECT_EQ(bytes, "");
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(till_end.get(), "first\nsec", 9, &written, nullptr));
  ASSERT_EQ(WaitForSingleObject(reader.event(), 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(reader.Collect(&bytes));
  ASSERT_TRUE(WriteFile(till_end.get(), "ond\n", 4, &written, nullptr));
  // This is the last writing handle, so closing it is what ends the stream for the reader.
  till_end.reset();
  ASSERT_EQ(WaitForSingleObject(reader.event(), 5000), WAIT_OBJECT_0);
  // The last bytes and the end of the pipe may show up in separate reads, so it collects until
  // Collect returns false.
  while (reader.Collect(&bytes)) {
    ASSERT_EQ(WaitForSingleObject(reader.event(), 5000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(bytes, "first\nsecond\n");
  EXPECT_FALSE(reader.open());
}

}  // namespace
