// Reads a configuration file whole, for the app options. Stateless; any
// thread.
#ifndef FIREBASE_APP_CONFIG_FILE_H_
#define FIREBASE_APP_CONFIG_FILE_H_

#include <vector>

namespace firebase {

constexpr long long kMaxConfigBytes = 512000;

// The whole file at the UTF-8 `path` followed by a zero byte. False when it
// cannot be opened or read, or is larger than kMaxConfigBytes; such files
// count as failed without a message.
bool ReadConfigFile(const char* path, std::vector<char>* text);

}  // namespace firebase

#endif  // FIREBASE_APP_CONFIG_FILE_H_
