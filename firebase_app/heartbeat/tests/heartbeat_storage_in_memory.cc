// The heartbeat storage of the host build: records kept in this process's
// memory by key, in place of files, so that the controller's threads can
// run under the race detector. One lock serializes every call, as the
// file's lock does across processes; nothing waits, and a stopped storage
// fails every call, as the file's does.
#include <map>
#include <mutex>

#include "heartbeat/heartbeat_storage.h"

namespace firebase {
namespace heartbeat {
namespace {

std::mutex& StoreMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Guarded by StoreMutex().
std::map<std::string, HeartbeatRecord>& Store() {
  static auto* store = new std::map<std::string, HeartbeatRecord>;
  return *store;
}

}  // namespace

HeartbeatStorage::HeartbeatStorage(const std::string& key, const Logger& logger,
                                   uint64_t wait_ms)
    : key_(key), logger_(logger), wait_ms_(wait_ms) {}

bool HeartbeatStorage::Read(HeartbeatRecord* out) const {
  if (stop_.raised()) return false;
  std::lock_guard<std::mutex> lock(StoreMutex());
  *out = Store()[key_];
  return true;
}

bool HeartbeatStorage::Write(const HeartbeatRecord& record) const {
  if (stop_.raised()) return false;
  std::lock_guard<std::mutex> lock(StoreMutex());
  Store()[key_] = record;
  return true;
}

UpdateOutcome HeartbeatStorage::Update(
    const std::function<bool(HeartbeatRecord*)>& change) const {
  if (stop_.raised()) return UpdateOutcome::Failed;
  std::lock_guard<std::mutex> lock(StoreMutex());
  HeartbeatRecord record = Store()[key_];
  if (change(&record)) Store()[key_] = record;
  return UpdateOutcome::Done;
}

}  // namespace heartbeat
}  // namespace firebase
