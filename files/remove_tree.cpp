#include "files/remove_tree.h"

#include <wchar.h>

#include "files/file_kind.h"

namespace {

// Appends "\" and name to walk.path at length; false when it does not fit.
bool extend_path(tree_walk& walk, size_t length, const wchar_t* name, size_t* extended) {
    size_t name_length = wcslen(name);
    if (length + 1 + name_length >= tree_path_capacity) return false;
    walk.path[length] = L'\\';
    wmemcpy(walk.path + length + 1, name, name_length + 1);
    *extended = length + 1 + name_length;
    return true;
}

bool is_kept(const tree_walk& walk, const wchar_t* name) {
    return (walk.keep != nullptr && _wcsicmp(name, walk.keep) == 0) ||
           (walk.keep_too != nullptr && _wcsicmp(name, walk.keep_too) == 0);
}

bool is_dot_name(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Read-only is the one attribute that makes DeleteFileW and
// RemoveDirectoryW refuse; it is cleared only where it is set, since a
// change of attributes costs as much as the deletion itself. A link keeps
// its attributes: changing them could reach what it points to.
bool delete_entry(const wchar_t* path, DWORD attributes) {
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    }
    // For a link or junction both calls remove the link, never its target.
    return directory ? RemoveDirectoryW(path) != 0 : DeleteFileW(path) != 0;
}

// Deletes what lies below walk.path[0, length). The search record is shared
// by every level: a level reads what it needs from it before going deeper,
// and the deeper level is done with it before the next FindNextFileW.
bool remove_below(tree_walk& walk, size_t length) {
    size_t pattern_end = 0;
    if (!extend_path(walk, length, L"*", &pattern_end)) return false;
    HANDLE search = FindFirstFileExW(walk.path, FindExInfoBasic, &walk.found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    walk.path[length] = 0;
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool all_gone = true;
    do {
        if (is_dot_name(walk.found.cFileName)) continue;
        if (length == walk.top_length && is_kept(walk, walk.found.cFileName)) continue;
        if (walk.go_on != nullptr && !walk.go_on()) {
            walk.stopped = true;
            all_gone = false;
            break;
        }
        DWORD attributes = walk.found.dwFileAttributes;
        size_t entry_end = 0;
        if (!extend_path(walk, length, walk.found.cFileName, &entry_end)) {
            all_gone = false;
            continue;
        }
        if (is_real_folder(attributes) && !remove_below(walk, entry_end)) {
            all_gone = false;
        } else if (!walk.stopped && !delete_entry(walk.path, attributes)) {
            all_gone = false;
        }
        walk.path[length] = 0;
        if (walk.stopped) break;
    } while (FindNextFileW(search, &walk.found));
    FindClose(search);
    return all_gone;
}

// Starts a walk over folder; false when its path does not fit.
bool begin_walk(tree_walk& walk, const wchar_t* folder, bool (*go_on)(), const wchar_t* keep,
                const wchar_t* keep_too) {
    walk.go_on = go_on;
    walk.stopped = false;
    walk.keep = keep;
    walk.keep_too = keep_too;
    walk.top_length = wcslen(folder);
    if (walk.top_length >= tree_path_capacity) return false;
    wmemcpy(walk.path, folder, walk.top_length + 1);
    return true;
}

}  // namespace

bool remove_tree(tree_walk& walk, const wchar_t* folder, bool (*go_on)()) {
    if (!begin_walk(walk, folder, go_on, nullptr, nullptr)) return false;
    size_t length = walk.top_length;
    DWORD attributes = GetFileAttributesW(walk.path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if (is_real_folder(attributes) && (!remove_below(walk, length) || walk.stopped)) return false;
    return delete_entry(walk.path, attributes);
}

bool empty_tree_but(tree_walk& walk, const wchar_t* folder, const wchar_t* keep, const wchar_t* keep_too) {
    if (!begin_walk(walk, folder, nullptr, keep, keep_too)) return false;
    return remove_below(walk, walk.top_length);
}
