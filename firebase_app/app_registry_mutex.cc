#include "app_registry_mutex.h"

namespace firebase {

Mutex& AppRegistryMutex() {
  static Mutex* mutex = new Mutex(Mutex::Recursive);
  return *mutex;
}

namespace {
// Created before the entry point, ahead of any thread that could race for it.
const bool g_app_registry_mutex_created = (AppRegistryMutex(), true);
}  // namespace

}  // namespace firebase
