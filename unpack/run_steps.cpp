#include "unpack/run_steps.h"

#include <windows.h>

namespace vastel {

namespace {

// Held shared by every step in progress, exclusive by a stop.
SRWLOCK run_step_lock = SRWLOCK_INIT;
// Taken by every stopping handler in turn. The first takes run_step_lock,
// once the steps in progress have ended, and never gives it back; a later one
// waits here until that has happened, so no handler goes on to delete while
// a step still runs.
SRWLOCK stop_lock = SRWLOCK_INIT;
bool run_steps_stopped;
volatile LONG stop_requested;

}  // namespace

void begin_run_step() {
    AcquireSRWLockShared(&run_step_lock);
    // SRW locks are not fair: threads that end one step and begin the next
    // at once can keep the lock shared for ever, entry after entry, while a
    // handler waits for it. So a step that finds a stop requested gives the
    // lock up and waits for the process to end.
    if (InterlockedCompareExchange(&stop_requested, 0, 0) != 0) {
        ReleaseSRWLockShared(&run_step_lock);
        for (;;) Sleep(INFINITE);
    }
}

void end_run_step() {
    ReleaseSRWLockShared(&run_step_lock);
}

bool run_steps_stop_requested() {
    return InterlockedCompareExchange(&stop_requested, 0, 0) != 0;
}

void stop_run_steps() {
    InterlockedExchange(&stop_requested, 1);
    AcquireSRWLockExclusive(&stop_lock);
    // An SRW lock taken twice by one owner waits for ever, so the step lock
    // is taken once, whatever number of events follow.
    if (!run_steps_stopped) {
        AcquireSRWLockExclusive(&run_step_lock);
        run_steps_stopped = true;
    }
    ReleaseSRWLockExclusive(&stop_lock);
}

}  // namespace vastel
