// Units of work handed to the scheduler. A Callback is owned by whoever
// holds it and runs on whichever thread calls Run(); it keeps no lock.
#ifndef FIREBASE_APP_PLATFORM_CALLBACK_H_
#define FIREBASE_APP_PLATFORM_CALLBACK_H_

#include <functional>
#include <utility>

namespace firebase {
namespace callback {

class Callback {
 public:
  virtual ~Callback() = default;
  virtual void Run() = 0;
};

// Runs a copy of a callable taken at construction.
class CallbackStdFunction : public Callback {
 public:
  explicit CallbackStdFunction(std::function<void()> function)
      : function_(std::move(function)) {}

  void Run() override { function_(); }

 private:
  std::function<void()> function_;
};

}  // namespace callback
}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_CALLBACK_H_
