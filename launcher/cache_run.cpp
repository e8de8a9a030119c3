#include "launcher/cache_run.h"

#include <wchar.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "launcher/child_launch.h"
#include "launcher/library_mode.h"
#include "launcher/run_arguments.h"
#include "launcher/run_state.h"
#include "paths/embedded_plan.h"
#include "paths/env.h"
#include "paths/exe_path.h"
#include "paths/path_spec.h"
#include "paths/run_ids.h"
#include "cache/background_check.h"
#include "cache/cache_fill.h"
#include "cache/cache_folder.h"
#include "cache/verify.h"
#include "files/file_kind.h"
#include "format/cache_plan_format.h"

namespace vastel {

namespace {

constexpr wchar_t staging_marker[] = L".new-";
constexpr wchar_t payload_id_token[] = L"{PAYLOAD_ID}";

wchar_t base_name[cache_path_capacity];
wchar_t candidate[cache_path_capacity];
wchar_t staging[cache_path_capacity];
wchar_t sibling[cache_path_capacity];
bool failed_names[cache_name_count];

// The in-use claim on the folder this process runs from, held until the
// process ends and then closed by the system.
HANDLE in_use_claim = INVALID_HANDLE_VALUE;

void name_for(int index, wchar_t* out) {
    bounded_copy(out, cache_path_capacity, base_name);
    if (index == 0) return;
    wchar_t suffix[8] = {L'~', static_cast<wchar_t>(L'0' + index), 0};
    bounded_append(out, cache_path_capacity, suffix);
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// A link or junction in a cache folder's place would lend the name some
// other folder's files; only a real folder is claimed.
bool real_folder_at(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && is_real_folder(attributes);
}

// An unfinished folder younger than this may belong to a start that has
// closed its hold to rename it; older ones were left by starts that died.
constexpr unsigned long long unfinished_age_limit = 10ull * 60 * 10000000;

bool is_old(const FILETIME& created) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    unsigned long long now_units = static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    unsigned long long created_units =
        static_cast<unsigned long long>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
    return now_units > created_units && now_units - created_units > unfinished_age_limit;
}

// The level the plan asks of a folder found in place.
verify_level planned_level() {
    const cache_plan_info& plan = embedded_cache_plan();
    return plan.full ? verify_in_full : plan.quick ? verify_search_path_by_sizes : verify_by_sizes;
}

// Claim first, then verify: a remover that comes after the claim leaves the
// folder alone, one that came before makes the claim fail.
bool claim_and_verify(const wchar_t* folder, verify_level level) {
    if (!real_folder_at(folder)) return false;
    HANDLE claim = claim_cache_folder(folder);
    if (claim == INVALID_HANDLE_VALUE) return false;
    if (!verify_cache_folder(folder, embedded_cache_plan(), level)) {
        CloseHandle(claim);
        return false;
    }
    in_use_claim = claim;
    return true;
}

constexpr size_t id_units = cache_plan_format::payload_id_units;

bool is_hex_id(const wchar_t* name) {
    for (size_t i = 0; i < id_units; ++i) {
        wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

// Whether the rest of a folder name after a cache folder's name is an
// unfinished folder's ".new-<random>", as make_staging_copy names it.
bool is_staging_suffix(const wchar_t* rest) {
    size_t marker_units = wcslen(staging_marker);
    return wcsncmp(rest, staging_marker, marker_units) == 0 && is_random_id(rest + marker_units);
}

// The rest of a folder name after its payload id: nothing, "~N" or an
// unfinished folder's suffix - the names this launcher gives.
bool is_cache_suffix(const wchar_t* rest) {
    if (rest[0] == 0) return true;
    if (rest[0] == L'~') return rest[1] >= L'1' && rest[1] <= L'9' && rest[2] == 0;
    return is_staging_suffix(rest);
}

// Whether the spec ends in a component that is {PAYLOAD_ID} alone: only then
// are the base name's siblings other payloads of the same application.
bool spec_ends_in_payload_id(const wchar_t* spec) {
    size_t spec_units = wcslen(spec);
    size_t token_units = wcslen(payload_id_token);
    if (spec_units <= token_units) return false;
    const wchar_t* tail = spec + spec_units - token_units;
    return _wcsicmp(tail, payload_id_token) == 0 && (tail[-1] == L'\\' || tail[-1] == L'/');
}

// Removes what this start may remove beside the folder it uses: the names of
// its own payload that failed, unfinished folders and, where the layout says
// so, the folders of other payloads. Each goes only if nobody has it claimed
// and it holds a cache folder's own files (remove_unused_cache_folder): a
// name alone proves nothing.
// Warm starts sweep too: a start killed while it unpacked, or an old version
// still in use when the new one was published, would otherwise stay for as
// long as no start publishes again.
void remove_stale_cache_folders() {
    for (int i = 0; i < cache_name_count; ++i) {
        if (!failed_names[i]) continue;
        name_for(i, candidate);
        remove_unused_cache_folder(candidate);
    }
    const cache_plan_info& plan = embedded_cache_plan();
    bool by_payload = spec_ends_in_payload_id(plan.spec);
    wchar_t* last = wcsrchr(base_name, L'\\');
    if (last == nullptr) return;
    const wchar_t* own_name = last + 1;
    size_t parent_units = static_cast<size_t>(last - base_name);
    bounded_copy(sibling, cache_path_capacity, base_name);
    bounded_copy(sibling + parent_units, cache_path_capacity - parent_units, L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(sibling, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return;
    size_t own_units = wcslen(own_name);
    do {
        if (!is_real_folder(found.dwFileAttributes)) continue;
        const wchar_t* name = found.cFileName;
        bool unfinished_own = wcsncmp(name, own_name, own_units) == 0 && is_staging_suffix(name + own_units) &&
                              is_old(found.ftCreationTime);
        bool other_payload = by_payload && wcslen(name) >= id_units && is_hex_id(name) &&
                             is_cache_suffix(name + id_units) && wcsncmp(name, plan.payload_id, id_units) != 0;
        if (other_payload && name[id_units] == L'.' && !is_old(found.ftCreationTime)) other_payload = false;
        if (!unfinished_own && !other_payload) continue;
        sibling[parent_units] = L'\\';
        bounded_copy(sibling + parent_units + 1, cache_path_capacity - parent_units - 1, name);
        // Unfinished folders of starts still filling them are held and stay.
        remove_unused_cache_folder(sibling);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool make_staging_copy() {
    const cache_plan_info& plan = embedded_cache_plan();
    if (!create_owner_only_parents(base_name)) return false;
    bounded_copy(staging, cache_path_capacity, base_name);
    bounded_append(staging, cache_path_capacity, staging_marker);
    bounded_append(staging, cache_path_capacity, make_random_id());
    bool made = begin_staging(staging) && fill_cache_folder(staging, plan) &&
                write_completion_record(staging, plan.payload_id);
    end_staging();
    if (!made) remove_unused_cache_folder(staging);
    return made;
}

// Publishes the staging copy under the first free name from first_free on;
// the index of the folder now in use, or -1, and *checked_whole false when
// it is another start's folder of which only the search-path folders were
// checked. A fresh folder is checked by sizes, whole: its content came from
// the payload a moment ago.
int publish(int first_free, bool* checked_whole) {
    const verify_level level = planned_level();
    *checked_whole = true;
    for (int i = first_free; i < cache_name_count; ++i) {
        name_for(i, candidate);
        if (MoveFileExW(staging, candidate, 0)) {
            staging[0] = 0;
            if (!claim_and_verify(candidate, verify_by_sizes)) return -1;
            return i;
        }
        DWORD error = GetLastError();
        // Whatever the rename said, another start may have published here
        // first; Windows refuses the rename with access denied as long as
        // that start's files are open.
        if (claim_and_verify(candidate, level)) {
            remove_unused_cache_folder(staging);
            staging[0] = 0;
            *checked_whole = level != verify_search_path_by_sizes;
            return i;
        }
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) break;
        failed_names[i] = true;
    }
    remove_unused_cache_folder(staging);
    staging[0] = 0;
    return -1;
}

int host_from(const wchar_t* folder) {
    bounded_copy(target_dir, target_dir_capacity, folder);
    const cache_plan_info& plan = embedded_cache_plan();
    const unsigned char* cursor = plan.entries;
    cache_plan_entry main;
    next_plan_entry(plan, &cursor, main);
    bounded_copy(main_library_path, main_library_path_capacity, folder);
    bounded_append(main_library_path, main_library_path_capacity, L"\\");
    bounded_append(main_library_path, main_library_path_capacity, main.name);
    publish_child_environment();
    // No parent is waiting: a start of this launcher by the application is
    // a start of its own, not a child run of this process.
    env_unset("VASTEL_ONEFILE_PARENT");
    run_arguments = child_run_arguments(&run_argument_count);
    return run_main_library();
}

}  // namespace

bool run_from_cache(int* exit_code) {
    const cache_plan_info& plan = embedded_cache_plan();
    if (!expand_path_spec(base_name, plan.spec, cache_path_capacity)) return false;
    normalize_full_path(base_name, cache_path_capacity);

    const verify_level level = planned_level();
    int used = -1;
    int first_free = -1;
    bool checked_whole = level != verify_search_path_by_sizes;
    for (int i = 0; i < cache_name_count && used < 0; ++i) {
        name_for(i, candidate);
        if (!exists(candidate)) {
            if (first_free < 0) first_free = i;
            continue;
        }
        if (claim_and_verify(candidate, level)) {
            used = i;
        } else {
            failed_names[i] = true;
        }
    }
    // Every name is taken by a folder that failed. Those nobody runs from go
    // now: a start that left them for after a publication would never
    // publish, and every later start would find the same ten.
    for (int i = 0; i < cache_name_count && used < 0 && first_free < 0; ++i) {
        name_for(i, candidate);
        if (failed_names[i] && remove_unused_cache_folder(candidate)) {
            failed_names[i] = false;
            first_free = i;
        }
    }
    if (used < 0) {
        if (first_free < 0 || !make_staging_copy()) return false;
        used = publish(first_free, &checked_whole);
        if (used < 0) return false;
    }
    name_for(used, candidate);
    // Not examined: without a thread the check has been made here, and its
    // fault, if any, dropped the record all the same.
    if (!checked_whole) check_sizes_in_background(candidate, plan);
    remove_stale_cache_folders();
    name_for(used, candidate);
    *exit_code = host_from(candidate);
    return true;
}

}  // namespace vastel
