#include "launcher/sweep.h"

#include <wchar.h>
#include <windows.h>

#include "files/file_kind.h"
#include "files/owner_only.h"
#include "files/remove_tree.h"
#include "format/unpack_spec.h"
#include "paths/run_ids.h"

namespace vastel {

namespace {

wchar_t sweep_folder[tree_path_capacity];
size_t sweep_folder_length;
const wchar_t* own_name;
HANDLE search = INVALID_HANDLE_VALUE;
WIN32_FIND_DATAW candidate;
bool candidate_pending;
bool finished = true;
tree_walk walk;

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Whether the run that named the folder may still live. A process that
// cannot be opened for another reason than its absence exists, and cannot
// be judged: it counts as alive.
bool run_may_live(DWORD process_id, const FILETIME& folder_created) {
    if (process_id == 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id);
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    // A process that has ended can still be opened while someone holds a
    // handle on it.
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    FILETIME created, exited, kernel, user;
    if (alive && GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        alive = CompareFileTime(&created, &folder_created) <= 0;
    }
    CloseHandle(process);
    return alive;
}

bool is_stale(HANDLE folder, DWORD process_id) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(folder, &information)) return false;
    // Looked at again on the open folder: the search's record may be older.
    if (!is_real_folder(information.dwFileAttributes)) return false;
    if (!owned_by_current_user(folder)) return false;
    return !run_may_live(process_id, information.ftCreationTime);
}

// true when the removal was stopped and is to be taken up again.
bool sweep_candidate(bool (*go_on)()) {
    const wchar_t* name = candidate.cFileName;
    unsigned long process_id = 0;
    if (!is_run_folder_name(name, &process_id) || wcscmp(name, own_name) == 0) return false;
    if (!is_real_folder(candidate.dwFileAttributes)) return false;
    size_t name_length = wcslen(name);
    if (sweep_folder_length + 1 + name_length >= tree_path_capacity) return false;
    wchar_t* path = walk.path;
    wmemcpy(path, sweep_folder, sweep_folder_length);
    path[sweep_folder_length] = L'\\';
    wmemcpy(path + sweep_folder_length + 1, name, name_length + 1);

    // Asking for delete access is the test of the mark: a live run's handle
    // shares no deletion, so this open fails with a sharing violation. The
    // link itself is opened, should the folder have become one.
    HANDLE folder = CreateFileW(path, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool stale = is_stale(folder, process_id);
    // Closed before the removal: the system's own opens for deletion need not
    // share with it.
    CloseHandle(folder);
    if (!stale) return false;
    // remove_tree copies the path into the walk it uses, which is this one.
    wchar_t folder_path[tree_path_capacity];
    wmemcpy(folder_path, path, sweep_folder_length + 1 + name_length + 1);
    remove_tree(walk, folder_path, go_on);
    return walk.stopped;
}

}  // namespace

bool is_run_folder_name(const wchar_t* name, unsigned long* process_id) {
    if (wcsncmp(name, run_folder_prefix<wchar_t>.text, run_folder_prefix_length) != 0) return false;
    const wchar_t* p = name + run_folder_prefix_length;
    unsigned long long id = 0;
    const wchar_t* digits = p;
    while (is_digit(*p)) {
        if (id <= 0xFFFFFFFFull) id = id * 10 + static_cast<unsigned>(*p - L'0');
        ++p;
    }
    if (p == digits || *p != L'_') return false;
    ++p;
    for (size_t i = 0; i < run_folder_time_digits; ++i, ++p) {
        if (!is_digit(*p)) return false;
    }
    if (*p != L'_') return false;
    ++p;
    if (!is_random_id(p)) return false;
    *process_id = id <= 0xFFFFFFFFull ? static_cast<unsigned long>(id) : 0;
    return true;
}

void begin_sweep(const wchar_t* run_directory) {
    finished = true;
    const wchar_t* last_backslash = wcsrchr(run_directory, L'\\');
    if (last_backslash == nullptr) return;
    size_t length = static_cast<size_t>(last_backslash - run_directory);
    // Room for the search pattern: a backslash, the prefix, "*" and a zero unit.
    if (length + run_folder_prefix_length + 3 >= tree_path_capacity) return;
    wmemcpy(sweep_folder, run_directory, length);
    sweep_folder[length] = 0;
    sweep_folder_length = length;
    own_name = last_backslash + 1;
    candidate_pending = false;
    finished = false;
}

bool sweep_step(bool (*go_on)()) {
    if (finished) return false;
    if (!candidate_pending) {
        if (search == INVALID_HANDLE_VALUE) {
            wchar_t pattern[tree_path_capacity];
            wmemcpy(pattern, sweep_folder, sweep_folder_length);
            wcscpy(pattern + sweep_folder_length, L"\\");
            wcscat(pattern, run_folder_prefix<wchar_t>.text);
            wcscat(pattern, L"*");
            search = FindFirstFileExW(pattern, FindExInfoBasic, &candidate, FindExSearchNameMatch, nullptr, 0);
            if (search == INVALID_HANDLE_VALUE) {
                finished = true;
                return false;
            }
        } else if (!FindNextFileW(search, &candidate)) {
            FindClose(search);
            search = INVALID_HANDLE_VALUE;
            finished = true;
            return false;
        }
        candidate_pending = true;
    }
    candidate_pending = sweep_candidate(go_on);
    return true;
}

}  // namespace vastel
