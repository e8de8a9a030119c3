#include "unpack/run_steps.h"

#include <windows.h>

namespace vastel {

namespace {

SRWLOCK run_step_lock = SRWLOCK_INIT;
// Taken by every stopping handler in turn. The first takes run_step_lock,
// once the step in progress has ended, and never gives it back; a later one
// waits here until that has happened, so no handler goes on to delete while
// a step still runs.
SRWLOCK stop_lock = SRWLOCK_INIT;
bool run_steps_stopped;
volatile LONG stop_requested;

}  // namespace

void begin_run_step() {
    AcquireSRWLockExclusive(&run_step_lock);
    // SRW locks are not fair: a main thread that ends one step and begins the
    // next at once can take the lock again before a waiting handler does,
    // entry after entry. So a step that finds a stop requested gives the lock
    // to the handler and waits for the process to end.
    if (InterlockedCompareExchange(&stop_requested, 0, 0) != 0) {
        ReleaseSRWLockExclusive(&run_step_lock);
        for (;;) Sleep(INFINITE);
    }
}

void end_run_step() {
    ReleaseSRWLockExclusive(&run_step_lock);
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
