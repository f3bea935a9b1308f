// initializeApp on a system that cannot start another thread: the app's
// heartbeats would have no worker, so the app is not created at all and the
// request gets an error reply. This program links the worker start below in
// place of the platform's.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "firebase_core_plugin.h"
#include "heartbeat/heartbeat_storage.h"
#include "platform/worker_thread.h"
#include "tests/log_lines.h"

namespace firebase {

bool WorkerThread::Start(Routine, void*) { return false; }

}  // namespace firebase

namespace firebase_core_windows {
namespace {

// Nothing of the app stays: no registry entry, no built-in user-agent
// entries, no line saying it was added, no heartbeat file.
TEST(NoThreadTest, InitializeAppAnswersWithAnErrorAndRegistersNothing) {
  firebase::SetLogLevel(firebase::kLogLevelDebug);
  const std::string agent = firebase::App::GetUserAgent();
  for (const char* name : {"threadless", firebase::kDefaultAppName}) {
    SCOPED_TRACE(name);
    firebase::Logger logger(&firebase::SystemLogger::Get());
    const std::wstring heartbeat_path =
        firebase::heartbeat::HeartbeatStorage("." + std::string(name), logger)
            .path();
    ASSERT_FALSE(heartbeat_path.empty());
    DeleteFileW(heartbeat_path.c_str());
    FirebaseCorePlugin plugin;
    std::optional<ErrorOr<CoreInitializeResponse>> reply;
    std::vector<std::string> lines = firebase::LogLinesOf([&] {
      plugin.InitializeApp(
          name, CoreFirebaseOptions("key", "app", "sender", "project"),
          [&](ErrorOr<CoreInitializeResponse> answer) {
            reply.emplace(std::move(answer));
          });
    });
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->has_error());
    EXPECT_EQ(reply->error().code(), "unavailable");
    EXPECT_EQ(reply->error().message(),
              "No thread could be started for the app; try again later.");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "ERROR: Unable to start a thread for the heartbeats of app " +
                  std::string(name) + ".");
    EXPECT_EQ(firebase::App::GetInstance(name), nullptr);
    EXPECT_TRUE(firebase::App::GetApps().empty());
    EXPECT_EQ(firebase::App::GetUserAgent(), agent);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("Added app"), std::string::npos) << line;
    }
    EXPECT_EQ(GetFileAttributesW(heartbeat_path.c_str()),
              INVALID_FILE_ATTRIBUTES);
  }
  firebase::SetLogLevel(firebase::kLogLevelInfo);
}

}  // namespace
}  // namespace firebase_core_windows
