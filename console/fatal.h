// Fatal reports. Each writes one line and ends the process; none returns.
// Called on the main thread only. A message that cannot be written (no
// descriptor, a closed handle) is dropped; the exit code stays the same.
// Messages are written correctly whatever translation mode the stream is in,
// UTF-8 wide text mode included. The reports that end with exit code 2 first
// run the cleanup a higher floor registered (set_fatal_cleanup). A line that
// nobody can see also goes to the dialog a higher floor registered
// (console/report_dialog.h), and the process ends once that returns; the
// abnormal stop itself shows nothing.
#pragma once

namespace vastel {

// Main thread: cleanup (null for none) runs once, before the line of the next
// report that ends with exit code 2, so that a run can take back what it made
// before the process ends; the abnormal stop runs nothing. A report made
// while cleanup runs does not start it again.
void set_fatal_cleanup(void (*cleanup)());

// Writes message and a line end to standard output, then exit(2).
[[noreturn]] void fatal_message(const char* message);

// Writes "<message> ([Error <code as signed 32-bit>] <system text>)" and a
// line end to standard error, then exit(2). error_code is GetLastError()'s
// value, read by the caller right after the failing call.
[[noreturn]] void fatal_os_error(const char* message, unsigned long error_code);

// Writes "Error, failed to open '<path>' for writing." to standard error,
// then exit(2). path is the full path of the file that could not be created.
[[noreturn]] void fatal_open_error(const wchar_t* path);

// Writes "Error, couldn't runtime expand spec '<spec>'." to standard error,
// then the abnormal stop (no exit code 2).
[[noreturn]] void fatal_expand_error(const wchar_t* spec);

// The fixed reports of the payload reader, the extraction and the launch.
[[noreturn]] void fatal_missing_header();             // "Error, couldn't find attached data header."
[[noreturn]] void fatal_out_of_memory();              // "Error, couldn't allocate memory."
[[noreturn]] void fatal_decode_error();               // "Error, couldn't decode attached data."
[[noreturn]] void fatal_unpack_error();               // "Error, couldn't unpack file to target path.", reads GetLastError itself
[[noreturn]] void fatal_launch_error(unsigned long error_code);  // "Error, couldn't launch child"

// "Error, per-run directory '<target_dir>' already exists." on standard
// error, exit(2): a parent run never writes into a folder it did not create.
[[noreturn]] void fatal_target_exists(const wchar_t* directory);

// ---- for tests -------------------------------------------------------------
// Nothing outside fatal.cpp uses what follows; tests use it to render the
// expected system text.

// Renders the system text that fatal_os_error prints for error_code into
// text (capacity bytes, zero-terminated): FormatMessageA's English text with
// trailing line ends removed, or "unknown error" when the system has none.
void system_error_text(unsigned long error_code, char* text, unsigned long capacity);

}  // namespace vastel
