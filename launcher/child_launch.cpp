#include "launcher/child_launch.h"

#include <wchar.h>
#include <windows.h>
#include <shellapi.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "launcher/child_job.h"
#include "launcher/cleanup.h"
#include "launcher/parent_wait.h"
#include "launcher/run_arguments.h"
#include "launcher/run_state.h"
#include "launcher/session_window.h"
#include "paths/env.h"
#include "paths/shell_library.h"
#include "unpack/run_steps.h"

namespace vastel {

wchar_t command_line[command_line_capacity];

namespace {

wchar_t launcher_directory[launcher_directory_capacity];
wchar_t module_path[module_path_capacity];
// The end of the text in command_line, kept as it grows: looking for the end
// before each of its up to 32,767 one-unit appends would make building the
// line quadratic in its length.
size_t command_line_length;

void append_units(const wchar_t* units, size_t count) {
    bounded_append_at(command_line, command_line_capacity, &command_line_length, units, count);
}

void append_text(const wchar_t* text) {
    append_units(text, static_cast<size_t>(-1));
}

void append_backslashes(size_t count) {
    for (size_t i = 0; i < count; ++i) append_units(L"\\", 1);
}

// Room for every argument a command line of 32,767 units can hold, and the
// closing null.
constexpr int runtime_arguments_capacity = 16385;
wchar_t* runtime_arguments[runtime_arguments_capacity];

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// true when the C runtime's split of the command line is the one
// CommandLineToArgvW gives, without asking it: shell32 costs tens of
// milliseconds to load under Wine. The two split the same way, at blanks with
// backslashes as text, wherever no double quote follows the program name;
// that is checked against what the C runtime made of the line, so any other
// line is left to CommandLineToArgvW.
bool runtime_split_is_exact() {
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr || run_argument_count < 1 || run_argument_count >= runtime_arguments_capacity) return false;
    const wchar_t* p = line;
    // The program name: up to the closing quote if it opens with one, else
    // up to the first blank, the same for both.
    if (*p == L'"') {
        ++p;
        while (*p != 0 && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != 0 && !is_blank(*p)) ++p;
    }
    if (wcschr(p, L'"') != nullptr) return false;
    int index = 1;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == 0) break;
        const wchar_t* begin = p;
        while (*p != 0 && !is_blank(*p)) ++p;
        size_t units = static_cast<size_t>(p - begin);
        if (index >= run_argument_count) return false;
        const wchar_t* argument = run_arguments[index++];
        if (wcsncmp(argument, begin, units) != 0 || argument[units] != 0) return false;
    }
    return index == run_argument_count;
}

// The launcher's own path, once. A name the system cuts short at the
// capacity is a prefix of the real one: it names another file, or a folder
// above it, and the child must never be started by it.
void read_module_path() {
    if (module_path[0] != 0) return;
    DWORD length = GetModuleFileNameW(nullptr, module_path, module_path_capacity);
    if (length == 0 || length >= module_path_capacity) abnormal_stop();
}

void build_command_line() {
    int count = 0;
    wchar_t** arguments = child_run_arguments(&count);
    clear_command_line();
    for (int i = 0; i < count; ++i) {
        if (i > 0) append_text(L" ");
        append_quoted_argument(arguments[i]);
    }
}

}  // namespace

void publish_child_environment() {
    bounded_copy(launcher_directory, launcher_directory_capacity, get_own_exe_path(false));
    wchar_t* last_backslash = wcsrchr(launcher_directory, L'\\');
    if (last_backslash != nullptr) *last_backslash = 0;
    env_set("VASTEL_ONEFILE_DIRECTORY", launcher_directory);
    env_set("VASTEL_ORIGINAL_ARGV0", run_arguments[0]);
}

wchar_t** child_run_arguments(int* count) {
    read_module_path();
    if (runtime_split_is_exact()) {
        runtime_arguments[0] = module_path;
        for (int i = 1; i < run_argument_count; ++i) runtime_arguments[i] = run_arguments[i];
        runtime_arguments[run_argument_count] = nullptr;
        *count = run_argument_count;
        return runtime_arguments;
    }
    wchar_t** arguments = command_line_to_argv_call(GetCommandLineW(), count);
    if (arguments == nullptr) {
        DWORD error = GetLastError();
        fatal_launch_error(error);
    }
    arguments[0] = module_path;
    // The list is never freed: it serves until the process ends.
    return arguments;
}

void clear_command_line() {
    command_line[0] = 0;
    command_line_length = 0;
}

// Backslashes are literal except in front of a double quote, where 2n of
// them stand for n. So a run of n backslashes is doubled where a quote or the
// closing quote follows, and copied unchanged elsewhere.
void append_quoted_argument(const wchar_t* argument) {
    // An empty argument would leave nothing but its separating space behind,
    // and the child would lose it.
    if (argument[0] != 0 && wcspbrk(argument, L" \t\n\v\"") == nullptr) {
        append_text(argument);
        return;
    }
    append_text(L"\"");
    const wchar_t* p = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*p == L'\\') {
            ++backslashes;
            ++p;
        }
        if (*p == 0) {
            append_backslashes(2 * backslashes);
            break;
        }
        if (*p == L'"') {
            append_backslashes(2 * backslashes + 1);
        } else {
            append_backslashes(backslashes);
        }
        append_units(p, 1);
        ++p;
    }
    append_text(L"\"");
}

int launch_child_run() {
    publish_child_environment();

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    build_command_line();
    set_parent_shutdown_level();

    PROCESS_INFORMATION process = {};
    begin_run_step();
    DWORD error = start_child_in_job(module_path, command_line, startup, process);
    if (error != 0) fatal_launch_error(error);
    CloseHandle(process.hThread);
    publish_child_handle(process.hProcess);
    end_run_step();

    DWORD exit_code = 0;
    if (process.hProcess != nullptr) {
        wait_for_child_run(process.hProcess);
        if (!GetExitCodeProcess(process.hProcess, &exit_code)) exit_code = 1;
        retire_child_handle();
    }
    // A child that cleanup_run terminated exits with the terminate code, 0;
    // the run was interrupted, which must not pass for success.
    if (child_terminated_by_cleanup()) exit_code = STATUS_CONTROL_C_EXIT;

    cleanup_run();
    return static_cast<int>(exit_code);
}

}  // namespace vastel
