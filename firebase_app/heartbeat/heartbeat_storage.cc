#include "heartbeat/heartbeat_storage.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>

#include "heartbeat_generated.h"
#include "platform/app_data_dir.h"
#include "platform/file_lock.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle.h"

namespace firebase {
namespace heartbeat {
namespace {

constexpr DWORD kFileShare =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr LONGLONG kMaxFileBytes = 512000;

constexpr char kReadFailure[] = "Unable to open '%s' for reading.";
constexpr char kWriteFailure[] = "Unable to open '%s' for writing.";
constexpr char kGaveUp[] = "Gave up waiting for another user of '%s'.";

// Beside the file: its lock, and the new content before it replaces it.
// The longest suffix bounds the name's length.
constexpr char kLockSuffix[] = ".lock";
constexpr wchar_t kLockSuffixW[] = L".lock";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr wchar_t kTemporarySuffixW[] = L".tmp";
constexpr size_t kLongestSuffix = sizeof(kLockSuffix) - 1;
// The limits that apply to a file's path (MAX_PATH without its NUL) and to
// one name in it (Windows counts UTF-16 units, Linux file systems under
// Wine bytes; UTF-8 bytes are never fewer than either).
constexpr size_t kLongestPath = MAX_PATH - 1;
constexpr size_t kLongestName = 255;

// True when `buffer` holds a heartbeat record the verifier accepts, after
// the cheap checks of the root offset.
bool IsValidBuffer(const std::vector<uint8_t>& buffer) {
  if (buffer.size() <= sizeof(flatbuffers::uoffset_t)) return false;
  auto root = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(buffer.data());
  if (root == 0 || root >= 0x80000000u || root > buffer.size() - 1) {
    return false;
  }
  flatbuffers::Verifier verifier(buffer.data(), buffer.size());
  return fbs::VerifyStoredHeartbeatsBuffer(verifier);
}

std::string Text(const flatbuffers::String* text) {
  return text ? text->str() : std::string();
}

// REQUIRES: IsValidBuffer(buffer).
HeartbeatRecord DecodeRecord(const std::vector<uint8_t>& buffer) {
  const fbs::StoredHeartbeats& stored =
      *fbs::GetStoredHeartbeats(buffer.data());
  HeartbeatRecord record;
  record.latest_date = Text(stored.latest_date());
  if (!stored.agents()) return record;
  for (const fbs::StoredAgentDates* agent : *stored.agents()) {
    // Every entry is created, even one without dates; repeated agents merge.
    std::vector<std::string>& dates =
        record.dates_by_agent[Text(agent->agent())];
    if (!agent->dates()) continue;
    for (const flatbuffers::String* date : *agent->dates()) {
      dates.push_back(date->str());
    }
  }
  return record;
}

void EncodeRecord(const HeartbeatRecord& record,
                  flatbuffers::FlatBufferBuilder* builder) {
  auto latest_date = builder->CreateString(record.latest_date);
  std::vector<flatbuffers::Offset<fbs::StoredAgentDates>> agents;
  for (const auto& entry : record.dates_by_agent) {
    auto agent = builder->CreateString(entry.first);
    std::vector<flatbuffers::Offset<flatbuffers::String>> dates;
    for (const std::string& date : entry.second) {
      dates.push_back(builder->CreateString(date));
    }
    auto date_vector = builder->CreateVector(dates);
    fbs::StoredAgentDatesBuilder table(*builder);
    table.add_dates(date_vector);
    table.add_agent(agent);
    agents.push_back(table.Finish());
  }
  auto agent_vector = builder->CreateVector(agents);
  fbs::StoredHeartbeatsBuilder root(*builder);
  root.add_agents(agent_vector);
  root.add_latest_date(latest_date);
  builder->Finish(root.Finish());
}

bool WriteWhole(HANDLE file, const uint8_t* bytes, size_t size) {
  DWORD written = 0;
  return WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) &&
         written == size && FlushFileBuffers(file);
}

bool IsReadOnly(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_READONLY);
}

// Errors that mean the system has no rename by handle with POSIX semantics
// (before Windows 10 1607, on file systems without it, and under Wine 8).
bool IsUnsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION;
}

