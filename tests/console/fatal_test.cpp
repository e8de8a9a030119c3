// Fatal reports: exact text, exact stream, exit code, in a fresh process each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <signal.h>
#include <stdio.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "tests/support/child_process.h"
#include "tests/support/system_text.h"

using namespace vastel;

namespace {

// Must run before anything is printed. It changes the mode for the whole process, which is
// harmless here because each case has a process to itself.
void use_wide_streams() {
    _setmode(_fileno(stdout), _O_U8TEXT);
    _setmode(_fileno(stderr), _O_U8TEXT);
}

}  // namespace

VASTEL_CASE(header_message) { fatal_missing_header(); }
VASTEL_CASE(memory_message) { fatal_out_of_memory(); }
VASTEL_CASE(decode_message) { fatal_decode_error(); }
VASTEL_CASE(entry_point_message) { fatal_message("Error, DLL entry point not found."); }
VASTEL_CASE(load_dll_error) { fatal_os_error("Error, load DLL.", ERROR_FILE_NOT_FOUND); }
// 0xFFFFFFFF is the largest DWORD; the expected text shows it as -1, so the code has to be printed
// as a signed 32-bit number.
VASTEL_CASE(minus_one_error) { fatal_os_error("Error, load DLL.", 0xFFFFFFFFul); }
VASTEL_CASE(launch_error) { fatal_launch_error(ERROR_ACCESS_DENIED); }
VASTEL_CASE(unpack_error) {
    // fatal_unpack_error takes no error code, so the case plants one as the thread's last error.
    // Keep the two calls adjacent, since a system call between them could replace the 112 that the
    // table expects.
    SetLastError(ERROR_DISK_FULL);
    fatal_unpack_error();
}
VASTEL_CASE(open_error) {
    fatal_open_error(L"C:\\t\\caf\u00e9\\\u4e2d.dll");
}
VASTEL_CASE(expand_error) { fatal_expand_error(L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"); }
VASTEL_CASE(wide_header_message) {
    use_wide_streams();
    fatal_missing_header();
}
VASTEL_CASE(wide_load_dll_error) {
    use_wide_streams();
    fatal_os_error("Error, load DLL.", ERROR_FILE_NOT_FOUND);
}
// Uses the same path as open_error, so the two rows differ only in encoding: U+4E2D arrives as the
// three bytes E4 B8 AD instead of '?'.
VASTEL_CASE(wide_open_error) {
    use_wide_streams();
    fatal_open_error(L"C:\\t\\caf\u00e9\\\u4e2d.dll");
}

namespace {

// Marks its run on standard error and leaves a last error of its own behind,
// which no report may pick up in place of the one it was given.
void note_cleanup() {
    fputs("cleanup\n", stderr);
    fflush(stderr);
    SetLastError(ERROR_ACCESS_DENIED);
}

// A cleanup that fails in its turn.
void failing_cleanup() {
    note_cleanup();
    fatal_message("Error, inner.");
}

}  // namespace

VASTEL_CASE(cleanup_message) {
    set_fatal_cleanup(note_cleanup);
    fatal_decode_error();
}
VASTEL_CASE(cleanup_unpack_error) {
    set_fatal_cleanup(note_cleanup);
    SetLastError(ERROR_DISK_FULL);
    fatal_unpack_error();
}
VASTEL_CASE(cleanup_open_error) {
    set_fatal_cleanup(note_cleanup);
    fatal_open_error(L"C:\\t\\f.dll");
}
VASTEL_CASE(cleanup_target_exists) {
    set_fatal_cleanup(note_cleanup);
    fatal_target_exists(L"C:\\t");
}
VASTEL_CASE(cleanup_that_fails) {
    set_fatal_cleanup(failing_cleanup);
    fatal_decode_error();
}
VASTEL_CASE(cleanup_unregistered) {
    set_fatal_cleanup(note_cleanup);
    set_fatal_cleanup(nullptr);
    fatal_decode_error();
}
VASTEL_CASE(cleanup_expand_error) {
    set_fatal_cleanup(note_cleanup);
    fatal_expand_error(L"{TEMP}");
}

// One row of the table. The name must match a VASTEL_CASE exactly, because it is looked up as
// text. Both streams are compared whole, so an empty string asserts that nothing was written
// there.
struct report_case {
    const char* name;
    DWORD exit_code;
    std::string out;
    std::string err;
};

template <size_t count>
void expect_reports(const report_case (&cases)[count]) {
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.name);
        process_result r = run_case(c.name);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(fatal_reports, text_channel_and_exit_code) {
    const std::string load_text = system_text(ERROR_FILE_NOT_FOUND);
    const report_case cases[] = {
        {"header_message", 2, "Error, couldn't find attached data header.\r\n", ""},
        {"memory_message", 2, "Error, couldn't allocate memory.\r\n", ""},
        {"decode_message", 2, "Error, couldn't decode attached data.\r\n", ""},
        {"entry_point_message", 2, "Error, DLL entry point not found.\r\n", ""},
        {"load_dll_error", 2, "", "Error, load DLL. ([Error 2] " + load_text + ")\r\n"},
        {"minus_one_error", 2, "", "Error, load DLL. ([Error -1] " + system_text(0xFFFFFFFFul) + ")\r\n"},
        {"launch_error", 2, "", "Error, couldn't launch child ([Error 5] " + system_text(5) + ")\r\n"},
        {"unpack_error", 2, "",
         "Error, couldn't unpack file to target path. ([Error 112] " + system_text(112) + ")\r\n"},
        // Narrow streams carry U+00E9 as its own byte; what the "C" locale
        // cannot narrow becomes '?'.
        {"open_error", 2, "", "Error, failed to open 'C:\\t\\caf\xe9\\?.dll' for writing.\r\n"},
        // The abnormal stop, not exit code 2.
        {"expand_error", abnormal_stop_status, "",
         "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n"},
        // Streams in UTF-8 wide mode take the same characters, encoded.
        {"wide_header_message", 2, "Error, couldn't find attached data header.\r\n", ""},
        {"wide_load_dll_error", 2, "", "Error, load DLL. ([Error 2] " + load_text + ")\r\n"},
        {"wide_open_error", 2, "", "Error, failed to open 'C:\\t\\caf\xc3\xa9\\\xe4\xb8\xad.dll' for writing.\r\n"},
    };
    expect_reports(cases);
}

// The registered cleanup runs once, before the line, for every report that
// ends with exit code 2, and for the abnormal stop not at all.
TEST(fatal_reports, registered_cleanup_runs_first_and_once) {
    const report_case cases[] = {
        {"cleanup_message", 2, "Error, couldn't decode attached data.\r\n", "cleanup\r\n"},
        {"cleanup_unpack_error", 2, "",
         "cleanup\r\nError, couldn't unpack file to target path. ([Error 112] " + system_text(112) + ")\r\n"},
        {"cleanup_open_error", 2, "", "cleanup\r\nError, failed to open 'C:\\t\\f.dll' for writing.\r\n"},
        {"cleanup_target_exists", 2, "", "cleanup\r\nError, per-run directory 'C:\\t' already exists.\r\n"},
        // The inner report ends the process; the outer one never comes.
        {"cleanup_that_fails", 2, "Error, inner.\r\n", "cleanup\r\n"},
        {"cleanup_unregistered", 2, "Error, couldn't decode attached data.\r\n", ""},
        {"cleanup_expand_error", abnormal_stop_status, "", "Error, couldn't runtime expand spec '{TEMP}'.\r\n"},
    };
    expect_reports(cases);
}

// The table puts ")" directly after this text, so a line end left on it would split the expected
// message in two.
TEST(fatal_reports, system_text_has_no_trailing_line_end) {
    std::string text = system_text(ERROR_FILE_NOT_FOUND);
    // Has to stop the test here, as back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
}
