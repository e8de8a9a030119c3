// The job object that binds the child run's life to the parent run's: when
// the parent ends in any way (its own exit, TerminateProcess, a crash), the
// system closes its last handle to the job and ends the child with it.
#pragma once

#include <windows.h>

// Main thread, before the child is created: makes the job, kill-on-close,
// with silent breakaway so that only the application process itself is
// bound and whatever it starts may outlive it. The handle is not inheritable
// and is never closed: the process's end closes it. A job the system refuses
// leaves the run without one.
void prepare_child_job();

// Main thread: puts the child, created suspended, into the job and lets it
// run. A launcher that is itself inside a job forbidding a nested one goes on
// without. Returns 0, or ResumeThread's error code when the child cannot be
// let run; it is terminated then.
DWORD start_child_in_job(const PROCESS_INFORMATION& child);
