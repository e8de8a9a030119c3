#include "cache/size_check.h"

#include <windows.h>

#include "cache/size_query.h"
#include "cache/verify.h"
#include "unpack/extract.h"

namespace vastel {

unsigned size_check_threads_forced;

namespace {

// Taken a few at a time under the lock: one query costs far more than the
// lock and the walk over a few entries together.
constexpr uint32_t chunk_entries = 16;

size_query_space spaces[size_check_threads_max];
HANDLE helpers[size_check_threads_max - 1];
unsigned helper_count;

// Shared, under chunk_lock: where the next chunk begins.
SRWLOCK chunk_lock = SRWLOCK_INIT;
const unsigned char* chunk_cursor;

const cache_plan_info* checked_plan;
cache_plan_entry main_entry;
bool search_path_alone;
// Set at the first entry that fails; every thread stops then.
volatile LONG check_failed;

bool has_failed() { return InterlockedCompareExchange(&check_failed, 0, 0) != 0; }

// The next chunk_entries entries (fewer at the plan's end): the first at
// *first, their count returned, 0 once the plan is done or a check failed.
uint32_t take_chunk(const unsigned char** first) {
    AcquireSRWLockExclusive(&chunk_lock);
    *first = chunk_cursor;
    uint32_t taken = 0;
    cache_plan_entry entry;
    while (taken < chunk_entries && !has_failed() && next_plan_entry(*checked_plan, &chunk_cursor, entry)) ++taken;
    ReleaseSRWLockExclusive(&chunk_lock);
    return taken;
}

void check_chunks(size_query_space& space) {
    const unsigned char* cursor = nullptr;
    uint32_t count;
    while ((count = take_chunk(&cursor)) > 0) {
        cache_plan_entry entry;
        for (uint32_t i = 0; i < count && next_plan_entry(*checked_plan, &cursor, entry); ++i) {
            if (search_path_alone && !on_dll_search_path(entry, main_entry)) continue;
            if (has_failed()) return;
            if (!entry_has_size(space, entry)) {
                InterlockedExchange(&check_failed, 1);
                return;
            }
        }
    }
}

DWORD WINAPI helper_checks(void* space) {
    check_chunks(*static_cast<size_query_space*>(space));
    return 0;
}

unsigned threads_for(uint32_t checked) {
    unsigned threads = size_check_threads_forced;
    if (threads == 0) {
        if (checked < size_check_threads_from) return 1;
        threads = processors_to_run_on();
    }
    if (threads < 1) threads = 1;
    return threads > size_check_threads_max ? size_check_threads_max : threads;
}

}  // namespace

void start_size_check(const wchar_t* folder, const cache_plan_info& plan, bool search_path_only, uint32_t checked) {
    checked_plan = &plan;
    chunk_cursor = plan.entries;
    search_path_alone = search_path_only;
    check_failed = 0;
    helper_count = 0;
    const unsigned char* cursor = plan.entries;
    if (search_path_only && !next_plan_entry(plan, &cursor, main_entry)) check_failed = 1;
    unsigned threads = threads_for(checked);
    for (unsigned i = 0; i < threads; ++i) {
        if (!begin_size_queries(spaces[i], folder)) check_failed = 1;
    }
    for (unsigned i = 1; i < threads && !check_failed; ++i) {
        // A small reservation: a query needs little stack. A thread that
        // cannot be had leaves its share to the others.
        HANDLE helper = CreateThread(nullptr, 64 * 1024, helper_checks, &spaces[i], STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
        if (helper != nullptr) helpers[helper_count++] = helper;
    }
}

bool finish_size_check(bool give_up) {
    if (give_up) InterlockedExchange(&check_failed, 1);
    check_chunks(spaces[0]);
    if (helper_count > 0) WaitForMultipleObjects(helper_count, helpers, TRUE, INFINITE);
    for (unsigned i = 0; i < helper_count; ++i) CloseHandle(helpers[i]);
    helper_count = 0;
    return !has_failed();
}

}  // namespace vastel
