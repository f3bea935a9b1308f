// The per-user application data directory of the application core, under
// the local application data folder. Stateless; any thread. Failures return
// an empty path or false and describe themselves in `error` when it is not
// null.
#ifndef FIREBASE_APP_PLATFORM_APP_DATA_DIR_H_
#define FIREBASE_APP_PLATFORM_APP_DATA_DIR_H_

#include <string>
#include <vector>

namespace firebase {

// The UTF-8 path of `app_name` (pieces separated by "/") under the local
// application data folder, created level by level when `should_create`.
std::string AppDataDir(const char* app_name, bool should_create,
                       std::string* error = nullptr);

// Creates one directory level; an existing directory counts as success.
bool CreateDirectoryIfMissing(const std::wstring& path,
                              std::string* error = nullptr);

// The non-empty pieces of `text` between delimiters, in order.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_APP_DATA_DIR_H_
