// Test support: starting a Windows program (often the test program itself in a
// "case" mode) and collecting its exit code and output byte for byte.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// The status of a process ended by the launcher's abnormal stop: the
// platform's fail-fast, which Windows and Wine report alike.
constexpr DWORD abnormal_stop_status = 0xC0000409;

struct process_result {
    DWORD exit_code = 0;
    std::string out;  // standard output, exact bytes
    std::string err;  // standard error, exact bytes
};

// Where a started program begins: this process's environment without the
// variables whose names begin with unset_env_prefix (any case), then set_env
// (names compared without case), and the current folder.
struct child_environment {
    std::map<std::wstring, std::wstring> set_env;       // added or replaced
    std::wstring unset_env_prefix = L"VASTEL_";         // removed before set_env applies
    std::wstring current_directory;                     // empty: inherit
};

struct process_options : child_environment {
    std::string input;                                  // fed to standard input
    DWORD timeout_ms = 120000;                          // then the process is killed (exit code 0xDEAD)
};

// Points both TEMP and TMP of the started program at folder.
void use_temp_folder(child_environment& environment, const std::wstring& folder);

// Runs command_line (program path first, quoted as needed) with standard
// streams redirected to files, and returns what it wrote.
process_result run_process(const std::wstring& command_line, const process_options& options = {});

// The CreateProcessW call under every helper here: command_line in
// environment, with creation_flags added to CREATE_UNICODE_ENVIRONMENT.
// std_handles (input, output, error) are passed with STARTF_USESTDHANDLES and
// handles are inherited; null starts the program with neither. Returns 0 and
// fills info (both handles the caller's), or CreateProcessW's error code.
DWORD start_child(const std::wstring& command_line, const child_environment& environment, DWORD creation_flags,
                  const HANDLE* std_handles, PROCESS_INFORMATION& info);

// Waits up to timeout_ms for process, then kills it with exit code 0xDEAD;
// returns its exit code. The handle stays open.
DWORD wait_for_exit(HANDLE process, DWORD timeout_ms);

// Standard streams on files in a fresh folder under %TEMP%: input holds
// what the program reads, output and error start empty. The three handles
// are inheritable and the caller's to close once the program has started.
struct redirect_files {
    std::wstring folder;
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
};
redirect_files open_redirect_files(const std::string& input);

// What the program wrote to the files of open_redirect_files, into result;
// then removes their folder.
void collect_redirect_files(const std::wstring& folder, process_result& result);

// An inheritable handle on path for a program's standard stream: read from
// an existing file, or written to a new one (NUL works too).
HANDLE open_inheritable(const std::wstring& path, bool write);

// Everything that can still be read from handle (a file or a pipe).
std::string read_to_end(HANDLE handle);

// The running program's own path.
std::wstring self_path();

// Quotes one argument the way CommandLineToArgvW splits it back.
std::wstring quote_argument(const std::wstring& argument);

// If the process's command line holds "--case=NAME", runs the case registered under NAME
// (which must not return; it usually ends the process) and never returns;
// otherwise returns. Call first thing in main().
using case_function = void (*)();
void register_case(const char* name, case_function function);
void run_case_if_requested();

// Runs the test program itself in case mode.
process_result run_case(const char* name, const process_options& options = {}, const std::wstring& extra_arguments = L"");

// In a case: the rest of this process's first argument that begins with key
// (L"--temp=" gives C:\x from "--temp=C:\x"), or "" when there is none.
std::wstring argument_value(const wchar_t* key);

// A fresh empty folder under %TEMP%, removed by the caller with remove_tree.
std::wstring make_temp_folder(const wchar_t* prefix);
void remove_tree(const std::wstring& path);

// The names directly inside folder (no "." or ".."), sorted; none when it
// cannot be listed.
std::vector<std::wstring> list_names(const std::wstring& folder);

// Every file and folder below root, as paths relative to root, folders with
// a trailing backslash, sorted.
std::vector<std::wstring> list_tree(const std::wstring& root);

// Makes link a link to the folder target that the system shows as a reparse
// point: under Wine a Linux symbolic link through Z: (Wine makes neither
// junctions nor symbolic links itself), on Windows a directory symbolic
// link. true when the link is in place.
bool make_directory_link(const std::wstring& link, const std::wstring& target);

// Removes such a link (or one of make_file_link) itself, never what it
// points to. remove_tree uses it for every reparse point it meets.
void remove_directory_link(const std::wstring& link);

// Makes link a symbolic link to the file target: under Wine a Linux one
// through Z:, which Wine shows as a plain file (no reparse point), on
// Windows a file symbolic link. true when something is in place at link.
// Remove it with remove_directory_link, before the test's remove_tree,
// whose DeleteFileW would delete the target under Wine.
bool make_file_link(const std::wstring& link, const std::wstring& target);

// Whole-file helpers.
std::string read_file(const std::wstring& path);
void write_file(const std::wstring& path, const std::string& bytes);
bool path_exists(const std::wstring& path);

// UTF-8 <-> UTF-16.
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

#define VASTEL_CASE(name)                                              \
    static void name##_case();                                          \
    static const bool name##_registered = (register_case(#name, name##_case), true); \
    static void name##_case()
