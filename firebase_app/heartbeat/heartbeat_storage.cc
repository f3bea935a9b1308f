#include "heartbeat/heartbeat_storage.h"

#include <windows.h>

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

// How long one call waits for other processes: for the lock held by
// another reader or writer, and for a handle that a program which does not
// take the lock keeps open on the file, which the replacing move waits out.
constexpr uint64_t kWaitForOthersMs = 5000;
constexpr DWORD kRetryMs = 2;

constexpr char kReadFailure[] = "Unable to open '%s' for reading.";
constexpr char kWriteFailure[] = "Unable to open '%s' for writing.";

uint64_t Deadline() { return GetTickCount64() + kWaitForOthersMs; }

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

// Moves `from` over `to`. A handle open on `to` makes the move fail as
// long as it stays open; such handles are waited out until the deadline.
bool MoveOver(const std::wstring& from, const std::wstring& to,
              uint64_t deadline_ms) {
  while (!MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
      return false;
    }
    if (GetTickCount64() >= deadline_ms) return false;
    Sleep(kRetryMs);
  }
  return true;
}

// Takes the lock of the file at `path`, or logs `failure` (or that the wait
// was given up) and returns false.
bool AcquireLock(FileLock* lock, const std::wstring& path,
                 const std::string& path_utf8, const Logger& logger,
                 FileLock::Kind kind, uint64_t deadline_ms,
                 const char* failure) {
  // Without a path there is no file, and no lock file beside it.
  FileLock::Result result =
      path.empty() ? FileLock::Failed
                   : lock->Acquire(path + L".lock", kind, deadline_ms);
  if (result == FileLock::TimedOut) {
    logger.LogError("Gave up waiting for another user of '%s'.",
                    path_utf8.c_str());
  } else if (result == FileLock::Failed) {
    logger.LogError(failure, path_utf8.c_str());
  }
  return result == FileLock::Acquired;
}

}  // namespace

std::string HeartbeatFileName(const std::string& key) {
  // Control characters cannot appear in a file name either; an app whose
  // name held one could otherwise never open its file.
  static const std::regex kRemoved(R"([\x00-\x1F/\\?%*:|"<>.,;=])");
  return "heartbeats-" + std::regex_replace(key, kRemoved, "");
}

HeartbeatStorage::HeartbeatStorage(const std::string& key, const Logger& logger)
    : logger_(logger) {
  std::string error;
  std::string directory = AppDataDir("firebase-heartbeat", true, &error);
  if (directory.empty()) {
    logger_.LogError("%s", error.c_str());
    return;
  }
  std::string path = directory + "/" + HeartbeatFileName(key);
  path_ = Utf8ToNative(path, &error);
  if (path_.empty()) {
    logger_.LogError("%s", error.c_str());
    return;
  }
  path_utf8_ = path;
  // Creates the file when it is missing; an existing one stays as it is.
  UniqueFileHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA, kFileShare,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
  if (!file) logger_.LogError("Unable to open '%s'.", path_utf8_.c_str());
}

bool HeartbeatStorage::Read(HeartbeatRecord* out) const {
  FileLock lock;
  return AcquireLock(&lock, path_, path_utf8_, logger_, FileLock::Shared,
                     Deadline(), kReadFailure) &&
         ReadLocked(out);
}

bool HeartbeatStorage::Write(const HeartbeatRecord& record) const {
  FileLock lock;
  const uint64_t deadline_ms = Deadline();
  return AcquireLock(&lock, path_, path_utf8_, logger_, FileLock::Exclusive,
                     deadline_ms, kWriteFailure) &&
         WriteLocked(record, deadline_ms);
}

bool HeartbeatStorage::Update(
    const std::function<bool(HeartbeatRecord*)>& change) const {
  FileLock lock;
  const uint64_t deadline_ms = Deadline();
  HeartbeatRecord record;
  if (!AcquireLock(&lock, path_, path_utf8_, logger_, FileLock::Exclusive,
                   deadline_ms, kReadFailure) ||
      !ReadLocked(&record)) {
    return false;
  }
  return !change(&record) || WriteLocked(record, deadline_ms);
}

bool HeartbeatStorage::ReadLocked(HeartbeatRecord* out) const {
  UniqueFileHandle file(CreateFileW(path_.c_str(), GENERIC_READ, kFileShare,
                                    nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    logger_.LogError(kReadFailure, path_utf8_.c_str());
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) {
    logger_.LogError("Failed to determine size of '%s'.", path_utf8_.c_str());
    return false;
  }
  if (size.QuadPart > kMaxFileBytes) {
    logger_.LogError("'%s' is too large to read.", path_utf8_.c_str());
    return false;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!buffer.empty() &&
      (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                 &read, nullptr) ||
       read != buffer.size())) {
    // Reading on as if the file were empty would have the next write
    // replace heartbeats that are still there.
    logger_.LogError(kReadFailure, path_utf8_.c_str());
    return false;
  }
  *out = IsValidBuffer(buffer) ? DecodeRecord(buffer) : HeartbeatRecord();
  return true;
}

bool HeartbeatStorage::WriteLocked(const HeartbeatRecord& record,
                                   uint64_t deadline_ms) const {
  flatbuffers::FlatBufferBuilder builder(1024);
  EncodeRecord(record, &builder);
  return ReplaceContents(builder.GetBufferPointer(), builder.GetSize(),
                         deadline_ms);
}

bool HeartbeatStorage::ReplaceContents(const uint8_t* bytes, size_t size,
                                       uint64_t deadline_ms) const {
  // Moving over a read-only file succeeds on some systems; its owner meant
  // it to stay as it is.
  if (IsReadOnly(path_)) {
    logger_.LogError(kWriteFailure, path_utf8_.c_str());
    return false;
  }
  // One fixed name beside the file, used only under the lock: a stale one
  // left by a crash is simply overwritten.
  const std::wstring temporary = path_ + L".tmp";
  {
    UniqueFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      logger_.LogError(kWriteFailure, path_utf8_.c_str());
      return false;
    }
    if (!WriteWhole(file.get(), bytes, size)) {
      file.reset();
      DeleteFileW(temporary.c_str());
      logger_.LogError("Failed to write '%s'.", path_utf8_.c_str());
      return false;
    }
  }
  if (MoveOver(temporary, path_, deadline_ms)) return true;
  DeleteFileW(temporary.c_str());
  logger_.LogError("Unable to replace '%s'.", path_utf8_.c_str());
  return false;
}

}  // namespace heartbeat
}  // namespace firebase