// Errors of a rename whose target another process holds open.
bool IsHeldByOthers(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// The information class of the rename with flags (Windows 10 1607 and
// later); SDK headers declare it only for some target versions.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file `file` to `to`, replacing `to` even while other
// programs hold it open with delete sharing: they keep reading the old
// content, and every later open sees the new one.
bool RenameReplacingOpenTarget(HANDLE file, const std::wstring& to) {
  const DWORD name_bytes = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The flags share their place with the older ReplaceIfExists byte; set
  // through memcpy, so that SDK headers with either field build.
  const DWORD flags =
      FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  std::memcpy(info, &flags, sizeof(flags));
  info->RootDirectory = nullptr;
  info->FileNameLength = name_bytes;
  std::memcpy(info->FileName, to.c_str(), name_bytes);
  return SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size()));
}

// Flushes the folder of `path`, which holds the name a rename just wrote.
// Needed where a rename lasts through a power cut only once its folder is
// flushed (Wine on Linux file systems); where a folder cannot be opened or
// flushed, the flush of the renamed file, which is what the plain move's
// write-through flag does, has to do.
void FlushFolderOf(const std::wstring& path) {
  const size_t end = path.find_last_of(L"\\/");
  if (end == std::wstring::npos) return;
  UniqueFileHandle folder(
      CreateFileW(path.substr(0, end).c_str(), GENERIC_WRITE, kFileShare,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder) FlushFileBuffers(folder.get());
}

// The UTF-8 sequence at the start of `text` is this many bytes long.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// At most `limit` bytes of `text`, cut between two UTF-8 sequences.
std::string CutAtSequence(const std::string& text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end + SequenceLength(static_cast<unsigned char>(text[end]));
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

// 64-bit FNV-1a, as 16 lower-case hexadecimal digits.
std::string HashText(const std::string& text) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (unsigned char byte : text) {
    hash = (hash ^ byte) * 0x100000001B3u;
  }
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016llx",
                static_cast<unsigned long long>(hash));
  return digits;
}

}  // namespace

std::string HeartbeatFileName(const std::string& key, size_t folder_length) {
  // Control characters cannot appear in a file name either; an app whose
  // name held one could otherwise never open its file.
  static const std::regex kRemoved(R"([\x00-\x1F/\\?%*:|"<>.,;=])");
  std::string name = "heartbeats-" + std::regex_replace(key, kRemoved, "");
  const size_t blanks = name.size() - 1 - name.find_last_not_of(' ');
  name.resize(name.size() - blanks);
  for (size_t blank = 0; blank < blanks; ++blank) name += "%20";

  const size_t path_room = kLongestPath - kLongestSuffix - 1;
  const size_t longest = std::min(
      kLongestName - kLongestSuffix,
      folder_length < path_room ? path_room - folder_length : size_t{0});
  if (name.size() <= longest) return name;
  const std::string hash = "%" + HashText(name);
  return CutAtSequence(name,
                       longest > hash.size() ? longest - hash.size() : 0) +
         hash;
}

namespace {

// Where the file of `key` is: in the heartbeat folder, made first when
// `make_folder` and missing. False, with `error` naming what failed, when
// the folder cannot be found or made or the name cannot be converted.
bool LocateFile(const std::string& key, bool make_folder, std::wstring* path,
                std::string* path_utf8, std::string* error) {
  const std::string folder =
      AppDataDir("firebase-heartbeat", make_folder, error);
  if (folder.empty()) return false;
  *path_utf8 = folder + "/" + HeartbeatFileName(key, folder.size());
  std::string conversion_error;
  *path = Utf8ToNative(*path_utf8, &conversion_error);
  if (path->empty()) {
    if (error) *error = conversion_error + ": '" + *path_utf8 + "'";
    return false;
  }
  return true;
}

}  // namespace

// What one call to the storage shares: the file it found, the bound on its
// waits, and the messages of its failures. Lives on the calling thread.
class HeartbeatStorage::Call {
 public:
  explicit Call(const HeartbeatStorage& storage)
      : storage_(storage),
        wait_(GetTickCount64() + storage.wait_ms_, storage.stop_) {}

