// The process-wide recursive mutex that guards the app registry and the
// user-agent registry. It exists before the program's entry point and lives
// until the process ends; any thread may take it, before the log mutex.
#ifndef FIREBASE_APP_APP_REGISTRY_MUTEX_H_
#define FIREBASE_APP_APP_REGISTRY_MUTEX_H_

#include "platform/mutex.h"

namespace firebase {

Mutex& AppRegistryMutex();

}  // namespace firebase

#endif  // FIREBASE_APP_APP_REGISTRY_MUTEX_H_
