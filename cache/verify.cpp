#include "cache/verify.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "cache/cache_folder.h"
#include "cache/content_check.h"
#include "cache/size_check.h"
#include "cache/size_query.h"
#include "files/owner_only.h"

namespace vastel {

namespace {

size_query_space space;
// A listing's entries, a piece at a time.
alignas(8) unsigned char listing[64 * 1024];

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

// The folder itself, opened to be listed and to have its owner read. The
// link itself is opened, should the folder be one, and then fails the
// owner check or the listing.
HANDLE open_folder(const wchar_t* path) {
    return CreateFileW(path, FILE_LIST_DIRECTORY | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool names_match(const wchar_t* name, size_t units, const wchar_t* own) {
    return units == wcslen(own) && _wcsnicmp(name, own, units) == 0;
}

// name (units units, no zero) is one of the cache folder's own files.
bool is_own_file(const wchar_t* name, size_t units) {
    return names_match(name, units, completion_record_name) || names_match(name, units, in_use_name);
}

// Units of name up to and with its last backslash: 0 at the top.
size_t folder_prefix_units(const wchar_t* name) {
    const wchar_t* last = wcsrchr(name, L'\\');
    return last == nullptr ? 0 : static_cast<size_t>(last - name) + 1;
}

// The plain files in folder (an open handle), counted against planned, the
// plan's entries there: every one of those was found before, so a count
// that is larger means a file the plan does not name. One listing, on the
// handle that was checked, which gives long names only; the cache folder's
// own files are allowed at its top.
bool folder_holds_plan_only(HANDLE folder, bool top, uint32_t planned) {
    uint32_t files = 0;
    FILE_INFO_BY_HANDLE_CLASS piece = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, piece, listing, sizeof listing)) {
        piece = FileFullDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* found = reinterpret_cast<const FILE_FULL_DIR_INFO*>(listing + at);
            bool own = top && is_own_file(found->FileName, found->FileNameLength / sizeof(wchar_t));
            if (!(found->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !own) ++files;
            if (found->NextEntryOffset == 0) break;
            at += found->NextEntryOffset;
        }
    }
    DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES && files == planned;
}

// The folder of the main library below the top: prefix (prefix_units units,
// with its trailing backslash) opened and listed.
bool main_folder_holds_plan_only(const wchar_t* prefix, size_t prefix_units, uint32_t planned) {
    if (!set_query_path(space, prefix, prefix_units - 1)) return false;
    HANDLE folder = open_folder(query_path(space));
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool only = folder_holds_plan_only(folder, false, planned);
    CloseHandle(folder);
    return only;
}

// Whether entry, whose name's folder part is entry_prefix units, lies in the
// main library's own folder below the top (main_prefix units of main's
// name, 0 when main is at the top).
bool beside_main_library(const cache_plan_entry& entry, size_t entry_prefix, const cache_plan_entry& main,
                         size_t main_prefix) {
    return main_prefix > 0 && entry_prefix == main_prefix && _wcsnicmp(entry.name, main.name, main_prefix) == 0;
}

// The plan's entries counted: in all, at the top and beside the main
// library (main_prefix units of its name, 0 when it is at the top).
struct plan_counts {
    uint32_t all, top, beside_main;
};

plan_counts count_entries(const cache_plan_info& plan, const cache_plan_entry& main, size_t main_prefix) {
    plan_counts counts = {0, 0, 0};
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    while (next_plan_entry(plan, &cursor, entry)) {
        ++counts.all;
        size_t entry_prefix = folder_prefix_units(entry.name);
        counts.top += entry_prefix == 0;
        counts.beside_main += beside_main_library(entry, entry_prefix, main, main_prefix);
    }
    return counts;
}

}  // namespace

bool on_dll_search_path(const cache_plan_entry& entry, const cache_plan_entry& main) {
    size_t entry_prefix = folder_prefix_units(entry.name);
    return entry_prefix == 0 || beside_main_library(entry, entry_prefix, main, folder_prefix_units(main.name));
}

bool verify_cache_folder(const wchar_t* folder, const cache_plan_info& plan, verify_level level) {
    if (level == verify_in_full && !plan.full) level = verify_by_sizes;
    if (!begin_size_queries(space, folder)) return false;
    const unsigned char* cursor = plan.entries;
    cache_plan_entry main;
    if (!next_plan_entry(plan, &cursor, main)) return false;
    size_t main_prefix = folder_prefix_units(main.name);
    plan_counts counts = count_entries(plan, main, main_prefix);
    if (counts.all != plan.entry_count) return false;
    // The size queries' threads start first: under Wine a thread makes its
    // first query a millisecond or two after its creation, and the owner's
    // and the record's checks fill part of that wait.
    bool by_sizes = level != verify_in_full;
    bool search_path_only = level == verify_search_path_by_sizes;
    if (by_sizes) {
        uint32_t checked = search_path_only ? counts.top + counts.beside_main : counts.all;
        start_size_check(folder, plan, search_path_only, checked);
    }
    HANDLE top = open_folder(folder);
    // A folder that another account made, where the spec's place lets others
    // make folders (C:\Windows\Temp for a service, C:\ProgramData), could
    // hold files of the plan's sizes around a main library of its own. The
    // launcher names this user as the owner of every folder it makes.
    bool passes = top != INVALID_HANDLE_VALUE && made_by_current_user(top) && record_matches(plan) &&
                  (by_sizes || contents_match_plan(folder, plan, verify_path_capacity));
    if (by_sizes) passes = finish_size_check(!passes) && passes;
    // Every folder on the main library's DLL search path holds only what the
    // plan names: its own folder, searched first for its dependencies, and
    // the cache folder's top, which the launcher adds to the search path. A
    // DLL planted in either would be loaded before the system's. The
    // listings follow the checks that found every entry, so that a count
    // that matches means that nothing unplanned is there.
    passes = passes && folder_holds_plan_only(top, true, counts.top) &&
             (main_prefix == 0 || main_folder_holds_plan_only(main.name, main_prefix, counts.beside_main));
    if (top != INVALID_HANDLE_VALUE) CloseHandle(top);
    return passes;
}

}  // namespace vastel
