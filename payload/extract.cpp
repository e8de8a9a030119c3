#include "payload/extract.h"

#include <stdint.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "launcher/run_state.h"
#include "payload/directories.h"
#include "payload/payload_reader.h"

static_assert(sizeof(wchar_t) == 2, "entry names are read as UTF-16 code units");

wchar_t entry_name[entry_name_capacity];
wchar_t entry_path[entry_path_capacity];
write_file_function write_file_call = WriteFile;

namespace {

unsigned char write_chunk[content_piece_size];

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

// A name must stay below target_dir: no root, no drive or stream colon, no
// empty component and none made of dots and blanks alone, which Windows path
// handling turns into "." or "..". The packer never writes such a name, so one
// here means the payload was damaged or made to break out of its folder.
bool entry_name_stays_inside() {
    const wchar_t* name = entry_name;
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

void write_entry_file() {
    uint64_t remaining = read_entry_size();
    begin_run_step();
    // A directory that cannot be made shows up as the open failure below.
    create_parent_directories(entry_path);
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fatal_open_error();

    while (remaining > 0) {
        DWORD chunk =
            remaining < content_piece_size ? static_cast<DWORD>(remaining) : static_cast<DWORD>(content_piece_size);
        read_payload(write_chunk, chunk);
        DWORD written = 0;
        if (!write_file_call(file, write_chunk, chunk, &written, nullptr)) fatal_unpack_error();
        // A disk that fills up in the middle of a write makes WriteFile
        // succeed with a short count. The last error is stale after a call
        // that succeeded, so the cause is named explicitly.
        if (written != chunk) {
            SetLastError(ERROR_DISK_FULL);
            fatal_unpack_error();
        }
        remaining -= chunk;
    }
    // Not examined: every byte has already been handed to the system.
    CloseHandle(file);
    end_run_step();
}

}  // namespace

void extract_payload(bool child_run) {
    // A folder that is already there belongs to someone else: the run neither
    // writes into it nor lets cleanup remove it, so this comes before
    // cleanup_pending.
    if (!child_run && !create_new_directory(target_dir)) fatal_target_exists(target_dir);
    cleanup_pending = true;

    while (read_entry_name()) {
        if (!entry_name_stays_inside()) fatal_decode_error();
        bounded_copy(entry_path, entry_path_capacity, target_dir);
        bounded_append(entry_path, entry_path_capacity, L"\\");
        bounded_append(entry_path, entry_path_capacity, entry_name);
        if (main_library_path[0] == 0) bounded_copy(main_library_path, main_library_path_capacity, entry_path);
        if (child_run) return;
        write_entry_file();
    }
    close_payload();
}
