#include "unpack/writers.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "format/payload_format.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"
#include "unpack/run_steps.h"

namespace vastel {

namespace {

// A slot holds records back to back, each at a multiple of 8: this header,
// then, for the first record of a file, its path with the zero unit, then
// content bytes.
struct record_header {
    uint64_t index;
    uint64_t content;
    uint32_t path_units;
    uint32_t directory_error;
    uint32_t last;
    uint32_t reserved;
};

constexpr unsigned no_slot = writer_slot_count;
constexpr size_t path_bytes_capacity = entry_path_capacity * sizeof(wchar_t);
// Each writer's copy of its file's path, for a failure met after the slot
// that brought the path has gone back to the ring.
constexpr size_t ring_bytes = writer_slot_count * writer_slot_size;
constexpr size_t memory_bytes = ring_bytes + (writer_threads_capacity + 1) * path_bytes_capacity;
constexpr SIZE_T writer_stack_size = 65536;

size_t aligned(size_t n) { return (n + 7) & ~size_t(7); }

struct slot {
    size_t used;
    unsigned files;
    unsigned next;
};

struct writer {
    HANDLE thread;
    CONDITION_VARIABLE work_posted;
    unsigned head;
    unsigned tail;
    unsigned load;
    HANDLE file;
    uint64_t file_index;
    bool skipping;
    wchar_t* path;
};

unsigned char* memory;
entry_creation creation_rule;
slot slots[writer_slot_count];
writer writers[writer_threads_capacity];
unsigned writer_count;

// Guards everything below and the queues above; the decoding thread waits on
// slot_returned for room, abandon_writers on file_closed.
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE slot_returned = CONDITION_VARIABLE_INIT;
CONDITION_VARIABLE file_closed = CONDITION_VARIABLE_INIT;
unsigned free_top = no_slot;
unsigned free_count;
unsigned open_files;
bool quitting;
bool abandoned;
uint64_t failed_index;
writer_failure failed_kind;
unsigned long failed_error;
wchar_t* failed_path;
volatile LONG failure_seen;

// The decoding thread's own: the slot it is filling with small files.
unsigned filling = no_slot;
unsigned next_choice;

unsigned char* slot_bytes(unsigned s) { return memory + size_t(s) * writer_slot_size; }

bool is_disk_full(unsigned long error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

void record_failure(uint64_t index, writer_failure kind, unsigned long error, const wchar_t* path) {
    AcquireSRWLockExclusive(&lock);
    if (index < failed_index) {
        failed_index = index;
        failed_kind = kind;
        failed_error = error;
        bounded_copy(failed_path, entry_path_capacity, path);
    }
    InterlockedExchange(&failure_seen, 1);
    ReleaseSRWLockExclusive(&lock);
}

// Whether the writer is to leave the file of this index alone: a failure
// before it in payload order, or a run being given up.
bool must_leave(uint64_t index) {
    AcquireSRWLockShared(&lock);
    bool leave = abandoned || index > failed_index;
    ReleaseSRWLockShared(&lock);
    return leave;
}

void close_writer_file(writer& me) {
    if (me.file != INVALID_HANDLE_VALUE) {
        // Not examined, as in the entry loop: every byte has been handed to
        // the system, or the file is given up.
        CloseHandle(me.file);
        me.file = INVALID_HANDLE_VALUE;
        AcquireSRWLockExclusive(&lock);
        --open_files;
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&file_closed);
        end_run_step();
    }
    me.skipping = true;
}

void begin_file(writer& me, const record_header& header, const wchar_t* path) {
    me.file_index = header.index;
    me.skipping = true;
    if (must_leave(header.index)) return;
    bounded_copy(me.path, entry_path_capacity, path);
    begin_run_step();
    HANDLE file = create_entry_file(path, creation_rule);
    if (file == INVALID_HANDLE_VALUE) {
        unsigned long error = GetLastError();
        end_run_step();
        unsigned long reported = is_disk_full(header.directory_error) ? header.directory_error : error;
        record_failure(header.index, writer_failure::open, reported, path);
        return;
    }
    AcquireSRWLockExclusive(&lock);
    ++open_files;
    ReleaseSRWLockExclusive(&lock);
    me.file = file;
    me.skipping = false;
}

void write_content(writer& me, const unsigned char* content, uint64_t size) {
    while (size > 0 && !me.skipping) {
        if (must_leave(me.file_index)) {
            close_writer_file(me);
            return;
        }
        DWORD piece = size < entry_write_piece_size ? static_cast<DWORD>(size) : static_cast<DWORD>(entry_write_piece_size);
        unsigned long error = 0;
        if (!write_entry_piece(me.file, content, piece, &error)) {
            close_writer_file(me);
            record_failure(me.file_index, writer_failure::write, error, me.path);
            return;
        }
        content += piece;
        size -= piece;
    }
}

void write_slot(writer& me, unsigned s) {
    const unsigned char* at = slot_bytes(s);
    const unsigned char* end = at + slots[s].used;
    while (at < end) {
        record_header header;
        memcpy(&header, at, sizeof header);
        at += sizeof header;
        if (header.path_units != 0) {
            begin_file(me, header, reinterpret_cast<const wchar_t*>(at));
            at += aligned(header.path_units * sizeof(wchar_t));
        }
        write_content(me, at, header.content);
        at += aligned(header.content);
        if (header.last) close_writer_file(me);
    }
}

DWORD WINAPI writer_main(void* parameter) {
    writer& me = writers[reinterpret_cast<uintptr_t>(parameter)];
    AcquireSRWLockExclusive(&lock);
    for (;;) {
        while (me.head == no_slot && !quitting && !(abandoned && me.file != INVALID_HANDLE_VALUE)) {
            SleepConditionVariableSRW(&me.work_posted, &lock, INFINITE, 0);
        }
        if (me.head == no_slot) {
            if (me.file == INVALID_HANDLE_VALUE) break;
            // Given up while its file waited for the next piece.
            ReleaseSRWLockExclusive(&lock);
            close_writer_file(me);
            AcquireSRWLockExclusive(&lock);
            continue;
        }
        unsigned s = me.head;
        me.head = slots[s].next;
        if (me.head == no_slot) me.tail = no_slot;
        ReleaseSRWLockExclusive(&lock);
        write_slot(me, s);
        AcquireSRWLockExclusive(&lock);
        slots[s].next = free_top;
        free_top = s;
        ++free_count;
        --me.load;
        WakeAllConditionVariable(&slot_returned);
    }
    ReleaseSRWLockExclusive(&lock);
    return 0;
}

unsigned take_free_slot() {
    AcquireSRWLockExclusive(&lock);
    while (free_count == 0) SleepConditionVariableSRW(&slot_returned, &lock, INFINITE, 0);
    // The slot freed last, its pages the most likely to be in memory still.
    unsigned s = free_top;
    free_top = slots[s].next;
    --free_count;
    ReleaseSRWLockExclusive(&lock);
    slots[s].used = 0;
    slots[s].files = 0;
    slots[s].next = no_slot;
    return s;
}

// Under the lock: the writer with the least work waiting, the search
// starting one further each time, so that idle writers take turns.
unsigned least_loaded_writer() {
    unsigned best = next_choice % writer_count;
    for (unsigned i = 1; i < writer_count; ++i) {
        unsigned w = (next_choice + i) % writer_count;
        if (writers[w].load < writers[best].load) best = w;
    }
    ++next_choice;
    return best;
}

// to: a writer, or writer_count for the one with the least work waiting.
// Returns the writer it went to.
unsigned post_slot(unsigned s, unsigned to) {
    AcquireSRWLockExclusive(&lock);
    unsigned w = to < writer_count ? to : least_loaded_writer();
    writer& target = writers[w];
    if (target.tail == no_slot) {
        target.head = s;
    } else {
        slots[target.tail].next = s;
    }
    target.tail = s;
    ++target.load;
    ReleaseSRWLockExclusive(&lock);
    WakeConditionVariable(&target.work_posted);
    return w;
}

void post_filling() {
    if (filling == no_slot) return;
    post_slot(filling, writer_count);
    filling = no_slot;
}

// Appends one record to slot s and reads its content from the payload.
void append_record(unsigned s, uint64_t index, const wchar_t* path, size_t path_units, uint64_t content,
                   unsigned long directory_error, bool last) {
    unsigned char* at = slot_bytes(s) + slots[s].used;
    record_header header = {};
    header.index = index;
    header.content = content;
    header.path_units = static_cast<uint32_t>(path_units);
    header.directory_error = static_cast<uint32_t>(directory_error);
    header.last = last ? 1 : 0;
    memcpy(at, &header, sizeof header);
    at += sizeof header;
    if (path_units != 0) {
        memcpy(at, path, path_units * sizeof(wchar_t));
        at += aligned(path_units * sizeof(wchar_t));
    }
    read_payload(at, content);
    slots[s].used += sizeof header + aligned(path_units * sizeof(wchar_t)) + aligned(content);
}

// Ends the writer threads and frees the ring; the files handed over are
// written or left alone by then.
void stop_writers() {
    AcquireSRWLockExclusive(&lock);
    quitting = true;
    ReleaseSRWLockExclusive(&lock);
    HANDLE threads[writer_threads_capacity];
    for (unsigned w = 0; w < writer_count; ++w) {
        WakeConditionVariable(&writers[w].work_posted);
        threads[w] = writers[w].thread;
    }
    if (writer_count > 0) WaitForMultipleObjects(writer_count, threads, TRUE, INFINITE);
    for (unsigned w = 0; w < writer_count; ++w) CloseHandle(threads[w]);
    writer_count = 0;
    VirtualFree(memory, 0, MEM_RELEASE);
    memory = nullptr;
}

}  // namespace

bool start_writers(unsigned count, entry_creation creation) {
    if (count == 0 || count > writer_threads_capacity) return false;
    memory = static_cast<unsigned char*>(VirtualAlloc(nullptr, memory_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (memory == nullptr) return false;
    creation_rule = creation;
    free_top = no_slot;
    free_count = 0;
    for (unsigned s = writer_slot_count; s > 0; --s) {
        slots[s - 1].next = free_top;
        free_top = s - 1;
        ++free_count;
    }
    filling = no_slot;
    next_choice = 0;
    open_files = 0;
    quitting = false;
    abandoned = false;
    failed_index = UINT64_MAX;
    failed_kind = writer_failure::none;
    failed_error = 0;
    failed_path = reinterpret_cast<wchar_t*>(memory + ring_bytes);
    failed_path[0] = 0;
    InterlockedExchange(&failure_seen, 0);
    writer_count = 0;
    for (unsigned w = 0; w < count; ++w) {
        writer& it = writers[w];
        InitializeConditionVariable(&it.work_posted);
        it.head = no_slot;
        it.tail = no_slot;
        it.load = 0;
        it.file = INVALID_HANDLE_VALUE;
        it.skipping = true;
        it.path = reinterpret_cast<wchar_t*>(memory + ring_bytes + (w + 1) * path_bytes_capacity);
        it.thread = CreateThread(nullptr, writer_stack_size, writer_main, reinterpret_cast<void*>(uintptr_t(w)),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (it.thread == nullptr) {
            stop_writers();
            return false;
        }
        ++writer_count;
    }
    return true;
}

void hand_over_file(uint64_t index, const wchar_t* path, uint64_t size, unsigned long directory_error) {
    size_t path_units = wcslen(path) + 1;
    size_t head = sizeof(record_header) + aligned(path_units * sizeof(wchar_t));
    if (size <= writer_slot_size - head) {
        uint64_t whole = head + aligned(size);
        if (filling != no_slot && writer_slot_size - slots[filling].used < whole) post_filling();
        if (filling == no_slot) filling = take_free_slot();
        append_record(filling, index, path, path_units, size, directory_error, true);
        if (++slots[filling].files == writer_files_per_slot) post_filling();
        return;
    }
    // Too large for one slot: one piece per slot, every piece to the writer
    // that has the first, in order. What was gathered before goes first.
    post_filling();
    unsigned to = writer_count;
    uint64_t remaining = size;
    bool first = true;
    while (remaining > 0) {
        unsigned s = take_free_slot();
        size_t room = writer_slot_size - (first ? head : sizeof(record_header));
        uint64_t piece = remaining < room ? remaining : room;
        append_record(s, index, first ? path : nullptr, first ? path_units : 0, piece, directory_error,
                      piece == remaining);
        to = post_slot(s, to);
        remaining -= piece;
        first = false;
    }
}

void wait_for_writers() {
    post_filling();
    AcquireSRWLockExclusive(&lock);
    while (free_count < writer_slot_count) SleepConditionVariableSRW(&slot_returned, &lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock);
}

void fail_entry(uint64_t index, writer_failure kind, unsigned long error, const wchar_t* path) {
    record_failure(index, kind, error, path);
}

bool writer_failure_known() { return InterlockedCompareExchange(&failure_seen, 0, 0) != 0; }

writer_failure finish_writers(unsigned long* error, wchar_t* path, size_t path_capacity) {
    wait_for_writers();
    AcquireSRWLockExclusive(&lock);
    writer_failure kind = failed_kind;
    *error = failed_error;
    if (kind != writer_failure::none) bounded_copy(path, path_capacity, failed_path);
    ReleaseSRWLockExclusive(&lock);
    stop_writers();
    return kind;
}

void abandon_writers() {
    AcquireSRWLockExclusive(&lock);
    if (memory == nullptr || writer_count == 0) {
        ReleaseSRWLockExclusive(&lock);
        return;
    }
    abandoned = true;
    for (unsigned w = 0; w < writer_count; ++w) WakeConditionVariable(&writers[w].work_posted);
    ULONGLONG deadline = GetTickCount64() + abandon_wait_ms;
    while (open_files > 0) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableSRW(&file_closed, &lock, static_cast<DWORD>(deadline - now), 0);
    }
    ReleaseSRWLockExclusive(&lock);
}

}  // namespace vastel
