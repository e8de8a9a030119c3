#include "cache/content_check.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "files/file_kind.h"
#include "format/cache_plan_format.h"

// zstd's own copy of xxHash, which the launcher links for the frames'
// checksums already; its names carry zstd's prefix.
#define XXH_STATIC_LINKING_ONLY
#include <common/xxhash.h>

namespace vastel {

bool content_check_on_one_thread;

static_assert(cache_plan_format::digest_size == sizeof(XXH64_hash_t), "a digest is one XXH64");

namespace {

constexpr size_t path_units = 4096;

// Each worker's own: its read buffer, aligned for the largest unit a read is
// split into by the file system, its path and its hash.
struct worker_space {
    alignas(4096) unsigned char piece[content_read_piece_size];
    wchar_t path[path_units];
    XXH64_state_t hash;
};
worker_space workers[content_worker_count];

// Shared, under entry_lock: the next entry to hand out and how many were.
SRWLOCK entry_lock = SRWLOCK_INIT;
const cache_plan_info* checked_plan;
const unsigned char* entry_cursor;
uint32_t entries_taken;

const wchar_t* checked_folder;
size_t folder_units;
size_t checked_capacity;
// Set at the first entry that fails; both workers stop taking entries then.
volatile LONG check_failed;

void fail_check() { InterlockedExchange(&check_failed, 1); }

bool has_failed() { return InterlockedCompareExchange(&check_failed, 0, 0) != 0; }

bool take_entry(cache_plan_entry& entry) {
    AcquireSRWLockExclusive(&entry_lock);
    bool taken = !has_failed() && next_plan_entry(*checked_plan, &entry_cursor, entry);
    if (taken) ++entries_taken;
    ReleaseSRWLockExclusive(&entry_lock);
    return taken;
}

// Reads and hashes the entry's file; false when it is no plain file, cannot
// be read, or holds other than the entry's size and digest.
bool entry_matches(worker_space& space, const cache_plan_entry& entry) {
    if (folder_units + 1 + entry.name_units >= checked_capacity) return false;
    memcpy(space.path, checked_folder, folder_units * sizeof(wchar_t));
    space.path[folder_units] = L'\\';
    memcpy(space.path + folder_units + 1, entry.name, entry.name_units * sizeof(wchar_t));
    space.path[folder_units + 1 + entry.name_units] = 0;
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is looked at itself, and fails
    // below, instead of lending the folder some other file's content.
    HANDLE file = CreateFileW(space.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The basic information, not GetFileInformationByHandle: that one also
    // asks for the volume's serial number, which costs Wine a trip to its
    // server per file.
    FILE_BASIC_INFO basic;
    bool ok = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
              is_plain_file(basic.FileAttributes);
    XXH64_reset(&space.hash, cache_plan_format::xxh64_seed);
    uint64_t total = 0;
    while (ok && !has_failed()) {
        DWORD got = 0;
        if (!ReadFile(file, space.piece, content_read_piece_size, &got, nullptr)) {
            ok = false;
            break;
        }
        total += got;
        if (total > entry.size) {
            ok = false;
            break;
        }
        XXH64_update(&space.hash, space.piece, got);
        // A disk file's read comes back short only at its end.
        if (got < content_read_piece_size) break;
    }
    CloseHandle(file);
    if (!ok || has_failed() || total != entry.size) return false;
    uint64_t expected = 0;
    for (int i = 7; i >= 0; --i) expected = expected << 8 | entry.digest[i];
    return XXH64_digest(&space.hash) == expected;
}

void check_entries(worker_space& space) {
    cache_plan_entry entry;
    while (take_entry(entry)) {
        if (!entry_matches(space, entry)) fail_check();
    }
}

DWORD WINAPI second_worker(void*) {
    check_entries(workers[1]);
    return 0;
}

}  // namespace

bool contents_match_plan(const wchar_t* folder, const cache_plan_info& plan, size_t path_capacity) {
    if (!plan.full) return false;
    checked_plan = &plan;
    entry_cursor = plan.entries;
    entries_taken = 0;
    checked_folder = folder;
    folder_units = wcslen(folder);
    checked_capacity = path_capacity < path_units ? path_capacity : path_units;
    check_failed = 0;
    HANDLE second = nullptr;
    if (!content_check_on_one_thread) {
        // A small reservation: a worker needs little stack.
        second = CreateThread(nullptr, 64 * 1024, second_worker, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    check_entries(workers[0]);
    if (second != nullptr) {
        WaitForSingleObject(second, INFINITE);
        CloseHandle(second);
    }
    return !has_failed() && entries_taken == plan.entry_count;
}

}  // namespace vastel
