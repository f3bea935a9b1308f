// Test support: the committed fixtures beside the test program, and a
// fresh working directory of the test's own under the prefix's temporary
// folder. Call from the test's thread.
#ifndef FIREBASE_APP_TESTS_TEST_FILES_H_
#define FIREBASE_APP_TESTS_TEST_FILES_H_

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text_conversion.h"

namespace firebase {

// The fixtures are copied beside the test program.
inline std::string FixturePath(const std::string& name) {
  wchar_t program[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::string path = NativeToUtf8(program, static_cast<int>(length));
  return path.substr(0, path.find_last_of('\\')) +
         "\\fixtures\\firebase_app\\" + name;
}

inline std::string ReadFixture(const std::string& name) {
  std::ifstream file(FixturePath(name), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A fresh, empty working directory for the test; the previous one comes
// back afterwards.
class ScopedWorkingDirectory {
 public:
  ScopedWorkingDirectory() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    path_ = std::wstring(temp) + L"tillvo-test-" +
            std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    CreateDirectoryW(path_.c_str(), nullptr);
    GetCurrentDirectoryW(MAX_PATH, previous_);
    SetCurrentDirectoryW(path_.c_str());
  }
  ~ScopedWorkingDirectory() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    SetCurrentDirectoryW(previous_);
    RemoveDirectoryW(path_.c_str());
  }

  const std::wstring& path() const { return path_; }

  void Write(const std::wstring& name, const std::string& text) {
    files_.push_back(path_ + L"\\" + name);
    std::ofstream(files_.back().c_str(), std::ios::binary) << text;
  }

 private:
  std::wstring path_;
  wchar_t previous_[MAX_PATH];
  std::vector<std::wstring> files_;
};

}  // namespace firebase

#endif  // FIREBASE_APP_TESTS_TEST_FILES_H_
