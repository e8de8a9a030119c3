// The entry loop: turns the entry stream into files below target_dir.
//
// Each entry is a name (UTF-16LE units up to a zero unit), an unsigned 64-bit
// little-endian size and that many content bytes; an empty name ends the
// stream. The loop owns entry_name, entry_path and a content_piece_size byte
// buffer through which all content passes, and writes main_library_path (run
// state) once, at the first entry. Main thread only; every failure ends the
// process where it is found (fatal report, exit code 2, or the abnormal stop).
#pragma once

#include <stddef.h>
#include <windows.h>

#include "payload/payload_format.h"

// The current entry's name and full path (target_dir, '\', name).
extern wchar_t entry_name[entry_name_capacity];
extern wchar_t entry_path[entry_path_capacity];

// Reads the entry stream from the open payload.
// Parent run (child_run false): first makes target_dir, which must be new
// (an existing one ends with fatal_target_exists and is left untouched), then
// sets cleanup_pending, writes every entry, closes the payload at the end
// marker and returns. Child run: sets cleanup_pending and returns as soon as
// main_library_path is set from the first name; it touches no file and the
// payload stays open.
// Failures: a name of entry_name_capacity units or more without its zero, or
// a name that would leave target_dir (a root, a colon, an empty component or
// one of dots and blanks only, with '\' or '/' as separators), is
// "Error, couldn't decode attached data."; a full path that does not fit
// entry_path is the abnormal stop; a file that cannot be created is
// fatal_open_error; a write that fails or writes less than asked is
// fatal_unpack_error (a short write reports ERROR_DISK_FULL).
void extract_payload(bool child_run);

// ---- for tests -------------------------------------------------------------
// Nothing outside extract.cpp uses what follows; tests use it to replace the
// system call.

// Every content write goes through this pointer, which starts out as the
// system's WriteFile; a test may point it at a recording replacement.
using write_file_function = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern write_file_function write_file_call;
