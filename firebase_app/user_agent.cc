/*
 * Keeps a process-wide map from library name to version, and the user-agent text built from it. A
 * registration that changes the map rebuilds the text at once, so reading only hands out finished
 * text. Both are touched under the app registry mutex, which must be re-entrant:
 * RegisterBuiltInLibraries holds it while calling RegisterLibrary.
 */
#include <map>
#include <string>

#include "app.h"
#include "app_registry_mutex.h"
#include "log.h"

namespace firebase {
namespace {

// Guarded by the app registry mutex.
struct UserAgentRegistry {
  std::map<std::string, std::string> libraries;  // byte-wise name order
  std::string text;
  bool built_ins_registered = false;

  void RebuildText() {
    text.clear();
    for (const auto& library : libraries) {
      text += library.first + "/" + library.second + " ";
    }
    // Each pair was added with a trailing space; dropping the last turns "a/1 b/2 " into "a/1
    // b/2".
    if (!text.empty()) text.pop_back();
  }
};

UserAgentRegistry& Registry() {
  // Never deleted, so the registry stays usable while other static objects are destroyed.
  static UserAgentRegistry* registry = new UserAgentRegistry;
  return *registry;
}

}  // namespace

void App::RegisterLibrary(const char* library, const char* version) {
  MutexLock lock(AppRegistryMutex());
  UserAgentRegistry& registry = Registry();
  auto found = registry.libraries.find(library);
  // Repeating a registration unchanged is silent and leaves the text alone.
  if (found != registry.libraries.end() && found->second == version) return;
  // An empty version counts as not yet set, so replacing it gives no warning.
  if (found != registry.libraries.end() && !found->second.empty()) {
    LogWarning(
        "Library %s is already registered with version %s. This will be "
        "overridden with version %s.",
        library, found->second.c_str(), version);
  }
  registry.libraries[library] = version;
  registry.RebuildText();
}

const char* App::GetUserAgent() {
  MutexLock lock(AppRegistryMutex());
  return Registry().text.c_str();
}

void RegisterBuiltInLibraries() {
  MutexLock lock(AppRegistryMutex());
  UserAgentRegistry& registry = Registry();
  if (registry.built_ins_registered) return;
  App::RegisterLibrary("fire-cpp", "12.7.0");
  App::RegisterLibrary("fire-cpp-os", "windows");
  App::RegisterLibrary("fire-cpp-arch", "x86_64");
  App::RegisterLibrary("fire-cpp-stl", "MD");
  App::RegisterLibrary("fire-cpp-buildsrc", "github_action_built");
  registry.built_ins_registered = true;
}

}  // namespace firebase
