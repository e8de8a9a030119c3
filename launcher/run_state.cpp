#include "launcher/run_state.h"

wchar_t target_dir[target_dir_capacity];
wchar_t main_library_path[main_library_path_capacity];
volatile bool cleanup_pending;
HANDLE volatile child_process_handle;

namespace {

SRWLOCK run_step_lock = SRWLOCK_INIT;
volatile LONG run_steps_stopped;

}  // namespace

void begin_run_step() {
    AcquireSRWLockExclusive(&run_step_lock);
}

void end_run_step() {
    ReleaseSRWLockExclusive(&run_step_lock);
}

void stop_run_steps() {
    // Only the first event takes the lock, and it is never given back: an SRW
    // lock taken twice waits for ever, and the main thread must stay stopped.
    if (InterlockedExchange(&run_steps_stopped, 1) == 0) AcquireSRWLockExclusive(&run_step_lock);
}
