#include "launcher/run_role.h"

#include <errno.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <psapi.h>

#include "paths/env.h"

namespace {

wchar_t parent_exe_path[parent_exe_path_capacity];

// The parent's executable, resolved the way the own path's resolved form is,
// compared with it.
bool process_runs_own_executable(HANDLE process) {
    if (K32GetModuleFileNameExW(process, nullptr, parent_exe_path, parent_exe_path_capacity) == 0) {
        return false;
    }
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

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
    if (process == nullptr) return false;
    bool child_run = process_runs_own_executable(process);
    CloseHandle(process);
    return child_run;
}
