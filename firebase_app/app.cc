#include "app.h"

#include <windows.h>

#include <cstdint>
#include <map>

#include "app_registry_mutex.h"
#include "platform/unique_handle.h"

namespace firebase {

const char kDefaultAppName[] = "__FIRAPP_DEFAULT";

namespace {

constexpr char kReleaseText[] = "Firebase C++ 12.7.0";

// One registered app with its own logger. Entries never move or go away.
struct Entry {
  explicit Entry(std::unique_ptr<App> registered)
      : app(std::move(registered)) {}

  std::unique_ptr<App> app;
  Logger logger{&SystemLogger::Get(), kLogLevelVerbose};
};

// Guarded by the app registry mutex; made by the first AddApp, never freed.
std::map<std::string, Entry>* g_entries = nullptr;
App* g_default_app = nullptr;

using EntryNode = std::map<std::string, Entry>::node_type;

// A freshly built app in an entry of its own, not yet in the registry: the
// entry's logger keeps its address when the node is added.
EntryNode NewEntry(std::unique_ptr<App> owned) {
  std::map<std::string, Entry> staging;
  const std::string name = owned->name();
  staging.emplace(name, std::move(owned));
  return staging.extract(name);
}

// Puts the entry of a new app into the registry. Used only by App::Create.
App* AddApp(EntryNode entry) {
  MutexLock lock(AppRegistryMutex());
  App* app = entry.mapped().app.get();
  if (g_entries && g_entries->count(app->name()) > 0) {
    LogAssert("!existing_app");
  }
  if (std::string(app->name()) == kDefaultAppName) g_default_app = app;
  if (!g_entries) g_entries = new std::map<std::string, Entry>;
  g_entries->insert(std::move(entry));
  const AppOptions& options = app->options();
  LogDebug(
      "Added app name=%s: options, app_id=%s, database_url=%s, "
      "messaging_sender_id=%s, storage_bucket=%s, project_id=%s (0x%08x)",
      app->name(), options.app_id().c_str(), options.database_url().c_str(),
      options.messaging_sender_id().c_str(), options.storage_bucket().c_str(),
      options.project_id().c_str(),
      static_cast<unsigned>(reinterpret_cast<uintptr_t>(app) & 0xFFFFFFFFu));
  return app;
}

// Creating one is how the Win32 semaphores of the core are checked to work;
// the result is not examined.
void ValidateSemaphoreCreation() {
  LogDebug("Validating semaphore creation.");
  UniqueHandle semaphore(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr));
}

}  // namespace

App::App(std::string name, AppOptions options)
    : name_(std::move(name)), options_(std::move(options)) {}

App* App::Create(const AppOptions& options, const char* name,
                 AppOptions* completed) {
  // Held from the existence check through the insertion, so that two
  // threads creating one name get one app.
  MutexLock lock(AppRegistryMutex());
  if (App* existing = GetInstance(name)) {
    LogError("App %s already created, options will not be applied.", name);
    return existing;
  }
  LogDebug("Creating Firebase App %s for %s", name, kReleaseText);
  ValidateSemaphoreCreation();
  AppOptions filled = options;
  const bool usable = filled.FillRequiredFromDefaults();
  if (completed) *completed = filled;
  if (!usable) return nullptr;
  EntryNode entry =
      NewEntry(std::unique_ptr<App>(new App(name, std::move(filled))));
  // Started before anything is registered, so that an app that cannot have
  // heartbeats, and would never record one, leaves nothing behind. The
  // first heartbeat waits for the registry, held here, and so sees the
  // built-in entries registered below.
  if (!entry.mapped().app->StartHeartbeats(entry.mapped().logger)) {
    LogError("Unable to start a thread for the heartbeats of app %s.", name);
    return nullptr;
  }
  RegisterBuiltInLibraries();
  return AddApp(std::move(entry));
}

App* App::GetInstance(const char* name) {
  MutexLock lock(AppRegistryMutex());
  if (!g_entries) return nullptr;
  auto found = g_entries->find(name);
  return found == g_entries->end() ? nullptr : found->second.app.get();
}

std::vector<App*> App::GetApps() {
  MutexLock lock(AppRegistryMutex());
  std::vector<App*> apps;
  if (g_entries) {
    for (const auto& entry : *g_entries) {
      if (entry.second.app.get() != g_default_app) {
        apps.push_back(entry.second.app.get());
      }
    }
  }
  if (g_default_app) apps.push_back(g_default_app);
  return apps;
}

void App::ShutdownHeartbeats() {
  // Collected under the registry, shut down outside it: a worker may be
  // waiting for the registry to read the user-agent text.
  std::vector<std::shared_ptr<heartbeat::HeartbeatController>> controllers;
  {
    MutexLock lock(AppRegistryMutex());
    if (g_entries) {
      for (const auto& entry : *g_entries) {
        controllers.push_back(entry.second.app->heartbeat_controller_);
      }
    }
  }
  for (const auto& controller : controllers) controller->Shutdown();
}

std::string App::HeartbeatIdentifier() const {
  return options_.package_name() + "." + name_;
}

bool App::StartHeartbeats(const Logger& logger) {
  heartbeat_controller_ = std::make_shared<heartbeat::HeartbeatController>(
      HeartbeatIdentifier(), logger, date_provider_);
  return heartbeat_controller_->RecordHeartbeat();
}

Logger* FindAppLoggerByName(const char* name) {
  MutexLock lock(AppRegistryMutex());
  if (!g_entries) return nullptr;
  auto found = g_entries->find(name);
  return found == g_entries->end() ? nullptr : &found->second.logger;
}

}  // namespace firebase
