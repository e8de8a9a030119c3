// Test support: a Windows program run with its three standard streams on
// pipes, so that exact bytes, full 32-bit exit codes and output that arrives
// while the program still runs can be checked.
#pragma once

#include <windows.h>

#include <string>

#include "tests/support/child_process.h"

struct piped_process {
    HANDLE process = nullptr;
    DWORD process_id = 0;
    HANDLE input = nullptr;   // write end of the program's standard input
    HANDLE output = nullptr;  // read end of its standard output
    HANDLE error = nullptr;   // read end of its standard error
};

// Starts command_line (program path first) with pipes for its standard
// streams and the environment of options (VASTEL_ variables removed, set_env
// added). creation_flags go to CreateProcessW. process is null on failure.
piped_process start_piped(const std::wstring& command_line, const process_options& options = {},
                          DWORD creation_flags = 0);

// Reads from pipe until marker has arrived (true), or the pipe closes or
// bound_ms pass without it (false). Everything read is appended to received.
bool read_until(HANDLE pipe, const std::string& marker, std::string& received, DWORD bound_ms = 60000);

// Writes input, closes standard input, collects both outputs to their end and
// the exit code (0xDEAD after options.timeout_ms, when the program is
// killed), and closes every handle.
process_result finish_piped(piped_process& started, const std::string& input = "",
                            DWORD timeout_ms = 120000);

process_result run_piped(const std::wstring& command_line, const process_options& options = {});
