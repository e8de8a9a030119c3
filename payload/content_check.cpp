#include "payload/content_check.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "payload/content_hash.h"

bool content_check_on_one_thread;

namespace {

constexpr size_t path_units = 4096;

struct piece {
    DWORD bytes;
    bool starts_entry;
    bool ends_entry;
    const unsigned char* digest;  // the entry's, at its last piece
};

// Aligned for the largest unit a read is split into by the file system.
alignas(4096) unsigned char piece_data[content_piece_count][content_piece_size];
piece pieces[content_piece_count];

// The ring between reader and hasher: pieces [read_at, read_at + filled) are
// waiting to be hashed, the others are the reader's to fill.
SRWLOCK ring_lock = SRWLOCK_INIT;
CONDITION_VARIABLE piece_filled = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE piece_freed = CONDITION_VARIABLE_INIT;
int filled;
int read_at;
int write_at;
bool reading_done;
bool hasher_running;

// Set by the hasher at the first entry that fails; the reader then stops.
volatile LONG hash_failed;
content_hash_engine engine;
content_hash_run run;
bool run_open;

wchar_t path[path_units];

void fail_hash() { InterlockedExchange(&hash_failed, 1); }

bool has_failed() { return InterlockedCompareExchange(&hash_failed, 0, 0) != 0; }

// The hasher's side: one piece into the run of its entry.
void hash_piece(const piece& p, const unsigned char* data) {
    if (has_failed()) return;
    if (p.starts_entry) {
        run_open = true;
        if (!content_hash_begin(run, engine)) {
            fail_hash();
            return;
        }
    }
    if (p.bytes > 0 && !content_hash_add(run, data, p.bytes)) {
        fail_hash();
        return;
    }
    if (p.ends_entry) {
        unsigned char digest[sha256_size];
        run_open = false;
        if (!content_hash_end(run, digest) || memcmp(digest, p.digest, sha256_size) != 0) fail_hash();
    }
}

DWORD WINAPI hasher_main(void*) {
    AcquireSRWLockExclusive(&ring_lock);
    for (;;) {
        while (filled == 0 && !reading_done) SleepConditionVariableSRW(&piece_filled, &ring_lock, INFINITE, 0);
        if (filled == 0) break;
        int at = read_at;
        ReleaseSRWLockExclusive(&ring_lock);
        hash_piece(pieces[at], piece_data[at]);
        AcquireSRWLockExclusive(&ring_lock);
        read_at = (at + 1) % content_piece_count;
        --filled;
        WakeConditionVariable(&piece_freed);
    }
    ReleaseSRWLockExclusive(&ring_lock);
    return 0;
}

// The reader's side: the piece to fill next, once the hasher has let go of it.
int free_piece() {
    if (!hasher_running) return 0;
    AcquireSRWLockExclusive(&ring_lock);
    while (filled == content_piece_count) SleepConditionVariableSRW(&piece_freed, &ring_lock, INFINITE, 0);
    int at = write_at;
    ReleaseSRWLockExclusive(&ring_lock);
    return at;
}

void hand_over(int at) {
    if (!hasher_running) {
        hash_piece(pieces[at], piece_data[at]);
        return;
    }
    AcquireSRWLockExclusive(&ring_lock);
    write_at = (at + 1) % content_piece_count;
    ++filled;
    ReleaseSRWLockExclusive(&ring_lock);
    WakeConditionVariable(&piece_filled);
}

bool is_plain_file(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Reads the file at path into the ring, piece by piece; false when it is no
// plain file, cannot be read or holds other than entry.size bytes.
bool read_entry(const cache_plan_entry& entry) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is looked at itself, and fails
    // below, instead of lending the folder some other file's content.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The basic information, not GetFileInformationByHandle: that one also
    // asks for the volume's serial number, which costs Wine a trip to its
    // server per file.
    FILE_BASIC_INFO basic;
    bool ok = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
              is_plain_file(basic.FileAttributes);
    uint64_t total = 0;
    bool starts = true;
    while (ok && !has_failed()) {
        int at = free_piece();
        DWORD got = 0;
        if (!ReadFile(file, piece_data[at], content_piece_size, &got, nullptr)) {
            ok = false;
            break;
        }
        total += got;
        // A disk file's read comes back short only at its end.
        bool ends = got < content_piece_size;
        if (total > entry.size || (ends && total != entry.size)) {
            ok = false;
            break;
        }
        pieces[at] = piece{got, starts, ends, entry.digest};
        hand_over(at);
        starts = false;
        if (ends) break;
    }
    CloseHandle(file);
    return ok;
}

void start_ring() {
    filled = read_at = write_at = 0;
    reading_done = false;
    hash_failed = 0;
    run_open = false;
}

}  // namespace

bool contents_match_plan(const wchar_t* folder, const cache_plan_info& plan, size_t path_capacity) {
    if (path_capacity > path_units) path_capacity = path_units;
    size_t folder_units = wcslen(folder);
    engine = preferred_content_hash_engine();
    if (!plan.full || !content_hash_ready(engine)) return false;
    start_ring();
    HANDLE hasher = nullptr;
    if (!content_check_on_one_thread) {
        // A small reservation: the hasher needs little stack.
        hasher = CreateThread(nullptr, 64 * 1024, hasher_main, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    hasher_running = hasher != nullptr;

    bool ok = true;
    uint32_t seen = 0;
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    while (ok && next_plan_entry(plan, &cursor, entry)) {
        ++seen;
        if (folder_units + 1 + entry.name_units >= path_capacity) {
            ok = false;
            break;
        }
        memcpy(path, folder, folder_units * sizeof(wchar_t));
        path[folder_units] = L'\\';
        memcpy(path + folder_units + 1, entry.name, entry.name_units * sizeof(wchar_t));
        path[folder_units + 1 + entry.name_units] = 0;
        ok = read_entry(entry);
    }

    if (hasher_running) {
        AcquireSRWLockExclusive(&ring_lock);
        reading_done = true;
        ReleaseSRWLockExclusive(&ring_lock);
        WakeConditionVariable(&piece_filled);
        WaitForSingleObject(hasher, INFINITE);
        CloseHandle(hasher);
        hasher_running = false;
    }
    // An entry the reader gave up on may have left its run open.
    if (run_open) content_hash_abandon(run);
    run_open = false;
    return ok && !has_failed() && seen == plan.entry_count;
}
