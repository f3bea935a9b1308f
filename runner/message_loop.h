// The platform thread's top-level message loop, which knows whether the
// thread is waiting in it or handling a message it took. A message that
// arrives while one is handled (a message another process sends, taken by a
// plugin's modal dialog, a COM call's wait or any other nested loop) runs
// under the frames of that handling, which must not lose the window, the
// engine or the plugins they use. Platform thread only.
#ifndef RUNNER_MESSAGE_LOOP_H_
#define RUNNER_MESSAGE_LOOP_H_

// Takes and handles the thread's messages until WM_QUIT.
void RunMessageLoop();

// True while a message the top-level loop took is being handled; false
// while the loop waits in it, and outside it.
bool InNestedMessageHandling();

#endif  // RUNNER_MESSAGE_LOOP_H_
