// The entry loop: turns the entry stream into files below target_dir.
#pragma once

#include <stddef.h>

constexpr size_t entry_name_capacity = 1024;
constexpr size_t entry_path_capacity = 4096;
constexpr size_t write_chunk_size = 32768;

// The current entry's name and full path (target_dir, '\', name).
extern wchar_t entry_name[entry_name_capacity];
extern wchar_t entry_path[entry_path_capacity];

// Reads the entry stream from the open payload. Sets cleanup_pending first.
// Parent run (child_run false): writes every entry, closes the payload at the
// end marker and returns. Child run: returns as soon as main_library_path is
// set from the first name; the payload stays open. Failures end the process.
void extract_payload(bool child_run);
