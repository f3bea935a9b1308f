// Test support for the heartbeat files: unique app keys whose files are
// removed afterwards, whole-file access, and waiting for a first heartbeat.
// These tests run inside the build's own Wine prefix, whose local
// application data folder they may fill.
#ifndef FIREBASE_APP_HEARTBEAT_TESTS_HEARTBEAT_TEST_SUPPORT_H_
#define FIREBASE_APP_HEARTBEAT_TESTS_HEARTBEAT_TEST_SUPPORT_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "heartbeat/heartbeat_storage.h"
#include "platform/app_data_dir.h"
#include "platform/text_conversion.h"
#include "tests/log_lines.h"

namespace firebase {
namespace heartbeat {

using Bytes = std::vector<uint8_t>;

// A key no other test run uses; its file, temporary and lock file are removed
// when the object goes.
class ScopedKey {
 public:
  explicit ScopedKey(const std::string& label) {
    static int counter = 0;
    key_ = "se.tillvo.test." + label + "-" +
           std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
  }
  ~ScopedKey() {
    std::wstring path = Path();
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".tmp").c_str());
    DeleteFileW((path + L".lock").c_str());
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  const std::string& key() const { return key_; }
  std::wstring Path() const { return HeartbeatPath(key_); }

  // The path of the heartbeat file of `key`, as the storage finds it.
  static std::wstring HeartbeatPath(const std::string& key) {
    const std::string folder = AppDataDir("firebase-heartbeat", true);
    return Utf8ToNative(folder + "/" + HeartbeatFileName(key, folder.size()));
  }

 private:
  std::string key_;
};

// The record once the controller's worker has stored a heartbeat in it;
// read again until it holds a date, for at most 10 s.
inline HeartbeatRecord ReadOnceRecorded(const HeartbeatStorage& storage) {
  HeartbeatRecord record;
  for (int waited = 0; waited < 10000; waited += 20) {
    if (!storage.Read(&record)) {
      ADD_FAILURE() << "the heartbeat file cannot be read";
      break;
    }
    if (!record.latest_date.empty()) break;
    Sleep(20);
  }
  return record;
}

inline Bytes ReadBytes(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  EXPECT_TRUE(file.is_open());
  return Bytes(std::istreambuf_iterator<char>(file),
               std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::wstring& path, const Bytes& bytes) {
  std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(file.is_open());
  file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace heartbeat
}  // namespace firebase

#endif  // FIREBASE_APP_HEARTBEAT_TESTS_HEARTBEAT_TEST_SUPPORT_H_
