#include "files/remove_tree.h"

#include <wchar.h>

#include "files/file_kind.h"

namespace vastel {

namespace {

// Every open shares everything: the walk must not be what keeps another
// process from its own open, nor from deleting what the walk deletes too.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

bool same_text(const wchar_t* a, const wchar_t* b, size_t units) {
    return units == 0 || CompareStringOrdinal(a, static_cast<int>(units), b, static_cast<int>(units), TRUE) == CSTR_EQUAL;
}

// walk.top_name := the name of the folder walk.path[0, top_length) as the
// system would give it for a handle on the folder itself: its parent's name
// (a link above the tree is the caller's business and is followed), '\' and
// the folder's last component. The folder's own handle must then name the
// same place, which it does not when the folder is a link itself.
bool read_top_name(tree_walk& walk) {
    size_t cut = walk.top_length;
    while (cut > 0 && walk.path[cut - 1] != L'\\') --cut;
    if (cut == 0) return false;
    // The parent's text keeps its backslash, so that a drive's root reads
    // "C:\", not the drive's current folder.
    wchar_t first_of_name = walk.path[cut];
    walk.path[cut] = 0;
    HANDLE parent = CreateFileW(walk.path, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    walk.path[cut] = first_of_name;
    if (parent == INVALID_HANDLE_VALUE) return false;
    size_t length = 0;
    bool named = read_object_name(parent, walk.top_name, &length);
    CloseHandle(parent);
    if (!named) return false;
    if (length > 0 && walk.top_name[length - 1] == L'\\') --length;
    size_t name_units = walk.top_length - cut;
    if (length + 1 + name_units > object_name_capacity) return false;
    walk.top_name[length] = L'\\';
    wmemcpy(walk.top_name + length + 1, walk.path + cut, name_units);
    walk.top_name_length = length + 1 + name_units;
    return true;
}

// Whether handle, opened on walk.path[0, length), lies where the walk
// believes: its name is the folder's name followed by the entry's path below
// the folder.
bool lies_in_tree(tree_walk& walk, HANDLE handle, size_t length) {
    size_t seen = 0;
    if (!read_object_name(handle, walk.seen_name, &seen)) return false;
    size_t below = length - walk.top_length;
    return seen == walk.top_name_length + below && same_text(walk.seen_name, walk.top_name, walk.top_name_length) &&
           same_text(walk.seen_name + walk.top_name_length, walk.path + walk.top_length, below);
}

// The entry walk.path[0, length) opened as itself, or INVALID_HANDLE_VALUE
// when it cannot be opened or lies outside the tree.
HANDLE open_in_tree(tree_walk& walk, size_t length, DWORD access) {
    HANDLE entry = CreateFileW(walk.path, access, share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return entry;
    if (!lies_in_tree(walk, entry, length)) {
        CloseHandle(entry);
        return INVALID_HANDLE_VALUE;
    }
    return entry;
}

// A folder is checked before it is listed, on a handle of attributes alone:
// under Wine an open handle with delete access on a folder makes
// FindFirstFileExW fail with a sharing violation. What the listing names is
// checked again, one entry at a time.
bool may_enter(tree_walk& walk, size_t length) {
    HANDLE folder = open_in_tree(walk, length, FILE_READ_ATTRIBUTES);
    if (folder == INVALID_HANDLE_VALUE) return false;
    CloseHandle(folder);
    return true;
}

// Read-only makes a delete fail. A file with other names keeps it: the
// attribute belongs to the file, not to this name.
bool clear_read_only(HANDLE entry) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(entry, &information)) return false;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && information.nNumberOfLinks > 1) return false;
    // Times of zero leave the file's times as they are.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = information.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Deletes the entry through the handle that was checked, so that nothing
// put in its place meanwhile is reached. The attribute is cleared only where
// the listing showed it, since a change of attributes costs as much as the
// deletion itself; a link keeps its attributes.
bool delete_entry(tree_walk& walk, size_t length, DWORD attributes) {
    bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    DWORD access = DELETE | FILE_READ_ATTRIBUTES | (read_only ? FILE_WRITE_ATTRIBUTES : 0);
    HANDLE entry = open_in_tree(walk, length, access);
    if (entry == INVALID_HANDLE_VALUE) return false;
    bool deleted = !read_only || clear_read_only(entry);
    if (deleted) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        deleted = SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    }
    CloseHandle(entry);
    return deleted;
}

bool remove_below(tree_walk& walk, size_t length);

// Removes the entry walk.path[0, length) with what lies below it.
bool remove_entry(tree_walk& walk, size_t length, DWORD attributes) {
    if (is_real_folder(attributes)) {
        if (!may_enter(walk, length)) return false;
        if (!remove_below(walk, length) || walk.stopped) return false;
    }
    return delete_entry(walk, length, attributes);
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
        if (!remove_entry(walk, entry_end, attributes)) all_gone = false;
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
    DWORD attributes = GetFileAttributesW(walk.path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return read_top_name(walk) && remove_entry(walk, walk.top_length, attributes);
}

bool opened_in_place(tree_walk& walk, const wchar_t* folder, HANDLE handle) {
    return begin_walk(walk, folder, nullptr, nullptr, nullptr) && read_top_name(walk) &&
           lies_in_tree(walk, handle, walk.top_length);
}

bool empty_tree_but(tree_walk& walk, const wchar_t* folder, const wchar_t* keep, const wchar_t* keep_too) {
    if (!begin_walk(walk, folder, nullptr, keep, keep_too)) return false;
    return read_top_name(walk) && may_enter(walk, walk.top_length) && remove_below(walk, walk.top_length);
}

}  // namespace vastel
