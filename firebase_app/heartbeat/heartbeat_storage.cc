#include "heartbeat/heartbeat_storage.h"

#include <windows.h>

#include <regex>

#include "heartbeat_generated.h"
#include "platform/app_data_dir.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle.h"

namespace firebase {
namespace heartbeat {
namespace {

constexpr DWORD kFileShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr LONGLONG kMaxFileBytes = 512000;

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

}  // namespace

std::string HeartbeatFileName(const std::string& key) {
  static const std::regex kRemoved(R"([/\\?%*:|"<>.,;=])");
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
  UniqueFileHandle file(CreateFileW(path_.c_str(), GENERIC_READ, kFileShare,
                                    nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    logger_.LogError("Unable to open '%s' for reading.", path_utf8_.c_str());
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
    logger_.LogError("Unable to open '%s' for reading.", path_utf8_.c_str());
    return false;
  }
  *out = IsValidBuffer(buffer) ? DecodeRecord(buffer) : HeartbeatRecord();
  return true;
}

bool HeartbeatStorage::Write(const HeartbeatRecord& record) const {
  flatbuffers::FlatBufferBuilder builder(1024);
  EncodeRecord(record, &builder);
  return ReplaceContents(builder.GetBufferPointer(), builder.GetSize());
}

bool HeartbeatStorage::ReplaceContents(const uint8_t* bytes,
                                       size_t size) const {
  if (path_.empty()) {
    logger_.LogError("Unable to open '%s' for writing.", path_utf8_.c_str());
    return false;
  }
  // One fixed name beside the file: a stale one left by a crash is simply
  // overwritten, and two writers of one app do not share it.
  const std::wstring temporary = path_ + L".tmp";
  bool written = false;
  {
    UniqueFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      logger_.LogError("Unable to open '%s' for writing.", path_utf8_.c_str());
      return false;
    }
    written = WriteWhole(file.get(), bytes, size);
  }
  if (written &&
      MoveFileExW(temporary.c_str(), path_.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  DeleteFileW(temporary.c_str());
  return false;
}

}  // namespace heartbeat
}  // namespace firebase
