#include "launcher/run_role.h"

#include <errno.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <psapi.h>

#include "console/fatal.h"
#include "paths/env.h"
#include "paths/system_function.h"

namespace vastel {

namespace {

wchar_t parent_exe_path[parent_exe_path_capacity];

using query_information_function = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

// The parent's executable path into parent_exe_path: asked of the system
// with the least right there is, or, where that fails, read from the
// process's memory. The system keeps the image name at hand; the read walks
// the other process's module list, which takes ten times as long on every
// child's start. 0, ERROR_INVALID_PARAMETER for a process that has ended, or
// the error of the first refusal.
DWORD read_parent_exe_path(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    DWORD error = GetLastError();
    if (process != nullptr) {
        // An ended process whose handle someone still holds can be opened
        // and named; it must not pass for a parent. (An exit code of 259
        // would pass for a live process: nothing exits so.)
        DWORD exit_code = 0;
        DWORD length = parent_exe_path_capacity;
        bool ended = false;
        bool named = false;
        if (!GetExitCodeProcess(process, &exit_code)) {
            error = GetLastError();
        } else if (exit_code != STILL_ACTIVE) {
            ended = true;
        } else if (QueryFullProcessImageNameW(process, 0, parent_exe_path, &length)) {
            named = true;
        } else {
            error = GetLastError();
        }
        CloseHandle(process);
        if (ended) return ERROR_INVALID_PARAMETER;
        if (named) return 0;
    }
    process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
    if (process == nullptr) {
        // The first refusal says more than "not found" after it.
        return error != 0 ? error : GetLastError();
    }
    DWORD length = K32GetModuleFileNameExW(process, nullptr, parent_exe_path, parent_exe_path_capacity);
    DWORD read_error = GetLastError();
    CloseHandle(process);
    if (length != 0) return 0;
    return error != 0 ? error : read_error;
}

// The ID of the process that created this one, or 0 when it cannot be read.
DWORD creator_process_id() {
    auto query =
        function_in<query_information_function>(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
    if (query == nullptr) return 0;
    // PROCESS_BASIC_INFORMATION: the creator's ID is its sixth pointer-sized
    // field; class 0 is ProcessBasicInformation.
    ULONG_PTR basic[6] = {};
    ULONG length = 0;
    if (query(GetCurrentProcess(), 0, basic, sizeof basic, &length) != 0) return 0;
    return static_cast<DWORD>(basic[5]);
}

// The parent's executable, resolved the way the own path's resolved form is,
// compared with it.
bool process_runs_own_executable() {
    // A parent run starts its child under its own module path, so the two
    // names are normally the same text, and the same text resolves to the
    // same final path. Resolving both (a handle, a final-path query and two
    // short-name queries each) would only cost the child's start.
    if (wcscmp(parent_exe_path, get_own_exe_path(false)) == 0) return true;
    resolve_final_path(parent_exe_path, parent_exe_path, parent_exe_path_capacity, true);
    shorten_directory_part(parent_exe_path, parent_exe_path_capacity);
    return wcscmp(parent_exe_path, get_own_exe_path(true)) == 0;
}

}  // namespace

bool decide_run_role() {
    wchar_t* value = env_get("VASTEL_ONEFILE_PARENT");
    if (value == nullptr) return false;

    // wcstol accepts leading blanks and a sign; only a value that is one
    // number as a whole, and in range, names a process.
    errno = 0;
    wchar_t* end = nullptr;
    long parsed = wcstol(value, &end, 10);
    bool whole_number = errno != ERANGE && end != value && *end == 0;
    free(value);
    if (!whole_number) return false;

    // A copy of this executable that finds its own ID would otherwise take
    // itself for its parent and look for a per-run directory nobody made.
    DWORD process_id = static_cast<DWORD>(parsed);
    if (process_id == GetCurrentProcessId()) return false;

    DWORD error = read_parent_exe_path(process_id);
    if (error == 0) return process_runs_own_executable();
    // The marker names the process that started this one, and that process
    // cannot be read: it is most likely a parent run under a restricted
    // token. A parent run here would start a child that meets the same
    // refusal, and so on without end.
    // A process that has ended (OpenProcess's ERROR_INVALID_PARAMETER) is no
    // refusal: the parent run that this start becomes works as usual.
    if (error != ERROR_INVALID_PARAMETER && process_id == creator_process_id()) {
        fatal_os_error(unreadable_parent_message, error);
    }
    return false;
}

}  // namespace vastel
