// The supervisor: the role tillvo.exe takes when started without a
// hand-over. It starts the till (tillvo.exe again, with the same command
// line, window show state and standard input) as its child and outlives it:
// it gives the till real standard handles (its own where they have a
// target, else the parent's console, else one pipe per stream whose whole
// lines it writes, stamped, to the log file), writes the log's first line
// and a last line for every end with its cause, writes the dump of a crash
// the till hands over and ends it, watches for a hang (and dumps and ends
// a hung till), starts a crashed or hung till again as the machine's policy
// allows, and ends with the last till's exit code. It never holds the till
// up: the till runs on if it dies. A hidden top-level
// window takes the session's end, so that Windows and the Restart Manager
// end it after the till, and carries the restart registration. Entry
// thread only; once per process.
#ifndef SUPERVISOR_SUPERVISOR_H_
#define SUPERVISOR_SUPERVISOR_H_

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Supervises the till, and its restarts, and sets the last one's exit
// code; false, with nothing started, when the till cannot be started
// supervised, and then the process runs as the till alone. `version` and
// `arguments` (those after the program name) go into the log's first line;
// `install_key` names the install's log folder (see ClaimLogFolder). The
// till is started first: `while_till_starts` (what the supervisor needs
// only once the till runs) and the supervisor's window are set up while it
// loads, since both may wait for the desktop.
bool SuperviseTill(const char* version, std::vector<std::string> arguments,
                   const std::wstring& install_key,
                   const std::function<void()>& while_till_starts,
                   int* exit_code);

// The answer to a later start of tillvo.exe that found this one running:
// `line` in the log, after the till's open lines, and the till's window
// brought to the front by `bring_to_front`. On the supervisor's thread,
// while SuperviseTill runs; nothing otherwise.
void NoteLaterStart(const std::string& line, void (*bring_to_front)(HWND));

#endif  // SUPERVISOR_SUPERVISOR_H_
