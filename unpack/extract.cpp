#include "unpack/extract.h"

#include <stdint.h>

#include <wchar.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "format/entry_names.h"
#include "unpack/directories.h"
#include "unpack/name_clash.h"
#include "unpack/payload_reader.h"
#include "unpack/run_steps.h"
#include "unpack/writers.h"

namespace vastel {

static_assert(sizeof(wchar_t) == 2, "entry names are read as UTF-16 code units");

wchar_t entry_name[entry_name_capacity];
wchar_t entry_path[entry_path_capacity];
write_file_function write_file_call = WriteFile;
create_file_function create_file_call = CreateFileW;

namespace {

unsigned char write_chunk[entry_write_piece_size];
size_t longest_entry_path;

// The per-run folder could not be made owner-only. The directory memo would
// make it anyway at the first file, without the list, and would take one
// that someone else made meanwhile for its own; so every file open counts
// as failed instead, with the creation's error.
bool run_directory_refused;
unsigned long run_directory_error;

HANDLE entry_file = INVALID_HANDLE_VALUE;

enum class unpack_failure { none, open, write };
unpack_failure failure_kind;
unsigned long failure_error;

unsigned unpack_threads_setting;

// Reads one name, unit by unit, into entry_name; false at the end marker.
// A name without its zero unit inside entry_name breaks the stream's format,
// so it is reported like any other damaged payload.
bool read_entry_name() {
    for (size_t i = 0; i < entry_name_capacity; ++i) {
        read_payload(&entry_name[i], sizeof entry_name[i]);
        if (entry_name[i] == 0) return i > 0;
    }
    fatal_decode_error();
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// A name must stay below the per-run folder and name a file there: no root,
// no drive or stream colon, no empty component, none made of dots and blanks
// alone, which Windows path handling turns into "." or "..", no device name
// and none of a short name's form, which may open another entry's file. The
// packer never writes such a name, so one here means the payload was damaged
// or made to break out of its folder.
bool entry_name_is_safe(const wchar_t* name) {
    if (is_separator(name[0])) return false;
    const wchar_t* component = name;
    for (const wchar_t* p = name;; ++p) {
        if (*p == L':') return false;
        if (*p != 0 && !is_separator(*p)) continue;
        if (p == component) return false;
        bool only_dots_and_blanks = true;
        for (const wchar_t* q = component; q < p; ++q) {
            if (*q != L'.' && *q != L' ') only_dots_and_blanks = false;
        }
        if (only_dots_and_blanks) return false;
        if (names_a_device(component, p) || has_short_name_form(component, p)) return false;
        if (*p == 0) return true;
        component = p + 1;
    }
}

uint64_t read_entry_size() {
    unsigned char bytes[entry_size_field_length];
    read_payload(bytes, sizeof bytes);
    uint64_t size = 0;
    for (size_t i = sizeof bytes; i > 0; --i) size = size << 8 | bytes[i - 1];
    return size;
}

bool write_entry_piece(HANDLE file, const void* data, DWORD size, unsigned long* error) {
    DWORD written = 0;
    if (!write_file_call(file, data, size, &written, nullptr)) {
        *error = GetLastError();
        return false;
    }
    // A disk that fills up in the middle of a write makes WriteFile succeed
    // with a short count. The last error is stale after a call that
    // succeeded, so the cause is named explicitly.
    if (written != size) {
        *error = ERROR_DISK_FULL;
        return false;
    }
    return true;
}

HANDLE create_entry_file(const wchar_t* path, entry_creation creation) {
    if (creation == entry_creation::new_only) {
        return create_file_call(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return create_file_call(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
}

bool copy_entry_content(HANDLE file, uint64_t size, unsigned long* error) {
    uint64_t remaining = size;
    while (remaining > 0) {
        DWORD chunk = remaining < entry_write_piece_size ? static_cast<DWORD>(remaining)
                                                         : static_cast<DWORD>(entry_write_piece_size);
        read_payload(write_chunk, chunk);
        if (!write_entry_piece(file, write_chunk, chunk, error)) return false;
        remaining -= chunk;
    }
    return true;
}

namespace {

bool is_disk_full(unsigned long error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

bool fail(unpack_failure kind, unsigned long error) {
    failure_kind = kind;
    failure_error = error;
    return false;
}

bool write_entry_content(uint64_t size) {
    if (run_directory_refused) return fail(unpack_failure::open, run_directory_error);
    // A directory that cannot be made shows up as the open failure below; its
    // own error is kept when it says that space ran out, which the open's
    // "path not found" would hide.
    unsigned long directory_error = create_parent_directories(entry_path) ? 0 : GetLastError();
    entry_file = create_entry_file(entry_path, entry_creation::replace);
    if (entry_file == INVALID_HANDLE_VALUE) {
        unsigned long error = GetLastError();
        return fail(unpack_failure::open, is_disk_full(directory_error) ? directory_error : error);
    }
    unsigned long error = 0;
    bool copied = copy_entry_content(entry_file, size, &error);
    close_entry_file();
    return copied || fail(unpack_failure::write, error);
}

bool write_entry_file() {
    uint64_t size = read_entry_size();
    begin_run_step();
    bool written = write_entry_content(size);
    end_run_step();
    return written;
}

// Builds entry_path for the name just read, checked, and sets library_path
// at the first entry.
void place_entry(const wchar_t* directory, wchar_t* library_path, size_t library_path_capacity) {
    if (!entry_name_is_safe(entry_name)) fatal_decode_error();
    bounded_copy(entry_path, entry_path_capacity, directory);
    bounded_append(entry_path, entry_path_capacity, L"\\");
    bounded_append(entry_path, entry_path_capacity, entry_name);
    if (library_path[0] == 0) bounded_copy(library_path, library_path_capacity, entry_path);
}

void note_entry_path_length() {
    size_t length = wcslen(entry_path);
    if (length > longest_entry_path) longest_entry_path = length;
}

}  // namespace

unsigned processors_to_run_on() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        unsigned count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

unsigned unpack_threads_to_use() {
    unsigned threads = unpack_threads_setting;
    if (threads == 0) {
        // A writer spends most of its time waiting for the system (a create,
        // a close, a scan), not computing: two processors keep a decoder and
        // two writers busy (measured under Wine: 0.65 of one thread's time,
        // against 0.92 with one writer). One processor keeps the loop alone.
        unsigned processors = processors_to_run_on();
        threads = processors <= 1 ? 1 : processors + 1;
        if (threads > auto_unpack_threads_max) threads = auto_unpack_threads_max;
    }
    if (threads > payload_unpack_threads_max) threads = payload_unpack_threads_max;
    return threads < 1 ? 1 : threads;
}

namespace {

// With the writers running: every entry's folders are made here, in payload
// order, and its file handed over; an entry that might clash with a file in
// flight waits for the writers first, and one that finds the table of names
// full, after it too. Stops handing over at the first failure known and
// waits for the writers, whose lowest failure then is the unpack's.
bool extract_with_writers(const wchar_t* directory, wchar_t* library_path, size_t library_path_capacity) {
    forget_names_in_flight();
    bool ended = false;
    for (uint64_t index = 0;; ++index) {
        if (!read_entry_name()) {
            ended = true;
            break;
        }
        place_entry(directory, library_path, library_path_capacity);
        note_entry_path_length();
        uint64_t size = read_entry_size();
        if (writer_failure_known()) break;
        if (run_directory_refused) {
            fail_entry(index, writer_failure::open, run_directory_error, entry_path);
            break;
        }
        if (name_may_clash(entry_name)) {
            wait_for_writers();
            forget_names_in_flight();
            if (writer_failure_known()) break;
        }
        begin_run_step();
        unsigned long directory_error = create_parent_directories(entry_path) ? 0 : GetLastError();
        end_run_step();
        hand_over_file(index, entry_path, size, directory_error);
        if (!remember_name_in_flight(entry_name)) {
            wait_for_writers();
            forget_names_in_flight();
        }
    }
    unsigned long error = 0;
    writer_failure kind = finish_writers(&error, entry_path, entry_path_capacity);
    if (kind == writer_failure::open) return fail(unpack_failure::open, error);
    if (kind == writer_failure::write) return fail(unpack_failure::write, error);
    if (ended) close_payload();
    return ended;
}

}  // namespace

void set_unpack_threads(unsigned threads) { unpack_threads_setting = threads; }

bool create_run_directory(const wchar_t* directory) {
    new_directory_result result = create_new_directory(directory);
    if (result == new_directory_result::exists) fatal_target_exists(directory);
    run_directory_refused = result == new_directory_result::refused;
    if (run_directory_refused) run_directory_error = GetLastError();
    return !run_directory_refused;
}

void close_entry_file() {
    abandon_writers();
    if (entry_file == INVALID_HANDLE_VALUE) return;
    // Not examined: every byte has already been handed to the system, or the
    // file is given up.
    CloseHandle(entry_file);
    entry_file = INVALID_HANDLE_VALUE;
}

bool unpack_failed_for_space() { return failure_kind != unpack_failure::none && is_disk_full(failure_error); }

void report_unpack_failure() {
    if (failure_kind == unpack_failure::open) fatal_open_error(entry_path);
    SetLastError(failure_error);
    fatal_unpack_error();
}

size_t longest_entry_path_length() { return longest_entry_path; }

bool extract_payload(const wchar_t* directory, bool child_run, wchar_t* library_path, size_t library_path_capacity) {
    failure_kind = unpack_failure::none;
    unsigned threads = child_run ? 1 : unpack_threads_to_use();
    if (threads > 1 && start_writers(threads - 1, entry_creation::replace)) {
        return extract_with_writers(directory, library_path, library_path_capacity);
    }
    while (read_entry_name()) {
        place_entry(directory, library_path, library_path_capacity);
        if (child_run) return true;
        note_entry_path_length();
        if (!write_entry_file()) return false;
    }
    close_payload();
    return true;
}

}  // namespace vastel
