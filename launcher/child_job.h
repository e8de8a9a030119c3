// The job object that binds the child run's life to the parent run's: when
// the parent ends in any way (its own exit, TerminateProcess, a crash), the
// system closes its last handle to the job and ends the child with it. Only
// the application process itself is bound: what it starts leaves the job
// silently and may outlive it.
#pragma once

#include <windows.h>

namespace vastel {

// Main thread: creates the child run's process with CreateProcessW
// (application, command_line, handles inherited, NORMAL_PRIORITY_CLASS, this
// process's environment and folder, startup as given) inside a fresh
// kill-on-close job. The job's handle is not inheritable and is never closed:
// the process's end closes it. Where the system has no job to give (a
// launcher inside a job that allows no nested one), the child starts without.
// Returns 0 with process filled (both handles the caller's), or the error of
// the failed start; a child that was made but cannot be let run is
// terminated first.
DWORD start_child_in_job(const wchar_t* application, wchar_t* command_line, const STARTUPINFOW& startup,
                         PROCESS_INFORMATION& process);

}  // namespace vastel
