#include "cache/background_check.h"

#include <windows.h>

#include "cache/cache_folder.h"
#include "cache/size_query.h"
#include "cache/verify.h"

namespace vastel {

namespace {

// The thread's own, apart from verification's: the main thread may verify
// another folder meanwhile.
size_query_space space;
wchar_t record_path[cache_path_capacity];
const cache_plan_info* checked_plan;
HANDLE thread;
bool whole;

DWORD WINAPI check_rest(void*) {
    const cache_plan_info& plan = *checked_plan;
    const unsigned char* cursor = plan.entries;
    cache_plan_entry main;
    whole = next_plan_entry(plan, &cursor, main);
    cache_plan_entry entry;
    while (whole && next_plan_entry(plan, &cursor, entry)) {
        if (!on_dll_search_path(entry, main) && !entry_has_size(space, entry)) whole = false;
    }
    if (!whole) {
        space.buffer[nt_prefix_units + space.folder_units] = 0;
        // Not examined: a record that cannot be deleted now leaves the
        // folder to the next start's own check, which finds the same fault.
        drop_completion_record(query_path(space), record_path);
    }
    return 0;
}

}  // namespace

bool check_sizes_in_background(const wchar_t* folder, const cache_plan_info& plan) {
    if (thread != nullptr) {
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(thread);
        thread = nullptr;
    }
    if (!begin_size_queries(space, folder)) return false;
    checked_plan = &plan;
    // A small reservation: the check needs little stack.
    thread = CreateThread(nullptr, 64 * 1024, check_rest, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) return true;
    check_rest(nullptr);
    return false;
}

bool wait_for_background_check() {
    if (thread != nullptr) WaitForSingleObject(thread, INFINITE);
    return whole;
}

}  // namespace vastel
