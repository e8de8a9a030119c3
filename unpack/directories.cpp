#include "unpack/directories.h"

#include <stdlib.h>
#include <wchar.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "paths/path_spec.h"
#include "files/owner_only.h"

namespace vastel {

wchar_t* known_directories[known_directories_capacity];
int known_directory_count;
create_directory_function create_directory_call = CreateDirectoryW;

namespace {

const wchar_t home_spec[] = L"{HOME}";

wchar_t home_directory[directory_path_capacity];
wchar_t parent_path[directory_path_capacity];

// A failed heap copy leaves the directory unremembered: the table never holds
// a slot without a path, and the directory only costs a call again later.
void remember_directory(const wchar_t* path) {
    if (known_directory_count >= known_directories_capacity) return;
    wchar_t* copy = _wcsdup(path);
    if (copy == nullptr) return;
    known_directories[known_directory_count++] = copy;
}

void seed_known_directories() {
    if (known_directory_count != 0) return;
    if (!expand_path_spec(home_directory, home_spec, directory_path_capacity)) fatal_expand_error(home_spec);
    remember_directory(home_directory);
}

bool is_known_directory(const wchar_t* path) {
    for (int i = 0; i < known_directory_count; ++i) {
        if (wcscmp(known_directories[i], path) == 0) return true;
    }
    return false;
}

bool is_bare_drive(const wchar_t* path) {
    return wcslen(path) == 2 && path[1] == L':';
}

// Index of the last backslash of path[0, length), looking no further left
// than index 1; 0 when there is none.
size_t last_separator(const wchar_t* path, size_t length) {
    for (size_t i = length; i > 1; --i) {
        if (path[i - 1] == L'\\') return i - 1;
    }
    return 0;
}

}  // namespace

bool create_directory_memo(const wchar_t* path) {
    seed_known_directories();
    if (is_known_directory(path)) return true;
    if (is_bare_drive(path)) return true;

    bool exists = create_directory_call(path, nullptr) != 0;
    if (!exists) {
        DWORD error = GetLastError();
        exists = error == ERROR_ALREADY_EXISTS;
    }
    if (exists) remember_directory(path);
    return exists;
}

// Climbs from the parent of file_path while a level cannot be made, then makes
// the levels again on the way down, the topmost first: the order of calls a
// recursion over the levels would give, but with one path buffer in place of a
// copy per level, since a name may nest hundreds of new directories and a copy
// of directory_path_capacity units per level would overrun the stack.
bool create_parent_directories(const wchar_t* file_path) {
    bounded_copy(parent_path, directory_path_capacity, file_path);
    size_t end = last_separator(parent_path, wcslen(parent_path));
    if (end == 0) return true;
    const size_t parent_end = end;
    parent_path[end] = 0;
    if (create_directory_memo(parent_path)) return true;

    // parent_path is cut at every level climbed; each cut was a backslash.
    for (;;) {
        size_t up = last_separator(parent_path, end);
        if (up == 0) break;
        parent_path[up] = 0;
        if (create_directory_memo(parent_path)) {
            parent_path[up] = L'\\';
            break;
        }
        end = up;
    }

    // parent_path now names the topmost level that failed; its end is end.
    // The levels below a level that failed fail for its absence, so the
    // report is that level's own reason (a full disk, say).
    DWORD first_error = ERROR_SUCCESS;
    for (;;) {
        bool made = create_directory_memo(parent_path);
        if (!made && first_error == ERROR_SUCCESS) first_error = GetLastError();
        if (end == parent_end) {
            if (!made) SetLastError(first_error);
            return made;
        }
        parent_path[end] = L'\\';
        end = wcslen(parent_path);
    }
}

new_directory_result create_new_directory(const wchar_t* path) {
    create_parent_directories(path);
    seed_known_directories();
    if (!create_directory_call(path, owner_only_attributes())) {
        DWORD error = GetLastError();
        return error == ERROR_ALREADY_EXISTS ? new_directory_result::exists : new_directory_result::refused;
    }
    remember_directory(path);
    return new_directory_result::made;
}

void forget_known_directories() {
    while (known_directory_count > 1) {
        --known_directory_count;
        free(known_directories[known_directory_count]);
        known_directories[known_directory_count] = nullptr;
    }
}

}  // namespace vastel
