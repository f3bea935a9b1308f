// The till's side of the hand-over with its supervisor: which role
// tillvo.exe takes, the block the supervisor made for this till, and what
// the till records in it. TakeHandover runs once, on the entry thread, at
// the top of the entry; the block then lives until the process ends, since
// a crash can come until the very end.
#ifndef SUPERVISOR_TILL_HANDOVER_H_
#define SUPERVISOR_TILL_HANDOVER_H_

#include "handover.h"

// The block the supervisor made for this process, mapped and checked, with
// the variable that named it taken out of the environment; null when the
// till runs alone. The calling thread is the platform thread.
tillvo::HandoverBlock* TakeHandover();

// Whether tillvo.exe, started without a hand-over, takes the supervisor's
// role: not under a debugger, and not with the developers' switch.
bool ShouldSupervise();

// Waits for as long as the supervisor is there; it ends this process.
// Returns at once without a block, or once the supervisor is gone.
void AwaitSupervisorEnd(const tillvo::HandoverBlock* handover);

#endif  // SUPERVISOR_TILL_HANDOVER_H_
