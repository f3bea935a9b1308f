/*
 * Turns a failed system thread start into a false return, leaving the owner no exception to
 * handle.
 */
#include "platform/worker_thread.h"

#include <system_error>

namespace firebase {

bool WorkerThread::Start(Routine routine, void* owner) {
  try {
    thread_ = std::make_unique<std::thread>(routine, owner);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace firebase
