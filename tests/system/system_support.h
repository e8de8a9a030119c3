// Support for the system tests: starting packed launchers with a private
// temporary folder and chosen standard streams, starting many at once,
// looking at folder trees, and waiting for a condition with a bound.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// How the standard streams of a started process are set up.
enum class stream_setup {
    files,     // redirected to files that finish_process reads back
    nul,       // all three on the NUL device
    invalid,   // STARTF_USESTDHANDLES with INVALID_HANDLE_VALUE for all three
    null,      // STARTF_USESTDHANDLES with null handles for all three
    detached,  // DETACHED_PROCESS and no handles at all
};

struct launch_options : child_environment {
    std::wstring input;                            // standard input text (files mode)
    stream_setup streams = stream_setup::files;
    bool detach = false;                           // DETACHED_PROCESS: no console, even with redirected files
    bool new_console_group = false;                // CREATE_NEW_PROCESS_GROUP
};

struct started_process {
    HANDLE process = nullptr;
    DWORD pid = 0;
    std::wstring io_folder;  // holds the redirected streams; removed by finish_process
};

// Starts command_line (program first, quoted as needed). The program must
// exist; a failing CreateProcessW is reported in the returned error text.
started_process start_process(const std::wstring& command_line, const launch_options& options,
                              std::string* error = nullptr);

// Waits up to timeout_ms (then kills the process, exit code 0xDEAD), and
// collects its exit code and redirected output.
process_result finish_process(started_process& started, DWORD timeout_ms = 120000);

// start_process and finish_process in one.
process_result run_launch(const std::wstring& command_line, const launch_options& options, DWORD timeout_ms = 120000);

// A packed launcher of the suite, by file name (for instance L"app.exe").
std::wstring fixture_path(const wchar_t* name);

// The folder of the running test program.
std::wstring self_folder();

// Polls condition every few milliseconds until it holds or timeout_ms pass.
bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms);

// FormatMessageA's English text for code without its trailing line ends, the
// way the launcher's reports render it, or "unknown error".
std::string system_text(DWORD code);

// The line that fatal_os_error writes for message and code, with the CR LF of
// a redirected text stream.
std::string os_error_line(const std::string& message, DWORD code);

// A scale factor for loop counts, from VASTEL_TEST_SOAK (1 when unset), so
// that scripts/soak.sh can run the same tests much longer.
int soak_factor();

// The per-run folder name a parent run of process pid makes:
// onefile_<pid>_<6 digits>_<11 base64url characters>.
bool is_run_folder_of(const std::wstring& name, DWORD pid);
bool is_run_folder_name(const std::wstring& name);

// What the application reported: the value of every "key=value" line of
// out, in order, with a line's carriage return dropped.
std::vector<std::string> reported_values(const std::string& out, const std::string& key);

// A system test in a folder of its own (root, named from prefix), with
// root\temp made and given to every launch through options as TEMP and TMP;
// the whole folder is removed after the test.
class run_folder_test : public testing::Test {
protected:
    explicit run_folder_test(const wchar_t* prefix) : prefix_(prefix) {}
    void SetUp() override {
        root = make_temp_folder(prefix_);
        temp = root + L"\\temp";
        CreateDirectoryW(temp.c_str(), nullptr);
        use_temp_folder(options, temp);
    }
    void TearDown() override { remove_tree(root); }

    std::wstring root, temp;
    launch_options options;

private:
    const wchar_t* prefix_;
};
