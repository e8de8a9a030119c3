// The parent run's hidden window and its job: what the window's procedure
// does for the end of a session (Wine makes no window without a display, so
// the procedure is called as the system would call it), and the child's
// place in a job, with and without one to be had.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/run_arguments.h"
#include "launcher/run_state.h"
#include "launcher/session_window.h"
#include "tests/launcher/import_swap.h"
#include "tests/launcher/launcher_test_support.h"

using namespace vastel;

IMPORT_SLOT(WaitForSingleObject);
IMPORT_SLOT(CreateJobObjectW);
IMPORT_SLOT(AssignProcessToJobObject);
IMPORT_SLOT(UpdateProcThreadAttribute);
IMPORT_SLOT(CreateProcessW);

namespace {

using wait_function = DWORD(WINAPI*)(HANDLE, DWORD);
wait_function real_wait_for;

// cleanup_run's bounded wait for the child gives up at once instead of after
// five seconds; every other wait is the system's.
DWORD WINAPI impatient_wait(HANDLE handle, DWORD ms) {
    return ms == child_wait_ms ? WAIT_TIMEOUT : real_wait_for(handle, ms);
}

const char* state(HANDLE child, const std::wstring& folder) {
    bool alive = real_wait_for(child, 0) == WAIT_TIMEOUT;
    bool kept = directory_exists(folder);
    return alive ? (kept ? "alive,kept" : "alive,gone") : (kept ? "dead,kept" : "dead,gone");
}

}  // namespace

VASTEL_CASE(end_of_session) {
    PROCESS_INFORMATION child = start_case("sleep_long");
    if (child.hProcess == nullptr) ExitProcess(90);
    CloseHandle(child.hThread);
    publish_child_handle(child.hProcess);
    std::wstring folder = make_temp_folder(L"vsw_session_");
    write_file(folder + L"\\app.dll", "MZ");
    use_target_dir(folder);
    scoped_import wait(&__imp_WaitForSingleObject, reinterpret_cast<void*>(&impatient_wait));
    real_wait_for = reinterpret_cast<wait_function>(wait.original);

    LRESULT query = session_window_procedure(nullptr, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    printf("query=%d %s\n", static_cast<int>(query), state(child.hProcess, folder));
    session_window_procedure(nullptr, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    printf("cancelled %s\n", state(child.hProcess, folder));
    LRESULT ended = session_window_procedure(nullptr, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    printf("ended=%d %s\n", static_cast<int>(ended), state(child.hProcess, folder));
    fflush(stdout);
    ExitProcess(0);
}

TEST(session_window, a_session_that_ends_ends_the_child_and_removes_the_folder_before_the_answer) {
    process_result r = run_case("end_of_session");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "query=1 alive,kept\r\ncancelled alive,kept\r\nended=0 dead,gone\r\n");
}

// The end of a session reaches processes from the highest shutdown level
// down: the child run, and the application in it, must come before the
// parent run, whose answer waits for the child and then ends it. The child
// reports its level as its exit code.
VASTEL_CASE(shutdown_order) {
    DWORD level = 0, flags = 0;
    if (GetEnvironmentVariableW(L"VASTEL_ONEFILE_DIRECTORY", nullptr, 0) != 0) {
        GetProcessShutdownParameters(&level, &flags);
        ExitProcess(level);
    }
    run_argument_count = __argc;
    run_arguments = __wargv;
    cleanup_pending = false;
    int child_level = launch_child_run();
    GetProcessShutdownParameters(&level, &flags);
    printf("%s\n", static_cast<DWORD>(child_level) > level ? "child first" : "parent first");
    fflush(stdout);
    ExitProcess(0);
}

TEST(session_window, the_system_ends_the_child_before_the_parent) {
    process_result r = run_case("shutdown_order");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "child first\r\n");
}

namespace {

HANDLE WINAPI no_job(LPSECURITY_ATTRIBUTES, LPCWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// What a job around the launcher that forbids nesting answers.
BOOL WINAPI refused_assignment(HANDLE, HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Before Windows 10 there is no job list to create a child in.
BOOL WINAPI no_job_list(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, void*, SIZE_T, void*, SIZE_T*) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

using create_process_function = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                              DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
create_process_function real_create_process;

// A job around the launcher that forbids nesting refuses a creation into
// another job.
BOOL WINAPI refusing_job_list_creation(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process_security,
                                       LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                                       LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                                       LPPROCESS_INFORMATION information) {
    if (flags & EXTENDED_STARTUPINFO_PRESENT) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return real_create_process(application, line, process_security, thread_security, inherit, flags, environment,
                               folder, startup, information);
}

bool in_a_job(HANDLE process) {
    BOOL in_job = FALSE;
    return IsProcessInJob(process, nullptr, &in_job) && in_job;
}

}  // namespace

VASTEL_CASE(job_report) { ExitProcess(in_a_job(GetCurrentProcess()) ? 1 : 0); }

// The same case is both runs: launch_child_run starts this program again with
// the same arguments, and the child run knows itself by the variable the
// parent run publishes. The child reports whether it is in a job and whether
// a process it starts is too: 40 not in one, 41 in one its children leave,
// 42 in one that keeps them.
VASTEL_CASE(launch_in_job) {
    if (GetEnvironmentVariableW(L"VASTEL_ONEFILE_DIRECTORY", nullptr, 0) != 0) {
        if (!in_a_job(GetCurrentProcess())) ExitProcess(40);
        PROCESS_INFORMATION grandchild = start_case("job_report");
        WaitForSingleObject(grandchild.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(grandchild.hProcess, &code);
        ExitProcess(code == 0 ? 41 : 42);
    }
    std::wstring refuse = argument_value(L"--refuse=");
    auto refused = [&](const wchar_t* what) { return refuse.find(what) != std::wstring::npos; };
    scoped_import create(&__imp_CreateJobObjectW,
                         refused(L"job") ? reinterpret_cast<void*>(&no_job) : __imp_CreateJobObjectW);
    scoped_import list(&__imp_UpdateProcThreadAttribute,
                       refused(L"list") ? reinterpret_cast<void*>(&no_job_list) : __imp_UpdateProcThreadAttribute);
    scoped_import assign(&__imp_AssignProcessToJobObject, refused(L"assign")
                                                              ? reinterpret_cast<void*>(&refused_assignment)
                                                              : __imp_AssignProcessToJobObject);
    scoped_import creation(&__imp_CreateProcessW, refused(L"nesting")
                                                      ? reinterpret_cast<void*>(&refusing_job_list_creation)
                                                      : __imp_CreateProcessW);
    real_create_process = reinterpret_cast<create_process_function>(creation.original);
    run_argument_count = __argc;
    run_arguments = __wargv;
    cleanup_pending = false;
    ExitProcess(static_cast<UINT>(launch_child_run()));
}

TEST(child_job, the_child_is_bound_alone_and_runs_without_a_job_where_none_is_had) {
    const struct {
        const wchar_t* refuse;
        DWORD code;
    } rows[] = {
        {L"nothing", 41},
        {L"job", 40},
        // Created in a job that forbids nesting.
        {L"nesting", 40},
        // Before Windows 10: made suspended and assigned, or refused that.
        {L"list", 41},
        {L"list,assign", 40},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(narrow(r.refuse));
        process_result result = run_case("launch_in_job", {}, std::wstring(L"--refuse=") + r.refuse);
        EXPECT_EQ(result.exit_code, r.code) << result.err;
    }
}
