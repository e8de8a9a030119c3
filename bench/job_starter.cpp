// Starts one program the way the parent run starts its child: standard
// handles inherited, inside a fresh kill-on-close job named in a job list
// (or plainly), and waits for it; exits with its exit code.
//
//   job_starter job|plain PROGRAM
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    bool in_job = std::wcscmp(argv[1], L"job") == 0;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (job == nullptr || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return 3;
    alignas(16) static unsigned char list_buffer[128];
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer);
    SIZE_T size = sizeof list_buffer;
    // PROC_THREAD_ATTRIBUTE_JOB_LIST
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, 0x2000D, &job, sizeof job, nullptr, nullptr))
        return 3;
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = in_job ? sizeof startup : sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.lpAttributeList = in_job ? list : nullptr;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[2], nullptr, nullptr, nullptr, TRUE,
                        NORMAL_PRIORITY_CLASS | (in_job ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
                        &startup.StartupInfo, &process))
        return 4;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