  // Finds the file, making its folder when missing: a folder removed or in
  // the way earlier is looked for again on every call.
  bool Locate();
  // Takes the file's lock.
  bool Lock(FileLock* lock, FileLock::Kind kind) const;
  bool ReadLocked(HeartbeatRecord* out) const;
  bool WriteLocked(const HeartbeatRecord& record) const;

 private:
  bool ReplaceContents(const uint8_t* bytes, size_t size) const;
  // Moves the written temporary file at `temporary_path`, open as
  // `temporary`, over the heartbeat file.
  WaitOutcome MoveOver(UniqueFileHandle temporary,
                       const std::wstring& temporary_path) const;
  // Logs why `outcome` is not Done: `failure` for a failure, that the wait
  // for others was given up, or nothing when stopped. Always false.
  bool Fail(WaitOutcome outcome, const char* failure,
            const std::string& path_utf8) const;

  const std::wstring& path() const { return path_; }
  const std::string& path_utf8() const { return path_utf8_; }

  const HeartbeatStorage& storage_;
  const FileWait wait_;
  std::wstring path_;
  std::string path_utf8_;  // for messages
};

bool HeartbeatStorage::Call::Locate() {
  std::string error;
  if (LocateFile(storage_.key_, true, &path_, &path_utf8_, &error)) {
    return true;
  }
  storage_.logger_.LogError("%s", error.c_str());
  return false;
}

bool HeartbeatStorage::Call::Fail(WaitOutcome outcome, const char* failure,
                                  const std::string& path_utf8) const {
  if (outcome == WaitOutcome::TimedOut) {
    storage_.logger_.LogError(kGaveUp, path_utf8.c_str());
  } else if (outcome == WaitOutcome::Failed) {
    storage_.logger_.LogError(failure, path_utf8.c_str());
  }
  return false;
}

bool HeartbeatStorage::Call::Lock(FileLock* lock, FileLock::Kind kind) const {
  if (storage_.stop_.raised()) return false;
  WaitOutcome outcome = lock->Acquire(path() + kLockSuffixW, kind, wait_);
  return outcome == WaitOutcome::Done ||
         Fail(outcome, "Unable to open '%s'.", path_utf8() + kLockSuffix);
}

bool HeartbeatStorage::Call::ReadLocked(HeartbeatRecord* out) const {
  WaitOutcome outcome = WaitOutcome::Failed;
  UniqueFileHandle file = OpenFileWaiting(path(), GENERIC_READ, kFileShare,
                                          OPEN_EXISTING, wait_, &outcome);
  // No file holds no heartbeats: it was never written, or was removed; the
  // next write makes it again.
  if (!file && outcome == WaitOutcome::Failed &&
      GetLastError() == ERROR_FILE_NOT_FOUND) {
    *out = HeartbeatRecord();
    return true;
  }
  if (!file) return Fail(outcome, kReadFailure, path_utf8());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) {
    return Fail(WaitOutcome::Failed, "Failed to determine size of '%s'.",
                path_utf8());
  }
  if (size.QuadPart > kMaxFileBytes) {
    return Fail(WaitOutcome::Failed, "'%s' is too large to read.", path_utf8());
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!buffer.empty() &&
      (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                 &read, nullptr) ||
       read != buffer.size())) {
    // Reading on as if the file were empty would have the next write
    // replace heartbeats that are still there.
    return Fail(WaitOutcome::Failed, kReadFailure, path_utf8());
  }
  *out = IsValidBuffer(buffer) ? DecodeRecord(buffer) : HeartbeatRecord();
  return true;
}

bool HeartbeatStorage::Call::WriteLocked(const HeartbeatRecord& record) const {
  flatbuffers::FlatBufferBuilder builder(1024);
  EncodeRecord(record, &builder);
  return ReplaceContents(builder.GetBufferPointer(), builder.GetSize());
}

