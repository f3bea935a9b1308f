// Firebase apps and the process-wide registries around them: the table of
// apps by name, and the user-agent registry, which records client libraries
// by name and version and keeps one user-agent text built from them.
//
// The registry owns every app; an app is never removed, so the pointers it
// hands out stay valid until the process ends. All operations may be called
// from any thread; they run under the app registry mutex.
#ifndef FIREBASE_APP_APP_H_
#define FIREBASE_APP_APP_H_

#include <memory>
#include <string>
#include <vector>

#include "app_options.h"
#include "heartbeat/heartbeat_controller.h"
#include "log.h"

namespace firebase {

// The name of the default app.
extern const char kDefaultAppName[];

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The app registered under `name`: the existing one, whose options stay as
  // they are, or a new one made from `options` completed from the services
  // file, which then records today's heartbeat. Null when the app ID, API
  // key or project ID is still missing, or when no thread can be started
  // for the app's heartbeats; then nothing is registered, and `completed`,
  // when given, receives the options as completed, so that the caller can
  // tell what is still missing.
  static App* Create(const AppOptions& options, const char* name,
                     AppOptions* completed = nullptr);
  // The app registered under exactly `name`, or null.
  static App* GetInstance(const char* name);
  // Every app in ascending byte order of name, the default app last.
  static std::vector<App*> GetApps();

  // Ends the heartbeat work of every app created so far, for the end of the
  // process or of the session, when the system may end the process as soon
  // as the host returns: waits for other processes end at once, queued
  // heartbeats and retries are dropped, and a file operation that is
  // running finishes before this returns. The apps stay registered. Any
  // thread that does not hold the app registry mutex; harmless when
  // repeated.
  static void ShutdownHeartbeats();

  const char* name() const { return name_.c_str(); }
  const AppOptions& options() const { return options_; }

  // Records or replaces one library's version (UTF-8 texts).
  static void RegisterLibrary(const char* library, const char* version);
  // The name/version pairs in ascending name order, separated by blanks.
  // Valid until the next registration changes the text; copy it at once.
  static const char* GetUserAgent();

 private:
  App(std::string name, AppOptions options);

  // "<package name>.<name>": the key of the app's heartbeat file.
  std::string HeartbeatIdentifier() const;
  // False when the heartbeats cannot be started.
  bool StartHeartbeats(const Logger& logger);

  const std::string name_;
  const AppOptions options_;
  heartbeat::DateProviderImpl date_provider_;
  std::shared_ptr<heartbeat::HeartbeatController> heartbeat_controller_;
};

// The logger of the app registered under `name`, or null.
Logger* FindAppLoggerByName(const char* name);

// Registers the application core's own entries, once per process.
void RegisterBuiltInLibraries();

}  // namespace firebase

#endif  // FIREBASE_APP_APP_H_
