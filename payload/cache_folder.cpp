#include "payload/cache_folder.h"

#include <wchar.h>

#include "console/bounded_copy.h"
#include "payload/owner_only.h"
#include "resources/cache_plan_format.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the cache folder's names are UTF-16");

const wchar_t completion_record_name[] = L".onefile_complete";
const wchar_t in_use_name[] = L".onefile_in_use";

namespace {

static_assert(sizeof completion_record_name == sizeof cache_plan_format::completion_record_name &&
                  sizeof in_use_name == sizeof cache_plan_format::in_use_name,
              "the launcher and the packer keep the same names free");

wchar_t parent_path[cache_path_capacity];
wchar_t file_path[cache_path_capacity];
wchar_t removal_path[cache_path_capacity];
HANDLE staging_hold = INVALID_HANDLE_VALUE;

bool is_directory(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Index of the last backslash of path[0, length) after its first three
// units ("C:\", "\\s"), or 0.
size_t last_separator(const wchar_t* path, size_t length) {
    for (size_t i = length; i > 3; --i) {
        if (path[i - 1] == L'\\') return i - 1;
    }
    return 0;
}

// file_path := folder '\' name; false when it does not fit.
bool join(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
    size_t folder_units = wcslen(folder);
    size_t name_units = wcslen(name);
    if (folder_units + 1 + name_units >= cache_path_capacity) return false;
    wmemcpy(out, folder, folder_units);
    out[folder_units] = L'\\';
    wmemcpy(out + folder_units + 1, name, name_units + 1);
    return true;
}

bool is_dot_name(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool delete_plain_file(const wchar_t* path, DWORD attributes) {
    if (DeleteFileW(path)) return true;
    // A read-only file refuses deletion until the attribute is gone.
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
    return SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL) && DeleteFileW(path);
}

// Empties removal_path (root_length units) of everything but the in-use file
// at its top, depth first without recursion: a folder is entered when met,
// listed again once its subfolders are gone, and removed when a listing
// finds nothing more to enter. A reparse point is removed as the link it is,
// never entered. The first thing that cannot be removed ends the walk, so an
// undeletable file is never met twice.
bool empty_folder(size_t root_length) {
    size_t length = root_length;
    for (;;) {
        if (length + 2 >= cache_path_capacity) return false;
        removal_path[length] = L'\\';
        removal_path[length + 1] = L'*';
        removal_path[length + 2] = 0;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(removal_path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
        removal_path[length] = 0;
        if (search == INVALID_HANDLE_VALUE) return false;
        bool entered = false;
        bool failed = false;
        do {
            if (is_dot_name(found.cFileName)) continue;
            if (length == root_length && _wcsicmp(found.cFileName, in_use_name) == 0) continue;
            size_t name_units = wcslen(found.cFileName);
            if (length + 1 + name_units >= cache_path_capacity) {
                failed = true;
                break;
            }
            removal_path[length] = L'\\';
            wmemcpy(removal_path + length + 1, found.cFileName, name_units + 1);
            DWORD attributes = found.dwFileAttributes;
            bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                length += 1 + name_units;
                entered = true;
                break;
            }
            bool removed = directory ? RemoveDirectoryW(removal_path) != FALSE : delete_plain_file(removal_path, attributes);
            removal_path[length] = 0;
            if (!removed) {
                failed = true;
                break;
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
        if (failed) return false;
        if (entered) continue;
        if (length == root_length) return true;
        if (!RemoveDirectoryW(removal_path)) return false;
        while (removal_path[length] != L'\\') --length;
        removal_path[length] = 0;
    }
}

}  // namespace

bool create_owner_only_parents(const wchar_t* path) {
    bounded_copy(parent_path, cache_path_capacity, path);
    size_t parent_end = last_separator(parent_path, wcslen(parent_path));
    if (parent_end == 0) return false;
    parent_path[parent_end] = 0;
    size_t end = parent_end;
    // Climbs while a level is missing; each cut was a backslash.
    while (!is_directory(parent_path)) {
        size_t up = last_separator(parent_path, end);
        if (up == 0) break;
        parent_path[up] = 0;
        end = up;
    }
    while (end < parent_end) {
        parent_path[end] = L'\\';
        end = wcslen(parent_path);
        if (!CreateDirectoryW(parent_path, owner_only_attributes())) {
            DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS) return false;
        }
    }
    return is_directory(parent_path);
}

bool begin_staging(const wchar_t* staging) {
    if (!CreateDirectoryW(staging, owner_only_attributes())) return false;
    if (!join(file_path, staging, in_use_name)) return false;
    staging_hold = CreateFileW(file_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return staging_hold != INVALID_HANDLE_VALUE;
}

bool write_completion_record(const wchar_t* staging, const wchar_t* payload_id) {
    if (!join(file_path, staging, completion_record_name)) return false;
    HANDLE file = CreateFileW(file_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD bytes = static_cast<DWORD>(completion_record_units * sizeof(wchar_t));
    DWORD written = 0;
    bool ok = WriteFile(file, payload_id, bytes, &written, nullptr) && written == bytes;
    // Not examined: a close that fails after a whole write loses nothing
    // that verification would not notice.
    CloseHandle(file);
    return ok;
}

void end_staging() {
    if (staging_hold != INVALID_HANDLE_VALUE) CloseHandle(staging_hold);
    staging_hold = INVALID_HANDLE_VALUE;
}

HANDLE claim_cache_folder(const wchar_t* folder) {
    if (!join(file_path, folder, in_use_name)) return INVALID_HANDLE_VALUE;
    return CreateFileW(file_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool remove_unused_cache_folder(const wchar_t* folder) {
    // A link or junction in the folder's place is never entered.
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    if (!join(file_path, folder, in_use_name)) return false;
    // OPEN_ALWAYS: a folder whose in-use file is already gone (a removal
    // that stopped half-way) gets a fresh one, held the same way.
    HANDLE hold = CreateFileW(file_path, GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hold == INVALID_HANDLE_VALUE) return false;
    bounded_copy(removal_path, cache_path_capacity, folder);
    bool emptied = empty_folder(wcslen(folder));
    CloseHandle(hold);
    return emptied && RemoveDirectoryW(folder) != FALSE;
}