bool HeartbeatStorage::Call::ReplaceContents(const uint8_t* bytes,
                                             size_t size) const {
  // Moving over a read-only file succeeds on some systems; its owner meant
  // it to stay as it is.
  if (IsReadOnly(path())) {
    return Fail(WaitOutcome::Failed, kWriteFailure, path_utf8());
  }
  // The file is never written in place: a reader would see it empty or
  // half written. One fixed name beside it, used only under the lock: a
  // stale one left by a crash is simply overwritten.
  const std::wstring temporary = path() + kTemporarySuffixW;
  const std::string temporary_utf8 = path_utf8() + kTemporarySuffix;
  WaitOutcome outcome = WaitOutcome::Failed;
  UniqueFileHandle file = OpenFileWaiting(temporary, GENERIC_WRITE | DELETE, 0,
                                          CREATE_ALWAYS, wait_, &outcome);
  if (!file) return Fail(outcome, kWriteFailure, temporary_utf8);
  if (!WriteWhole(file.get(), bytes, size)) {
    file.reset();
    DeleteFileW(temporary.c_str());
    return Fail(WaitOutcome::Failed, "Failed to write '%s'.", temporary_utf8);
  }
  outcome = MoveOver(std::move(file), temporary);
  if (outcome == WaitOutcome::Done) return true;
  DeleteFileW(temporary.c_str());
  return Fail(outcome, "Unable to replace '%s'.", path_utf8());
}

WaitOutcome HeartbeatStorage::Call::MoveOver(
    UniqueFileHandle temporary, const std::wstring& temporary_path) const {
  // Where the system has it, the rename by handle replaces the file also
  // while other programs hold it open with delete sharing. Holders without
  // delete sharing are waited out.
  for (;;) {
    if (RenameReplacingOpenTarget(temporary.get(), path())) {
      // The content was flushed before the rename; now the rename itself,
      // which the flag of the plain move below asks for.
      FlushFileBuffers(temporary.get());
      FlushFolderOf(path());
      return WaitOutcome::Done;
    }
    const DWORD error = GetLastError();
    if (IsUnsupported(error)) break;
    if (!IsHeldByOthers(error)) return WaitOutcome::Failed;
    if (!wait_.Pause(kFileRetryPauseMs)) return wait_.Ended();
  }
  // The plain move, which fails while any handle is open on the target.
  temporary.reset();
  for (;;) {
    if (MoveFileExW(temporary_path.c_str(), path().c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      FlushFolderOf(path());
      return WaitOutcome::Done;
    }
    if (!IsHeldByOthers(GetLastError())) return WaitOutcome::Failed;
    if (!wait_.Pause(kFileRetryPauseMs)) return wait_.Ended();
  }
}

HeartbeatStorage::HeartbeatStorage(const std::string& key, const Logger& logger,
                                   uint64_t wait_ms)
    : key_(key), logger_(logger), wait_ms_(wait_ms) {}

std::wstring HeartbeatStorage::path() const {
  std::wstring path;
  std::string path_utf8;
  return LocateFile(key_, false, &path, &path_utf8, nullptr) ? path
                                                             : std::wstring();
}

bool HeartbeatStorage::Read(HeartbeatRecord* out) const {
  Call call(*this);
  FileLock lock;
  return call.Locate() && call.Lock(&lock, FileLock::Shared) &&
         call.ReadLocked(out);
}

bool HeartbeatStorage::Write(const HeartbeatRecord& record) const {
  Call call(*this);
  FileLock lock;
  return call.Locate() && call.Lock(&lock, FileLock::Exclusive) &&
         call.WriteLocked(record);
}

UpdateOutcome HeartbeatStorage::Update(
    const std::function<bool(HeartbeatRecord*)>& change) const {
  Call call(*this);
  if (!call.Locate()) return UpdateOutcome::NoFolder;
  FileLock lock;
  HeartbeatRecord record;
  if (!call.Lock(&lock, FileLock::Exclusive) || !call.ReadLocked(&record) ||
      (change(&record) && !call.WriteLocked(record))) {
    return UpdateOutcome::Failed;
  }
  return UpdateOutcome::Done;
}

}  // namespace heartbeat
}  // namespace firebase
