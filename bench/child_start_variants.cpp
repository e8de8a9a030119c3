// Bench-only launcher builds for bench/child_start.sh, each without one step
// of the parent run that may overlap the child's start. Linked with
// -Wl,--wrap for the function it replaces, so the shipped code is otherwise
// unchanged:
//   -DWITHOUT_WINDOW  the parent makes no hidden window
//   -DWITHOUT_JOB     the child is created plainly, outside any job
#include <windows.h>

extern "C" {

#ifdef WITHOUT_WINDOW
bool __wrap__ZN6vastel21create_session_windowEv() { return false; }
#endif

#ifdef WITHOUT_JOB
DWORD __wrap__ZN6vastel18start_child_in_jobEPKwPwRK13_STARTUPINFOWR20_PROCESS_INFORMATION(const wchar_t* application,
                                                                               wchar_t* command_line,
                                                                               const STARTUPINFOW& startup,
                                                                               PROCESS_INFORMATION& process) {
    STARTUPINFOW plain = startup;
    return CreateProcessW(application, command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                          &plain, &process)
               ? 0
               : GetLastError();
}
#endif

}  // extern "C"
