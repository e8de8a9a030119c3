#include "cache/verify.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <winternl.h>

#include "paths/system_function.h"
#include "cache/cache_folder.h"
#include "cache/content_check.h"
#include "files/file_kind.h"
#include "files/owner_only.h"

namespace {

// The path in the Win32 form at verify_path, and with the four units before
// it the same path in the system's own form, "\??\C:\...".
constexpr wchar_t nt_prefix[] = L"\\??\\";
constexpr size_t nt_prefix_units = 4;
wchar_t path_buffer[nt_prefix_units + verify_path_capacity];
static_assert(sizeof path_buffer < 65535, "a UNICODE_STRING counts its bytes in 16 bits");
wchar_t* const verify_path = path_buffer + nt_prefix_units;
size_t folder_length;
size_t path_length;

using query_attributes_function = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES, PFILE_NETWORK_OPEN_INFORMATION);
query_attributes_function query_full_attributes;
bool query_looked_up;
bool drive_folder;

// verify_path := folder '\' name[0, name_units); false when it does not fit.
bool set_path(const wchar_t* name, size_t name_units) {
    if (folder_length + 1 + name_units >= verify_path_capacity) return false;
    verify_path[folder_length] = L'\\';
    memcpy(verify_path + folder_length + 1, name, name_units * sizeof(wchar_t));
    path_length = folder_length + 1 + name_units;
    verify_path[path_length] = 0;
    return true;
}

bool entry_has_size(const cache_plan_entry& entry) {
    if (drive_folder && query_full_attributes != nullptr) {
        // What GetFileAttributesExW asks the system, without its conversion
        // of the path first: about a tenth less per entry under Wine. Only
        // for a drive path, which the prefix alone makes an NT path; the
        // entries' names carry no trailing dot or space that Win32 would drop.
        UNICODE_STRING name;
        name.Buffer = path_buffer;
        name.Length = static_cast<USHORT>((nt_prefix_units + path_length) * sizeof(wchar_t));
        name.MaximumLength = static_cast<USHORT>(name.Length + sizeof(wchar_t));
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        FILE_NETWORK_OPEN_INFORMATION information;
        if (query_full_attributes(&object, &information) < 0) return false;
        return is_plain_file(information.FileAttributes) &&
               static_cast<uint64_t>(information.EndOfFile.QuadPart) == entry.size;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(verify_path, GetFileExInfoStandard, &data)) return false;
    uint64_t size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return is_plain_file(data.dwFileAttributes) && size == entry.size;
}

bool record_matches(const cache_plan_info& plan) {
    size_t name_units = wcslen(completion_record_name);
    if (!set_path(completion_record_name, name_units)) return false;
    HANDLE file = CreateFileW(verify_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    wchar_t record[completion_record_units + 1];
    DWORD got = 0;
    bool read = ReadFile(file, record, sizeof record, &got, nullptr) != FALSE;
    CloseHandle(file);
    size_t expected = wcslen(plan.payload_id) * sizeof(wchar_t);
    return read && got == expected && memcmp(record, plan.payload_id, expected) == 0;
}

// A folder that another account made, where the spec's place lets others
// make folders (C:\Windows\Temp for a service, C:\ProgramData), could hold
// files of the plan's sizes around a main library of its own. The launcher
// names this user as the owner of every folder it makes.
bool folder_made_by_current_user(const wchar_t* folder) {
    HANDLE handle = CreateFileW(folder, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool made = made_by_current_user(handle);
    CloseHandle(handle);
    return made;
}

bool is_own_file(const wchar_t* name) {
    return _wcsicmp(name, completion_record_name) == 0 || _wcsicmp(name, in_use_name) == 0;
}

// Units of name up to and with its last backslash: 0 at the top.
size_t folder_prefix_units(const wchar_t* name) {
    const wchar_t* last = wcsrchr(name, L'\\');
    return last == nullptr ? 0 : static_cast<size_t>(last - name) + 1;
}

// The plain files in the folder that prefix (prefix_units units, with its
// trailing backslash, or none for the top) names, counted against planned,
// the plan's entries there: every one of those was found before, so a count
// that is larger means a file the plan does not name. One listing, which
// gives long names only; the cache folder's own files are allowed at the
// top.
bool folder_holds_plan_only(const wchar_t* prefix, size_t prefix_units, uint32_t planned) {
    // The path ends in a backslash either way.
    if (!set_path(prefix, prefix_units) || path_length + 1 >= verify_path_capacity) return false;
    verify_path[path_length] = L'*';
    verify_path[path_length + 1] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(verify_path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return false;
    uint32_t files = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (prefix_units == 0 && is_own_file(found.cFileName)) continue;
        ++files;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files == planned;
}

// Every folder on the main library's DLL search path holds only what the
// plan names: its own folder, searched first for its dependencies, and the
// cache folder's top, which the launcher adds to the search path. A DLL
// planted in either would be loaded before the system's.
bool search_path_holds_plan_only(const cache_plan_info& plan, const cache_plan_entry& main) {
    size_t main_prefix = folder_prefix_units(main.name);
    uint32_t planned_top = 0;
    uint32_t planned_main = 0;
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    while (next_plan_entry(plan, &cursor, entry)) {
        size_t entry_prefix = folder_prefix_units(entry.name);
        if (entry_prefix == 0) ++planned_top;
        if (main_prefix > 0 && entry_prefix == main_prefix && _wcsnicmp(entry.name, main.name, main_prefix) == 0) {
            ++planned_main;
        }
    }
    if (!folder_holds_plan_only(L"", 0, planned_top)) return false;
    return main_prefix == 0 || folder_holds_plan_only(main.name, main_prefix, planned_main);
}

}  // namespace

bool verify_cache_folder(const wchar_t* folder, const cache_plan_info& plan, bool full) {
    full = full && plan.full;
    folder_length = wcslen(folder);
    if (folder_length + 1 >= verify_path_capacity) return false;
    memcpy(verify_path, folder, folder_length * sizeof(wchar_t));
    memcpy(path_buffer, nt_prefix, nt_prefix_units * sizeof(wchar_t));
    wchar_t letter = folder[0] | 0x20;
    drive_folder = letter >= L'a' && letter <= L'z' && folder[1] == L':' && folder[2] == L'\\';
    if (!query_looked_up) {
        query_looked_up = true;
        query_full_attributes =
            function_in<query_attributes_function>(GetModuleHandleW(L"ntdll.dll"), "NtQueryFullAttributesFile");
    }
    if (!folder_made_by_current_user(folder) || !record_matches(plan)) return false;
    const unsigned char* cursor = plan.entries;
    cache_plan_entry main = {};
    if (full) {
        if (!next_plan_entry(plan, &cursor, main)) return false;
        return contents_match_plan(folder, plan, verify_path_capacity) && search_path_holds_plan_only(plan, main);
    }
    cache_plan_entry entry;
    uint32_t seen = 0;
    while (next_plan_entry(plan, &cursor, entry)) {
        if (seen++ == 0) main = entry;
        if (!set_path(entry.name, entry.name_units)) return false;
        if (!entry_has_size(entry)) return false;
    }
    return seen == plan.entry_count && seen > 0 && search_path_holds_plan_only(plan, main);
}
