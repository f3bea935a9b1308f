#include "heartbeat/heartbeat_storage.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "heartbeat/tests/heartbeat_test_support.h"
#include "heartbeat/tests/import_patch.h"
#include "heartbeat_generated.h"
#include "platform/file_lock.h"
#include "platform/unique_handle.h"

namespace firebase {
namespace heartbeat {
namespace {

class HeartbeatStorageTest : public ::testing::Test {
 protected:
  Logger logger_{&SystemLogger::Get()};
};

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

// Nothing is made before the first write, which creates the file; until
// then, and after the file is removed, it reads as an empty record.
TEST_F(HeartbeatStorageTest, MissingFileReadsAsEmptyUntilWritten) {
  ScopedKey key("created");
  std::vector<std::string> lines = LogLinesOf([&] {
    HeartbeatStorage storage(key.key(), logger_);
    EXPECT_EQ(storage.path(), key.Path());
    EXPECT_EQ(GetFileAttributesW(key.Path().c_str()), INVALID_FILE_ATTRIBUTES);
    HeartbeatRecord record;
    record.latest_date = "untouched";
    EXPECT_TRUE(storage.Read(&record));
    EXPECT_EQ(record, HeartbeatRecord());
    EXPECT_EQ(GetFileAttributesW(key.Path().c_str()), INVALID_FILE_ATTRIBUTES);

    ASSERT_TRUE(storage.Write(TwoAgentsRecord()));
    EXPECT_EQ(ReadBytes(key.Path()), kTwoAgentsFile);
    ASSERT_TRUE(DeleteFileW(key.Path().c_str()));
    record.latest_date = "untouched";
    EXPECT_TRUE(storage.Read(&record));
    EXPECT_EQ(record, HeartbeatRecord());
  });
  EXPECT_EQ(lines, std::vector<std::string>{});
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
    EXPECT_EQ(HeartbeatFileName(c.key, 50), c.name) << c.key;
  }
  EXPECT_EQ(HeartbeatFileName(std::string(".nul\0byte", 9), 50),
            "heartbeats-nulbyte");
}

// Names Windows would alter or refuse. In a folder of 50 bytes, a name may
// have 203 bytes: the path limit of 259 less the folder, a slash and
// ".lock".
TEST(HeartbeatFileNameTest, NamesWindowsWouldAlterStayDistinct) {
  const std::string x300(300, 'x');
  const struct {
    std::string key;
    std::string name;
  } cases[] = {
      // Windows drops trailing blanks (and dots, which keys lose anyway).
      {".kassa ", "heartbeats-kassa%20"},
      {".kassa  ", "heartbeats-kassa%20%20"},
      {".kassa .", "heartbeats-kassa%20"},
      {".kassa", "heartbeats-kassa"},
      {". kassa", "heartbeats- kassa"},
      // Device names are reserved only as whole names; the prefix keeps
      // these usable as they are.
      {".CON", "heartbeats-CON"},
      {".nul.txt", "heartbeats-nultxt"},
      // The longest name that fits stays; one byte more is cut and hashed.
      {std::string(192, 'k'), "heartbeats-" + std::string(192, 'k')},
      {std::string(193, 'k'),
       "heartbeats-" + std::string(175, 'k') + "%20616a1e9e24ab88"},
      {x300, "heartbeats-" + std::string(175, 'x') + "%f792eae66d3c4043"},
      {x300.substr(1) + "y",
       "heartbeats-" + std::string(175, 'x') + "%f792e9e66d3c3e90"},
      {x300 + " ", "heartbeats-" + std::string(175, 'x') + "%5a4b90ac73568930"},
      // Cut between characters, never inside one.
      {[] {
         std::string a_ring;
         for (int i = 0; i < 150; ++i) a_ring += "\xC3\xA5";
         return a_ring;
       }(),
       [] {
         std::string a_ring = "heartbeats-";
         for (int i = 0; i < 87; ++i) a_ring += "\xC3\xA5";
         return a_ring + "%29b8d2677b6a4633";
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeartbeatFileName(c.key, 50), c.name) << c.key;
  }
  // A long folder leaves less room; one too long for any name still gets
  // the hash.
  EXPECT_EQ(HeartbeatFileName(x300, 200),
            "heartbeats-" + std::string(25, 'x') + "%f792eae66d3c4043");
  EXPECT_EQ(HeartbeatFileName(x300, 300), "%f792eae66d3c4043");
}

// The names in the folder, as the system lists them.
std::set<std::wstring> NamesInFolder(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  firebase::UniqueFindHandle search(
      FindFirstFileW((folder + L"/*").c_str(), &found));
  if (!search) return names;
  do {
    names.insert(found.cFileName);
  } while (FindNextFileW(search.get(), &found));
  return names;
}

// Keys whose names differ only where Windows would alter them: each gets a
// file of its own, under the exact name, with its lock file beside it.
TEST_F(HeartbeatStorageTest, KeysWindowsWouldAlterGetFilesOfTheirOwn) {
  const std::string base =
      ".altered-" + std::to_string(GetCurrentProcessId()) + "-";
  const std::vector<std::string> keys = {
      base,
      base + " ",
      base + "  ",
      base + "CON",
      base + "nul.txt",
      base + std::string(300, 'x'),
      base + std::string(299, 'x') + "y",
  };
  const std::wstring folder =
      Utf8ToNative(AppDataDir("firebase-heartbeat", true));
  std::vector<std::unique_ptr<HeartbeatStorage>> storages;
  for (size_t i = 0; i < keys.size(); ++i) {
    storages.push_back(std::make_unique<HeartbeatStorage>(keys[i], logger_));
    HeartbeatRecord record;
    record.latest_date = "key " + std::to_string(i);
    EXPECT_TRUE(storages.back()->Write(record)) << i;
  }
  const std::set<std::wstring> names = NamesInFolder(folder);
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key " + std::to_string(i));
    const std::wstring& path = storages[i]->path();
    ASSERT_EQ(path, ScopedKey::HeartbeatPath(keys[i]));
    const std::wstring name = path.substr(folder.size() + 1);
    EXPECT_EQ(names.count(name), 1u);
    EXPECT_EQ(names.count(name + L".lock"), 1u);
    HeartbeatRecord record;
    EXPECT_TRUE(storages[i]->Read(&record));
    EXPECT_EQ(record.latest_date, "key " + std::to_string(i));
  }
  for (const auto& storage : storages) {
    for (const wchar_t* suffix : {L"", L".lock", L".tmp"}) {
      DeleteFileW((storage->path() + suffix).c_str());
    }
  }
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

// A key that cannot name a file: every call fails with one line that
// names the path it could not convert.
TEST_F(HeartbeatStorageTest, KeyThatIsNotUtf8LeavesNoPath) {
  std::unique_ptr<HeartbeatStorage> storage;
  std::vector<std::string> lines = LogLinesOf([&] {
    storage = std::make_unique<HeartbeatStorage>("se.tillvo.\xFF", logger_);
  });
  EXPECT_EQ(storage->path(), L"");
  EXPECT_EQ(lines, std::vector<std::string>{});
  const std::string line = "ERROR: Utf8ToNative failed with code 1113: '" +
                           AppDataDir("firebase-heartbeat", false) +
                           "/heartbeats-setillvo\xFF'";
  HeartbeatRecord record;
  lines = LogLinesOf([&] {
    EXPECT_FALSE(storage->Read(&record));
    EXPECT_FALSE(storage->Write(record));
    EXPECT_EQ(storage->Update([](HeartbeatRecord*) { return true; }),
              UpdateOutcome::NoFolder);
  });
  EXPECT_EQ(lines, std::vector<std::string>(3, line));
}

// A lock file cannot be removed while held: a tool that tried would let
// the next taker make a fresh one and hold "the lock" too.
TEST_F(HeartbeatStorageTest, HeldLockFileStaysAndKeepsOthersOut) {
  ScopedKey key("lock-delete");
  const std::wstring lock_path = key.Path() + L".lock";
  StopSignal never;
  FileLock held;
  ASSERT_EQ(held.Acquire(lock_path, FileLock::Exclusive,
                         FileWait(GetTickCount64() + 5000, never)),
            WaitOutcome::Done);
  EXPECT_FALSE(DeleteFileW(lock_path.c_str()));
  EXPECT_NE(GetFileAttributesW(lock_path.c_str()), INVALID_FILE_ATTRIBUTES);
  FileLock second;
  EXPECT_EQ(second.Acquire(lock_path, FileLock::Exclusive,
                           FileWait(GetTickCount64() + 300, never)),
            WaitOutcome::TimedOut);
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
                                            NativeToUtf8(temporary) +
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

// The file-system calls of this program while it lives, by the names of
// the files and folders they concern, in order: flushes, renames by handle
// and moves. A rename by handle is carried out as the systems that have it
// do, or refused as Wine 8 refuses it. One at a time, on the test's thread.
class FileCallRecorder {
 public:
  explicit FileCallRecorder(bool rename_by_handle)
      : create_("kernel32.dll", "CreateFileW",
                reinterpret_cast<void*>(&CreateFile)),
        flush_("kernel32.dll", "FlushFileBuffers",
               reinterpret_cast<void*>(&Flush)),
        set_information_("kernel32.dll", "SetFileInformationByHandle",
                         reinterpret_cast<void*>(&SetInformation)),
        move_("kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(&Move)) {
    state_ = State{
        rename_by_handle,
        create_.original<decltype(&CreateFileW)>(),
        flush_.original<decltype(&FlushFileBuffers)>(),
        set_information_.original<decltype(&SetFileInformationByHandle)>(),
        move_.original<decltype(&MoveFileExW)>(),
        {},
        {}};
  }

  const std::vector<std::string>& calls() const { return state_.calls; }

 private:
  struct State {
    bool rename_by_handle;
    decltype(&CreateFileW) create;
    decltype(&FlushFileBuffers) flush;
    decltype(&SetFileInformationByHandle) set_information;
    decltype(&MoveFileExW) move;
    std::map<HANDLE, std::string> names;  // of the files opened
    std::vector<std::string> calls;
  };

  static std::string NameOf(const std::wstring& path) {
    return NativeToUtf8(path.substr(path.find_last_of(L"\\/") + 1));
  }

  static HANDLE WINAPI CreateFile(LPCWSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags,
                                  HANDLE template_file) {
    HANDLE file = state_.create(path, access, share, security, disposition,
                                flags, template_file);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) state_.names[file] = NameOf(path);
    SetLastError(error);
    return file;
  }

  static BOOL WINAPI Flush(HANDLE file) {
    state_.calls.push_back("flush " + state_.names[file]);
    return state_.flush(file);
  }

  static BOOL WINAPI SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                    LPVOID info, DWORD size) {
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    if (kind != kRenameInfoEx) {
      return state_.set_information(file, kind, info, size);
    }
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    state_.calls.push_back(
        "rename by handle " + state_.names[file] + " to " +
        NameOf(std::wstring(rename->FileName,
                            rename->FileNameLength / sizeof(wchar_t))));
    if (!state_.rename_by_handle) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The older rename, with its replace flag, which Wine carries out.
    std::vector<uint8_t> older(size);
    std::memcpy(older.data(), info, size);
    auto* older_info = reinterpret_cast<FILE_RENAME_INFO*>(older.data());
    const DWORD replace = TRUE;  // where the flags are in the newer one
    std::memcpy(older_info, &replace, sizeof(replace));
    return state_.set_information(file, FileRenameInfo, older_info, size);
  }

  static BOOL WINAPI Move(LPCWSTR from, LPCWSTR to, DWORD flags) {
    state_.calls.push_back(
        "move " + NameOf(from) + " to " + NameOf(to) +
        ((flags & MOVEFILE_WRITE_THROUGH) ? ", written through" : ""));
    return state_.move(from, to, flags);
  }

  static State state_;
  ImportPatch create_;
  ImportPatch flush_;
  ImportPatch set_information_;
  ImportPatch move_;
};

FileCallRecorder::State FileCallRecorder::state_;

// The replace is made to last through a power cut: the new content is
// flushed before it takes the file's name, and the rename itself after,
// by a flush of the renamed file and of its folder, on either path.
TEST_F(HeartbeatStorageTest, ReplaceIsFlushedBeforeAndAfterTheRename) {
  for (bool rename_by_handle : {true, false}) {
    SCOPED_TRACE(rename_by_handle ? "rename by handle" : "plain move");
    ScopedKey key("flushed");
    HeartbeatStorage storage(key.key(), logger_);
    const std::string file =
        NativeToUtf8(key.Path().substr(key.Path().find_last_of(L"\\/") + 1));
    const std::string temporary = file + ".tmp";
    std::vector<std::string> calls;
    {
      FileCallRecorder recorder(rename_by_handle);
      EXPECT_TRUE(storage.Write(TwoAgentsRecord()));
      calls = recorder.calls();
    }
    const std::vector<std::string> expected =
        rename_by_handle
            ? std::vector<std::string>{"flush " + temporary,
                                       "rename by handle " + temporary +
                                           " to " + file,
                                       "flush " + temporary,
                                       "flush firebase-heartbeat"}
            : std::vector<std::string>{
                  "flush " + temporary,
                  "rename by handle " + temporary + " to " + file,
                  "move " + temporary + " to " + file + ", written through",
                  "flush firebase-heartbeat"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(ReadBytes(key.Path()), kTwoAgentsFile);
  }
}

// Another program holds the lock file, the heartbeat file or a left-over
// temporary file open without sharing it. An update waits for it within
// its bound and then succeeds; when the holder stays past the bound, the
// update gives up close to the bound, with one line naming that file.
TEST_F(HeartbeatStorageTest, FilesHeldWithoutSharingAreWaitedFor) {
  for (const wchar_t* suffix : {L".lock", L"", L".tmp"}) {
    SCOPED_TRACE(NativeToUtf8(suffix));
    ScopedKey key("held");
    constexpr uint64_t kBoundMs = 1000;
    HeartbeatStorage storage(key.key(), logger_, kBoundMs);
    ASSERT_TRUE(storage.Write(HeartbeatRecord()));
    const std::wstring held = key.Path() + suffix;
    auto hold = [&] {
      return UniqueFileHandle(CreateFileW(held.c_str(), GENERIC_READ, 0,
                                          nullptr, OPEN_ALWAYS, 0, nullptr));
    };
    auto add_date = [](HeartbeatRecord* record) {
      record->latest_date = "2026-12-16";
      return true;
    };

    UniqueFileHandle holder = hold();
    ASSERT_TRUE(holder);
    std::thread release([&] {
      Sleep(300);
      holder.reset();
    });
    std::vector<std::string> lines = LogLinesOf(
        [&] { EXPECT_EQ(storage.Update(add_date), UpdateOutcome::Done); });
    release.join();
    EXPECT_EQ(lines, std::vector<std::string>{});
    HeartbeatRecord stored;
    ASSERT_TRUE(storage.Read(&stored));
    EXPECT_EQ(stored.latest_date, "2026-12-16");

    holder = hold();
    ASSERT_TRUE(holder);
    const uint64_t start = GetTickCount64();
    lines = LogLinesOf(
        [&] { EXPECT_EQ(storage.Update(add_date), UpdateOutcome::Failed); });
    const uint64_t waited = GetTickCount64() - start;
    EXPECT_GE(waited, kBoundMs);
    EXPECT_LT(waited, kBoundMs + 500);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "ERROR: Gave up waiting for another user of '" +
                         NativeToUtf8(held) + "'."});
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
