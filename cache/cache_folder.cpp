#include "cache/cache_folder.h"

#include <wchar.h>

#include "console/bounded_copy.h"
#include "files/file_kind.h"
#include "files/owner_only.h"
#include "files/remove_tree.h"

namespace vastel {

namespace {

wchar_t parent_path[cache_path_capacity];
wchar_t file_path[cache_path_capacity];
wchar_t record_path[cache_path_capacity];
tree_walk removal_walk;
HANDLE staging_hold = INVALID_HANDLE_VALUE;

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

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
    if (!join(file_path, staging, in_use_name)) return false;
    if (!CreateDirectoryW(staging, owner_only_attributes())) return false;
    // The in-use file is what makes the folder known for ours, to this
    // start's removal of it as to a later start's sweep: it comes first.
    staging_hold = CreateFileW(file_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (staging_hold != INVALID_HANDLE_VALUE) return true;
    // Without it no removal would take the folder; it is empty and this
    // start's own, just made.
    RemoveDirectoryW(staging);
    return false;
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

bool drop_completion_record(const wchar_t* folder, wchar_t* path) {
    if (!join(path, folder, completion_record_name)) return false;
    return DeleteFileW(path) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

HANDLE claim_cache_folder(const wchar_t* folder) {
    if (!join(file_path, folder, in_use_name)) return INVALID_HANDLE_VALUE;
    return CreateFileW(file_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool remove_unused_cache_folder(const wchar_t* folder) {
    if (!join(file_path, folder, in_use_name) || !join(record_path, folder, completion_record_name)) return false;
    // The folder itself, held without delete sharing while it is emptied, so
    // that its name cannot be given to a link or junction after the check;
    // the link itself is opened, should the folder be one.
    HANDLE self = CreateFileW(folder, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (self == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO basic;
    // Only a real folder this user made is emptied: in a folder another
    // account made (where the spec's place lets others make folders) that
    // account could swap a folder below for a junction to this user's files
    // while the walk goes. Under Wine a Linux link in the folder's place
    // opens as the folder it leads to, plain attributes and all; only its
    // name tells.
    // And only a folder that holds one of a cache folder's own files: a name
    // alone says nothing about who made a folder. A spec may name one that
    // was there before ({TEMP} itself, {HOME}\Documents) or one whose
    // "<name>.new-..." siblings are a user's; the payload id's folder may sit
    // in one that others use too, where 32 hex digits are no proof either.
    bool removable = GetFileInformationByHandleEx(self, FileBasicInfo, &basic, sizeof basic) &&
                     is_real_folder(basic.FileAttributes) && opened_in_place(removal_walk, folder, self) &&
                     made_by_current_user(self) && (exists(file_path) || exists(record_path));
    bool emptied = false;
    if (removable) {
        // OPEN_ALWAYS: a folder whose in-use file is already gone (a removal
        // that stopped half-way) gets a fresh one, held the same way. It is
        // marked for deletion only once its name shows it is no link to a
        // file elsewhere, which Wine would delete instead.
        HANDLE hold = CreateFileW(file_path, GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        FILE_DISPOSITION_INFO disposition = {TRUE};
        if (hold != INVALID_HANDLE_VALUE &&
            (!opened_in_place(removal_walk, file_path, hold) ||
             !SetFileInformationByHandle(hold, FileDispositionInfo, &disposition, sizeof disposition))) {
            CloseHandle(hold);
            hold = INVALID_HANDLE_VALUE;
        }
        if (hold != INVALID_HANDLE_VALUE) {
            // The record goes last, by the walk's rules as well: a removal
            // that stops before the end leaves a folder still known for a
            // cache folder, which a later one finishes.
            emptied = empty_tree_but(removal_walk, folder, in_use_name, completion_record_name) &&
                      empty_tree_but(removal_walk, folder, in_use_name);
            CloseHandle(hold);
            // A folder without a completion record (a staging copy) would
            // now hold neither file and never be taken again: it gets its
            // in-use file back. No start can use it, as it fails
            // verification without a record.
            if (!emptied && !exists(record_path)) {
                HANDLE again = CreateFileW(file_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
            }
        }
    }
    // Closed before the folder's own removal, which opens it for deletion.
    CloseHandle(self);
    return emptied && remove_tree(removal_walk, folder, nullptr);
}

}  // namespace vastel
