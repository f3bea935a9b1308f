// The host's part in the end of a Windows session, when an installer, an
// update or a logoff closes it: the registration that has the system start
// it again afterwards, with the arguments it was started with, and the end
// of the process's background work before Windows may end the process.
// Platform thread.
#ifndef RUNNER_SESSION_END_H_
#define RUNNER_SESSION_END_H_

#include <string>

// The arguments part of a command line as it was typed, quoting included:
// everything after the program name and the blanks that follow it. The
// program name ends as the system reads it: at the closing quote when it
// starts with one, else at the first blank.
std::wstring ArgumentsOfCommandLine(const wchar_t* command_line);

// Registers the process to be started again with its own arguments when
// an installer or an update closed it (not after a crash or a hang).
// False, with one line on the debugger output, when the system refused.
bool RegisterForRestart();

// Ends the heartbeat work of the process's Firebase apps: a wait for
// another process ends at once, queued heartbeats and retries are dropped,
// and a file operation that is running finishes first. A heartbeat given
// up this way is recorded by the next run.
void EndBackgroundWork();

#endif  // RUNNER_SESSION_END_H_
