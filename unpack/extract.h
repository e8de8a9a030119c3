// The entry loop: turns the entry stream into files below the per-run folder.
//
// Each entry is a name (UTF-16LE units up to a zero unit), an unsigned 64-bit
// little-endian size and that many content bytes; an empty name ends the
// stream. The loop owns entry_name, entry_path and an entry_write_piece_size
// byte buffer through which all content passes (with writers: the writers'
// ring, unpack/writers.h), and writes the caller's library path once, at the
// first entry. Main thread only; the failures listed below end the process
// where they are found (fatal report, exit code 2, or the abnormal stop).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "format/payload_format.h"

namespace vastel {

// Content travels from the decoder to its file in pieces of at most this
// many bytes, through one fixed buffer whatever the file's size.
constexpr size_t entry_write_piece_size = 32768;

// The current entry's full path (the folder, '\', its name).
extern wchar_t entry_path[entry_path_capacity];

// true when name stays below the folder it is unpacked into and names a file
// there (the rules extract_payload holds every name to, listed below).
bool entry_name_is_safe(const wchar_t* name);

// Reads an entry's size field from the open payload.
uint64_t read_entry_size();

// Writes size bytes (at most entry_write_piece_size) of data to file. false:
// the write failed, or wrote less than asked (a disk that filled up:
// ERROR_DISK_FULL), with the cause in *error.
bool write_entry_piece(HANDLE file, const void* data, DWORD size, unsigned long* error);

// How an entry's file is made: a per-run folder's replaces a file of the same
// name, as a later entry of that name replaces an earlier one; a cache
// folder's must be new, and one already there is a failure.
enum class entry_creation { replace, new_only };

// Creates the file at path for writing, as every entry's file is made;
// INVALID_HANDLE_VALUE with the last error when it cannot.
HANDLE create_entry_file(const wchar_t* path, entry_creation creation);

// Copies the next size bytes of the open payload into file, in pieces of
// entry_write_piece_size bytes. false: a write failed, or wrote less than asked
// (a disk that filled up: ERROR_DISK_FULL), with the cause in *error; the
// stream is then left inside the entry.
bool copy_entry_content(HANDLE file, uint64_t size, unsigned long* error);

// Makes the per-run directory, owner-only, after its missing parents; true
// when it did. It must be new: one that already exists belongs to someone
// else, and ends the run with fatal_target_exists, untouched. false: it could
// not be made so for any other reason; extract_payload then makes no file and
// fails at the first entry as an open failure, with the creation's error,
// whether or not the folder exists by then.
bool create_run_directory(const wchar_t* directory);

// The threads a parent run's extract_payload, and a cache folder's fill,
// unpack with, from then on: 1, the entry loop alone on the calling thread;
// 2 to payload_unpack_threads_max, the calling thread decoding and the others
// writing (unpack/writers.h); 0, the default, one more than the processors
// the process may run on (one processor: 1), at most auto_unpack_threads_max.
// Larger values count as the maximum.
constexpr unsigned auto_unpack_threads_max = 4;
void set_unpack_threads(unsigned threads);

// The count that setting stands for now: 1 to payload_unpack_threads_max.
unsigned unpack_threads_to_use();

// The processors this process may run on: its affinity's, else the system's.
unsigned processors_to_run_on();

// Reads the entry stream from the open payload into files below directory
// (a full path without a trailing backslash). The first entry's full path is
// copied into library_path (library_path_capacity units) if that is empty.
// Parent run (child_run false): writes every entry below directory, which
// create_run_directory made, each file inside a run step
// (unpack/run_steps.h), closes the payload at the end marker and returns
// true. Child run: returns true as soon as library_path is set from the first
// name; it touches no file and the payload stays open.
// false (parent run only): the unpack failed; a file could not be created
// (its folder neither) or a write failed or wrote less than asked. The file
// is closed again, the payload is left open inside the stream, entry_path
// names the file, and report_unpack_failure gives the report.
// Failures that end the process: a name of entry_name_capacity units or more
// without its zero, or a name that would leave directory or open a device (a
// root, a colon, an empty component, one of dots and blanks only, with '\'
// or '/' as separators, or a device name such as NUL or COM1 with or without
// an extension) is "Error, couldn't decode attached data."; a full path that
// does not fit entry_path or library_path is the abnormal stop.
bool extract_payload(const wchar_t* directory, bool child_run, wchar_t* library_path, size_t library_path_capacity);

// Whether the failure extract_payload last returned was for want of space
// (ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL), which freed space may cure.
bool unpack_failed_for_space();

// Reports the failure extract_payload last returned, as the entry loop always
// has: a file that could not be created is fatal_open_error with entry_path;
// a failed write is fatal_unpack_error with the write's error (a short write
// reports ERROR_DISK_FULL).
[[noreturn]] void report_unpack_failure();

// Main thread: closes the file of the entry being written, if one is open,
// and the writers' files (abandon_writers): a damaged payload ends the run
// inside an entry, and the folder cannot be removed around a file held open.
void close_entry_file();

// The length, in units without the zero, of the longest full path a parent
// run's extract_payload has written so far; 0 before the first file.
size_t longest_entry_path_length();

// ---- for tests -------------------------------------------------------------
// Nothing outside extract.cpp uses what follows; tests use it to read the
// current entry's name and to replace the system calls.

// The current entry's name, as the stream gave it.
extern wchar_t entry_name[entry_name_capacity];

// Every content write goes through this pointer, which starts out as the
// system's WriteFile, and every file creation through the other, which
// starts out as CreateFileW; a test may point them at replacements. With
// writers, they are called on the writer threads.
using write_file_function = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern write_file_function write_file_call;
using create_file_function = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
extern create_file_function create_file_call;

}  // namespace vastel
