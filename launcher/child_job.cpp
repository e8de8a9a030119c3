#include "launcher/child_job.h"

namespace vastel {

namespace {

// One attribute's list; the system asks for 48 bytes on x64.
constexpr SIZE_T attribute_list_capacity = 128;
// PROC_THREAD_ATTRIBUTE_JOB_LIST, which the headers give only to programs
// built for Windows 10; the launcher runs on older systems as well and asks.
constexpr DWORD_PTR job_list_attribute = 0x2000D;

alignas(16) unsigned char attribute_list_buffer[attribute_list_capacity];
HANDLE child_job;

HANDLE make_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

BOOL create(const wchar_t* application, wchar_t* command_line, DWORD flags, STARTUPINFOW* startup,
            PROCESS_INFORMATION& process) {
    return CreateProcessW(application, command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS | flags, nullptr,
                          nullptr, startup, &process);
}

// The list that names the job at the child's creation, or null where the
// system cannot make one (before Windows 10).
LPPROC_THREAD_ATTRIBUTE_LIST job_attribute_list() {
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_list_buffer);
    SIZE_T size = attribute_list_capacity;
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return nullptr;
    if (!UpdateProcThreadAttribute(list, 0, job_list_attribute, &child_job, sizeof child_job, nullptr,
                                   nullptr)) {
        DeleteProcThreadAttributeList(list);
        return nullptr;
    }
    return list;
}

}  // namespace

DWORD start_child_in_job(const wchar_t* application, wchar_t* command_line, const STARTUPINFOW& startup,
                         PROCESS_INFORMATION& process) {
    STARTUPINFOW plain = startup;
    child_job = make_job();
    if (child_job == nullptr) return create(application, command_line, 0, &plain, process) ? 0 : GetLastError();

    // Born inside the job: a parent killed at any moment after the creation
    // takes the child along, with no instant in which it is outside.
    if (LPPROC_THREAD_ATTRIBUTE_LIST list = job_attribute_list()) {
        STARTUPINFOEXW extended = {};
        extended.StartupInfo = startup;
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = list;
        BOOL created = create(application, command_line, EXTENDED_STARTUPINFO_PRESENT, &extended.StartupInfo, process);
        DeleteProcThreadAttributeList(list);
        if (created) return 0;
        // A job around the launcher that allows no nested one refuses the
        // creation itself; the start goes on without a job.
        return create(application, command_line, 0, &plain, process) ? 0 : GetLastError();
    }

    // Before Windows 10: made suspended, assigned before its first
    // instruction, then let run. A refused assignment (no nesting) is no
    // failure of the start.
    if (!create(application, command_line, CREATE_SUSPENDED, &plain, process)) return GetLastError();
    AssignProcessToJobObject(child_job, process.hProcess);
    if (ResumeThread(process.hThread) != static_cast<DWORD>(-1)) return 0;
    DWORD error = GetLastError();
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    process = {};
    return error;
}

}  // namespace vastel
