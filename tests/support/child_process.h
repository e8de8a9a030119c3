// Test support: starting a Windows program (often the test program itself in a
// "case" mode) and collecting its exit code and output byte for byte.
#pragma once

#include <windows.h>

#include <map>
#include <string>

struct process_result {
    DWORD exit_code = 0;
    std::string out;  // standard output, exact bytes
    std::string err;  // standard error, exact bytes
};

struct process_options {
    std::string input;                                  // fed to standard input
    std::map<std::wstring, std::wstring> set_env;       // added or replaced
    std::wstring unset_env_prefix = L"VASTEL_";         // removed before set_env applies
    std::wstring current_directory;                     // empty: inherit
    DWORD timeout_ms = 120000;                          // then the process is killed (exit code 0xDEAD)
};

// Runs command_line (program path first, quoted as needed) with standard
// streams redirected to files, and returns what it wrote.
process_result run_process(const std::wstring& command_line, const process_options& options = {});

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

// A fresh empty folder under %TEMP%, removed by the caller with remove_tree.
std::wstring make_temp_folder(const wchar_t* prefix);
void remove_tree(const std::wstring& path);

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
