#include "payload/extract.h"

#include <stdint.h>

#include <wchar.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "payload/directories.h"
#include "payload/payload_reader.h"
#include "payload/run_steps.h"

static_assert(sizeof(wchar_t) == 2, "entry names are read as UTF-16 code units");

wchar_t entry_name[entry_name_capacity];
wchar_t entry_path[entry_path_capacity];
write_file_function write_file_call = WriteFile;

namespace {

unsigned char write_chunk[content_piece_size];
size_t longest_entry_path;

// The per-run folder could not be made owner-only. The directory memo would
// make it anyway at the first file, without the list, and would take one
// that someone else made meanwhile for its own; so every file open counts
// as failed instead.
bool run_directory_refused;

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

wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// The component [begin, end) names a device whatever its folder and
// extension ("nul.txt", "Com1.tar.gz", "AUX .log"): CreateFileW would open
// the device instead of a file below the per-run folder.
bool names_a_device(const wchar_t* begin, const wchar_t* end) {
    const wchar_t* stem_end = begin;
    while (stem_end < end && *stem_end != L'.') ++stem_end;
    // Blanks before the extension are dropped by Windows as well.
    while (stem_end > begin && stem_end[-1] == L' ') --stem_end;
    wchar_t stem[8];
    size_t length = static_cast<size_t>(stem_end - begin);
    if (length < 3 || length > 7) return false;
    for (size_t i = 0; i < length; ++i) stem[i] = ascii_upper(begin[i]);
    stem[length] = 0;
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : devices) {
        if (wcscmp(stem, device) == 0) return true;
    }
    if (length != 4 || (wcsncmp(stem, L"COM", 3) != 0 && wcsncmp(stem, L"LPT", 3) != 0)) return false;
    // The superscript digits 1 to 3 make device names too.
    wchar_t digit = stem[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

}  // namespace

// A name must stay below the per-run folder and name a file there: no root,
// no drive or stream colon, no empty component, none made of dots and blanks
// alone, which Windows path handling turns into "." or "..", and no device
// name. The packer never writes such a name, so one here means the payload
// was damaged or made to break out of its folder.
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
        if (names_a_device(component, p)) return false;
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

bool copy_entry_content(HANDLE file, uint64_t size, unsigned long* error) {
    uint64_t remaining = size;
    while (remaining > 0) {
        DWORD chunk =
            remaining < content_piece_size ? static_cast<DWORD>(remaining) : static_cast<DWORD>(content_piece_size);
        read_payload(write_chunk, chunk);
        DWORD written = 0;
        if (!write_file_call(file, write_chunk, chunk, &written, nullptr)) {
            *error = GetLastError();
            return false;
        }
        // A disk that fills up in the middle of a write makes WriteFile
        // succeed with a short count. The last error is stale after a call
        // that succeeded, so the cause is named explicitly.
        if (written != chunk) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        remaining -= chunk;
    }
    return true;
}

namespace {

void write_entry_file() {
    uint64_t remaining = read_entry_size();
    begin_run_step();
    if (run_directory_refused) fatal_open_error(entry_path);
    // A directory that cannot be made shows up as the open failure below.
    create_parent_directories(entry_path);
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fatal_open_error(entry_path);

    unsigned long error = 0;
    if (!copy_entry_content(file, remaining, &error)) {
        SetLastError(error);
        fatal_unpack_error();
    }
    // Not examined: every byte has already been handed to the system.
    CloseHandle(file);
    end_run_step();
}

}  // namespace

void create_run_directory(const wchar_t* directory) {
    new_directory_result result = create_new_directory(directory);
    if (result == new_directory_result::exists) fatal_target_exists(directory);
    run_directory_refused = result == new_directory_result::refused;
}

size_t longest_entry_path_length() { return longest_entry_path; }

void extract_payload(const wchar_t* directory, bool child_run, wchar_t* library_path, size_t library_path_capacity) {
    while (read_entry_name()) {
        if (!entry_name_is_safe(entry_name)) fatal_decode_error();
        bounded_copy(entry_path, entry_path_capacity, directory);
        bounded_append(entry_path, entry_path_capacity, L"\\");
        bounded_append(entry_path, entry_path_capacity, entry_name);
        if (library_path[0] == 0) bounded_copy(library_path, library_path_capacity, entry_path);
        if (child_run) return;
        size_t length = wcslen(entry_path);
        if (length > longest_entry_path) longest_entry_path = length;
        write_entry_file();
    }
    close_payload();
}
