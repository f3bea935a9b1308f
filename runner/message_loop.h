// The platform thread's top-level message loop, which knows whether the
// thread is waiting in it or handling a message it took, and publishes
// that for a watchdog in another process. A message that arrives while one
// is handled (a message another process sends, taken by a plugin's modal
// dialog, a COM call's wait or any other nested loop) runs under the frames
// of that handling, which must not lose the window, the engine or the
// plugins they use. Platform thread only.
#ifndef RUNNER_MESSAGE_LOOP_H_
#define RUNNER_MESSAGE_LOOP_H_

#include <cstdint>

// Where the top-level loop publishes what it handles: two naturally
// aligned fields, in the till's own memory or in memory shared with
// another process, which reads them. The loop writes them with plain
// stores (no system call, no lock), so that publishing costs nothing per
// message; the message first, then the start. A reader takes the start,
// the message and the start again, and trusts the message only when both
// starts agree.
struct PublishedHandling {
  // GetTickCount64() when the handling began; 0 while the loop waits.
  volatile uint64_t* since_tick;
  // The message being handled; stale while the start is 0.
  volatile uint32_t* message;
  // A reader that sleeps while the loop waits sets this to 1 first; the
  // first handling after that sets it back to 0 and signals `wake`, so
  // that the reader makes no wake-ups while the thread idles and the loop
  // makes a system call only once per sleep of the reader, never per
  // message. Both may be null.
  volatile long* wake_requested = nullptr;
  void* wake = nullptr;
};

// Takes and handles the thread's messages until WM_QUIT, publishing each
// handling; the fields must outlive the call.
void RunMessageLoop(const PublishedHandling& published);

// True while a message the top-level loop took is being handled; false
// while the loop waits in it, and outside it.
bool InNestedMessageHandling();

#endif  // RUNNER_MESSAGE_LOOP_H_
