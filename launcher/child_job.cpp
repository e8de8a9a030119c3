#include "launcher/child_job.h"

namespace {

HANDLE child_job;

}  // namespace

void prepare_child_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return;
    }
    child_job = job;
}

DWORD start_child_in_job(const PROCESS_INFORMATION& child) {
    // Assigned before its first instruction runs, so nothing the application
    // starts can escape the job by being quicker than the assignment. A
    // refusal (a job around the launcher that allows no nesting, as before
    // Windows 8) is not a failure of the start.
    if (child_job != nullptr) AssignProcessToJobObject(child_job, child.hProcess);
    if (ResumeThread(child.hThread) != static_cast<DWORD>(-1)) return 0;
    DWORD error = GetLastError();
    TerminateProcess(child.hProcess, 1);
    return error;
}
