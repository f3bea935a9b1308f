// Parses arbitrary text as a Google services configuration file. Whatever
// the text, parsing must end in options or a refusal, never a crash; the
// log lines it would write are dropped.
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_options.h"
#include "config_file.h"
#include "log.h"

namespace firebase {

void LogMessageV(LogLevel level, const char*, va_list) {
  // Only a schema that fails to parse asserts, and the schema is fixed.
  if (level == kLogLevelAssert) std::abort();
}

bool ReadConfigFile(const char*, std::vector<char>*) { return false; }

}  // namespace firebase

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  firebase::AppOptions options;
  firebase::AppOptions* result =
      firebase::AppOptions::ParseJsonConfig(text.c_str(), &options);
  if (result && result != &options) std::abort();
  return 0;
}
