#include "heartbeat/heartbeat_storage.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "heartbeat/tests/heartbeat_test_support.h"
#include "heartbeat_generated.h"

namespace firebase {
namespace heartbeat {
namespace {

class HeartbeatStorageTest : public ::testing::Test {
 protected:
  Logger logger_{&SystemLogger::Get()};
};

TEST_F(HeartbeatStorageTest, MissingFileIsCreatedEmpty) {
  ScopedKey key("created");
  ASSERT_EQ(GetFileAttributesW(key.Path().c_str()), INVALID_FILE_ATTRIBUTES);
  std::vector<std::string> lines = LogLinesOf([&] {
    HeartbeatStorage storage(key.key(), logger_);
    EXPECT_EQ(storage.path(), key.Path());
    HeartbeatRecord record;
    record.latest_date = "untouched";
    EXPECT_TRUE(storage.Read(&record));
    EXPECT_EQ(record, HeartbeatRecord());
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(ReadBytes(key.Path()), Bytes{});
}

TEST_F(HeartbeatStorageTest, ContentThatIsNotARecordReadsAsEmpty) {
  ScopedKey key("invalid");
  HeartbeatStorage storage(key.key(), logger_);
  std::mt19937 random(7);
  Bytes noise(1000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  const struct {
    const char* name;
    Bytes content;
  } cases[] = {
      {"four bytes", {0x04, 0x00, 0x00, 0x00}},
      {"zero root offset", {0x00, 0x00, 0x00, 0x00, 0x00}},
      {"root past the end", {0x05, 0x00, 0x00, 0x00, 0x00}},
      {"random bytes", noise},
      {"512000 zero bytes", Bytes(512000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(key.Path(), c.content);
    HeartbeatRecord record;
    record.latest_date = "untouched";
    std::vector<std::string> lines =
        LogLinesOf([&] { EXPECT_TRUE(storage.Read(&record)); });
    EXPECT_EQ(record, HeartbeatRecord());
    EXPECT_TRUE(lines.empty());
  }
}

TEST_F(HeartbeatStorageTest, FileOverTheSizeLimitIsNotRead) {
  ScopedKey key("large");
  HeartbeatStorage storage(key.key(), logger_);
  WriteBytes(key.Path(), Bytes(512001));
  HeartbeatRecord record;
  record.latest_date = "untouched";
  std::vector<std::string> lines =
      LogLinesOf([&] { EXPECT_FALSE(storage.Read(&record)); });
  EXPECT_EQ(record.latest_date, "untouched");
  const std::string path = NativeToUtf8(key.Path());
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR: '" + path +
                                            "' is too large to read."});
}

// Written by an independent FlatBuffers builder (Debian's python3-flatbuffers)
// in the order the format prescribes: latest date; per agent the agent, its
// dates, their vector and the table (dates field first); the agents vector;
// the root (agents field first); no identifier.
const Bytes kTwoAgentsFile = {
    0x04, 0x00, 0x00, 0x00, 0xD0, 0xFF, 0xFF, 0xFF, 0x74, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0xE8, 0xFF, 0xFF, 0xFF, 0x0C, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x62, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x08, 0x00,
    0x08, 0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x0A, 0x00, 0x00, 0x00, 0x32, 0x30, 0x32, 0x36, 0x2D, 0x31, 0x32, 0x2D,
    0x31, 0x36, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x32, 0x30, 0x32, 0x36,
    0x2D, 0x31, 0x32, 0x2D, 0x31, 0x35, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x61, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x32, 0x30, 0x32, 0x36,
    0x2D, 0x31, 0x32, 0x2D, 0x31, 0x36, 0x00, 0x00,
};

HeartbeatRecord TwoAgentsRecord() {
  HeartbeatRecord record;
  record.latest_date = "2026-12-16";
  record.dates_by_agent["b"] = {};
  record.dates_by_agent["a"] = {"2026-12-15", "2026-12-16"};
  return record;
}

TEST_F(HeartbeatStorageTest, FileFormatIsTheSharedOne) {
  ScopedKey key("format");
  HeartbeatStorage storage(key.key(), logger_);
  ASSERT_TRUE(storage.Write(TwoAgentsRecord()));
  EXPECT_EQ(ReadBytes(key.Path()), kTwoAgentsFile);  // "a" before "b"

  HeartbeatRecord record;
  ASSERT_TRUE(storage.Read(&record));
  EXPECT_EQ(record, TwoAgentsRecord());
}

TEST_F(HeartbeatStorageTest, WrittenRecordsReadBackEqual) {
  ScopedKey key("round-trip");
  HeartbeatStorage storage(key.key(), logger_);
  HeartbeatRecord without_dates;
  without_dates.dates_by_agent["agent/1.0"] = {};
  without_dates.dates_by_agent[""] = {};
  HeartbeatRecord many;
  many.latest_date = "2026-01-30";
  for (int day = 1; day <= 30; ++day) {
    std::string date =
        "2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    many.dates_by_agent["fire-cpp/12.7.0 flutter-fire-core/3.15.2"].push_back(
        date);
  }
  for (const HeartbeatRecord& written :
       {HeartbeatRecord(), without_dates, many}) {
    ASSERT_TRUE(storage.Write(written));
    HeartbeatRecord read;
    ASSERT_TRUE(storage.Read(&read));
    EXPECT_EQ(read, written);
  }
}

flatbuffers::Offset<fbs::StoredAgentDates> CreateAgentDates(
    flatbuffers::FlatBufferBuilder* builder, const std::string& agent,
    const std::vector<std::string>& dates) {
  auto agent_text = builder->CreateString(agent);
  auto date_vector = builder->CreateVectorOfStrings(dates);
  return fbs::CreateStoredAgentDates(*builder, agent_text, date_vector);
}

TEST_F(HeartbeatStorageTest, RepeatedAgentsInAFileMerge) {
  // Two tables for agent "a" and one without any field: as another writer
  // could leave it. Built in the test with the plain builder.
  flatbuffers::FlatBufferBuilder builder;
  auto first = CreateAgentDates(&builder, "a", {"2026-01-01"});
  auto second = CreateAgentDates(&builder, "a", {"2026-01-02"});
  auto empty = fbs::StoredAgentDatesBuilder(builder).Finish();
  auto agents =
      builder.CreateVector(std::vector<decltype(first)>{first, second, empty});
  builder.Finish(fbs::CreateStoredHeartbeats(builder, 0, agents));
  ScopedKey key("merge");
  HeartbeatStorage storage(key.key(), logger_);
  WriteBytes(key.Path(), Bytes(builder.GetBufferPointer(),
                               builder.GetBufferPointer() + builder.GetSize()));
  HeartbeatRecord record;
  ASSERT_TRUE(storage.Read(&record));
  HeartbeatRecord expected;
  expected.dates_by_agent["a"] = {"2026-01-01", "2026-01-02"};
  expected.dates_by_agent[""] = {};
  EXPECT_EQ(record, expected);
}

TEST(HeartbeatFileNameTest, SeparatorsAndReservedCharactersAreRemoved) {
  const struct {
    const char* key;
    const char* name;
  } cases[] = {
      {"org.sample.shop.__FIRAPP_DEFAULT",
       "heartbeats-orgsampleshop__FIRAPP_DEFAULT"},
      {".__FIRAPP_DEFAULT", "heartbeats-__FIRAPP_DEFAULT"},
      {"a/b\\c?d%e*f:g|h\"i<j>k.l,m;n=o", "heartbeats-abcdefghijklmno"},
      {"a.b", "heartbeats-ab"},
      {"ab", "heartbeats-ab"},
      {"se.tillvo.pos.kassa 2", "heartbeats-setillvoposkassa 2"},
      // Control characters go too; DEL and other text stay.
      {".kassa\t1\r\n\x01\x1F", "heartbeats-kassa1"},
      {".del\x7F \xC3\xA5", "heartbeats-del\x7F \xC3\xA5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeartbeatFileName(c.key), c.name) << c.key;
  }
  EXPECT_EQ(HeartbeatFileName(std::string(".nul\0byte", 9)),
            "heartbeats-nulbyte");
}

TEST_F(HeartbeatStorageTest, KeyWithControlCharactersGetsAUsableFile) {
  ScopedKey key(std::string("tab\tnewline\n"));
  HeartbeatStorage storage(key.key(), logger_);
  HeartbeatRecord written;
  written.latest_date = "2026-12-16";
  std::vector<std::string> lines = LogLinesOf([&] {
    EXPECT_TRUE(storage.Write(written));
    HeartbeatRecord read;
    EXPECT_TRUE(storage.Read(&read));
    EXPECT_EQ(read, written);
  });
  EXPECT_TRUE(lines.empty());
}

TEST_F(HeartbeatStorageTest, KeyThatIsNotUtf8LeavesNoPath) {
  std::unique_ptr<HeartbeatStorage> storage;
  std::vector<std::string> lines = LogLinesOf([&] {
    storage = std::make_unique<HeartbeatStorage>("se.tillvo.\xFF", logger_);
  });
  EXPECT_EQ(storage->path(), L"");
  EXPECT_EQ(lines, std::vector<std::string>{
                       "ERROR: Utf8ToNative failed with code 1113"});
  HeartbeatRecord record;
  lines = LogLinesOf([&] {
    EXPECT_FALSE(storage->Read(&record));
    EXPECT_FALSE(storage->Write(record));
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR: Unable to open '' for reading.",
                       "ERROR: Unable to open '' for writing."}));
}

// The new content is written beside the file and moved over it: a write
// that fails keeps the old file whole, and a temporary file left by a crash
// is no obstacle.
TEST_F(HeartbeatStorageTest, FailedWriteKeepsTheOldFile) {
  ScopedKey key("replace");
  HeartbeatStorage storage(key.key(), logger_);
  ASSERT_TRUE(storage.Write(TwoAgentsRecord()));
  const std::wstring temporary = key.Path() + L".tmp";

  ASSERT_TRUE(CreateDirectoryW(temporary.c_str(), nullptr));
  std::vector<std::string> lines =
      LogLinesOf([&] { EXPECT_FALSE(storage.Write(HeartbeatRecord())); });
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR: Unable to open '" +
                                            NativeToUtf8(key.Path()) +
                                            "' for writing."});
  EXPECT_EQ(ReadBytes(key.Path()), kTwoAgentsFile);
  ASSERT_TRUE(RemoveDirectoryW(temporary.c_str()));

  WriteBytes(temporary, {1, 2, 3});  // stale, from a crash
  HeartbeatRecord replacement;
  replacement.latest_date = "2026-12-17";
  ASSERT_TRUE(storage.Write(replacement));
  HeartbeatRecord read;
  ASSERT_TRUE(storage.Read(&read));
  EXPECT_EQ(read, replacement);
  EXPECT_EQ(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
