#include "cache/verify.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "cache/cache_folder.h"
#include "cache/content_check.h"
#include "files/owner_only.h"

namespace {

size_query_space space;

bool record_matches(const cache_plan_info& plan) {
    if (!set_query_path(space, completion_record_name, wcslen(completion_record_name))) return false;
    // Delete sharing: an instance whose check of the rest finds a fault
    // drops the record (cache/background_check.h), and must not be refused
    // because this start is reading it.
    HANDLE file = CreateFileW(query_path(space), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
    if (!set_query_path(space, prefix, prefix_units) || space.path_units + 1 >= verify_path_capacity) return false;
    wchar_t* pattern = query_path(space);
    pattern[space.path_units] = L'*';
    pattern[space.path_units + 1] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search =
        FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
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
// planted in either would be loaded before the system's. With sizes, each
// entry is checked on the way, those of those folders alone at the
// search-path level.
bool entries_pass(const cache_plan_info& plan, verify_level level) {
    const unsigned char* cursor = plan.entries;
    cache_plan_entry main;
    if (!next_plan_entry(plan, &cursor, main)) return false;
    size_t main_prefix = folder_prefix_units(main.name);
    bool by_sizes = level != verify_in_full;
    uint32_t planned_top = 0;
    uint32_t planned_main = 0;
    uint32_t seen = 0;
    cursor = plan.entries;
    cache_plan_entry entry;
    while (next_plan_entry(plan, &cursor, entry)) {
        ++seen;
        size_t entry_prefix = folder_prefix_units(entry.name);
        bool top = entry_prefix == 0;
        bool beside_main = main_prefix > 0 && entry_prefix == main_prefix &&
                           _wcsnicmp(entry.name, main.name, main_prefix) == 0;
        planned_top += top;
        planned_main += beside_main;
        bool checked_here = level == verify_by_sizes || (level == verify_search_path_by_sizes && (top || beside_main));
        if (by_sizes && checked_here && !entry_has_size(space, entry)) return false;
    }
    if (seen != plan.entry_count) return false;
    if (!folder_holds_plan_only(L"", 0, planned_top)) return false;
    return main_prefix == 0 || folder_holds_plan_only(main.name, main_prefix, planned_main);
}

}  // namespace

bool on_dll_search_path(const cache_plan_entry& entry, const cache_plan_entry& main) {
    size_t entry_prefix = folder_prefix_units(entry.name);
    size_t main_prefix = folder_prefix_units(main.name);
    return entry_prefix == 0 ||
           (entry_prefix == main_prefix && _wcsnicmp(entry.name, main.name, main_prefix) == 0);
}

bool verify_cache_folder(const wchar_t* folder, const cache_plan_info& plan, verify_level level) {
    if (level == verify_in_full && !plan.full) level = verify_by_sizes;
    if (!begin_size_queries(space, folder)) return false;
    if (!folder_made_by_current_user(folder) || !record_matches(plan)) return false;
    // Full verification's reads find every entry; the listings follow them,
    // as they follow the size queries, so that a count that matches means
    // that nothing unplanned is there.
    if (level == verify_in_full && !contents_match_plan(folder, plan, verify_path_capacity)) return false;
    return entries_pass(plan, level);
}
