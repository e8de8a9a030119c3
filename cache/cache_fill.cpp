#include "cache/cache_fill.h"

#include <stdint.h>
#include <wchar.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "unpack/directories.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"
#include "unpack/writers.h"

namespace vastel {

namespace {

// The stream's next name must be the plan's, unit for unit, and end there.
void expect_entry_name(const wchar_t* name, size_t units) {
    for (size_t i = 0; i <= units; ++i) {
        wchar_t unit = 0;
        read_payload(&unit, sizeof unit);
        if (unit != name[i]) fatal_decode_error();
    }
}

// Reads the stream's next name and size, which must be entry's, and sets
// entry_path to its file below staging.
void take_planned_entry(const wchar_t* staging, const cache_plan_entry& entry) {
    if (!entry_name_is_safe(entry.name)) fatal_decode_error();
    expect_entry_name(entry.name, entry.name_units);
    if (read_entry_size() != entry.size) fatal_decode_error();
    bounded_copy(entry_path, entry_path_capacity, staging);
    bounded_append(entry_path, entry_path_capacity, L"\\");
    bounded_append(entry_path, entry_path_capacity, entry.name);
}

// The end marker, so that nothing in the stream goes unwritten.
void expect_end_marker() {
    wchar_t end_marker = 1;
    read_payload(&end_marker, sizeof end_marker);
    if (end_marker != 0) fatal_decode_error();
}

bool write_entry(const cache_plan_entry& entry) {
    if (!create_parent_directories(entry_path)) return false;
    HANDLE file = create_entry_file(entry_path, entry_creation::new_only);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned long error = 0;
    bool ok = copy_entry_content(file, entry.size, &error);
    CloseHandle(file);
    return ok;
}

bool fill_entries(const wchar_t* staging, const cache_plan_info& plan) {
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    while (next_plan_entry(plan, &cursor, entry)) {
        take_planned_entry(staging, entry);
        if (!write_entry(entry)) return false;
    }
    expect_end_marker();
    return true;
}

// The per-run unpack waits for its writers before any name that Windows may
// take for a file in flight. Here the packer has refused names alike but for
// case or trailing dots and blanks, and a clash that slips through (a file
// system that compares case otherwise) fails in either order, every file
// being made new. What order alone would decide, a name of a short name's
// form, is refused as damage before its file is handed over
// (format/entry_names.h). So no entry waits for another.
bool fill_on_writers(const wchar_t* staging, const cache_plan_info& plan) {
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    bool handed_all = true;
    for (uint64_t index = 0; next_plan_entry(plan, &cursor, entry); ++index) {
        if (writer_failure_known()) {
            handed_all = false;
            break;
        }
        take_planned_entry(staging, entry);
        if (!create_parent_directories(entry_path)) {
            fail_entry(index, writer_failure::open, GetLastError(), entry_path);
            handed_all = false;
            break;
        }
        hand_over_file(index, entry_path, entry.size, 0);
    }
    // A write still in progress may fail, and the one-thread loop would not
    // have read past it.
    wait_for_writers();
    if (handed_all && !writer_failure_known()) expect_end_marker();
    unsigned long error = 0;
    return finish_writers(&error, entry_path, entry_path_capacity) == writer_failure::none && handed_all;
}

}  // namespace

bool fill_cache_folder_from_open_payload(const wchar_t* staging, const cache_plan_info& plan) {
    unsigned threads = unpack_threads_to_use();
    bool filled = threads > 1 && start_writers(threads - 1, entry_creation::new_only)
                      ? fill_on_writers(staging, plan)
                      : fill_entries(staging, plan);
    close_payload();
    return filled;
}

bool fill_cache_folder(const wchar_t* staging, const cache_plan_info& plan) {
    open_whole_payload();
    return fill_cache_folder_from_open_payload(staging, plan);
}

}  // namespace vastel
