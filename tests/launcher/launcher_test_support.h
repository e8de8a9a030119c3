// Test support for the launch sequence's unit tests: the test program started
// again as a long-lived helper process, and small run-state set-ups.
#pragma once

#include <windows.h>

#include <string>

#include "tests/support/child_process.h"

// Starts program (default: this test program) with "--case=NAME" and returns
// once the case has called signal_ready (or at once, for a case that does
// not); the caller terminates or waits for it and closes both handles.
PROCESS_INFORMATION start_case(const char* name, const std::wstring& program = self_path(),
                               bool wait_until_ready = false);

// In a case started by start_case: tells the starter that the process runs.
void signal_ready();

// Ends a helper started by start_case and closes its handles.
void stop_case(PROCESS_INFORMATION& process);

// Points target_dir at path and marks it for removal.
void use_target_dir(const std::wstring& path);

// Whether path names a directory.
bool directory_exists(const std::wstring& path);
