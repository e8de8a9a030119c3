// Pieces shared by the payload tests: parameters for child cases, checks
// inside them, and recording replacements for the system calls that the
// payload code makes through its seams.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

// An environment variable of the test process, or "" when it is missing.
std::wstring test_parameter(const wchar_t* name);

// Inside a child case: when ok is false, names the failed check on standard
// error and ends the case with exit code 1.
void case_check(bool ok, const std::string& what);

// Ends a child case that got to its end: prints "passed" and exits with 0.
// A crash can end a process with code 0 under Wine (a stack overflow does),
// so success is the word on standard output, not the exit code alone.
[[noreturn]] void case_passed();
extern const std::string case_passed_output;

// Runs the case name in a child process (see run_case) and succeeds when it
// got to case_passed: exit code 0, the word, and nothing on standard error.
testing::AssertionResult case_passes(const char* name);

// What fatal_message leaves on a redirected standard output.
std::string stdout_report(const char* message);

// Every path given to recording_create_directory, which then calls the
// system's CreateDirectoryW and keeps its last error; beside it, the owner
// and DACL it was handed, as SDDL ("" without attributes, "inheritable" for
// attributes that would be inherited by children).
extern std::vector<std::wstring> directory_calls;
extern std::vector<std::wstring> directory_security;

// The SID of the user this process runs as, as SDDL text (S-1-5-...).
std::wstring current_user_sid_text();

// The owner-only security as SDDL: this user the owner, one protected
// entry, full control for this user, inherited by files and folders below.
std::wstring owner_only_text();
BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);

// The paths given to recording_create_directory that begin with prefix.
std::vector<std::wstring> directory_calls_below(const std::wstring& prefix);

// A file system of names only, for directory creation that must not touch
// the disk: fake_create_directory logs into directory_calls and fails with
// ERROR_ALREADY_EXISTS for a path in fake_existing, ERROR_ACCESS_DENIED for
// one in fake_denied, ERROR_PATH_NOT_FOUND when the parent is neither in
// fake_existing nor a bare drive; otherwise it adds the path and succeeds.
extern std::set<std::wstring> fake_existing;
extern std::set<std::wstring> fake_denied;
BOOL WINAPI fake_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);

// Failures that two writers meet in the opposite of payload order, through
// the seams of unpack/extract.h: a file named "early*" fails only once one
// named "late*" has failed (polled, with a bound, while wait_for_late is
// set), which then fails at once; "*open*" in the name fails the creation
// (ERROR_ACCESS_DENIED), "*write*" the first write (ERROR_WRITE_FAULT).
// Each failing call notes its thread in early_thread or late_thread.
// reset_ordering_failures starts over for another unpack in the same process.
extern DWORD early_thread, late_thread;
extern bool wait_for_late;
void reset_ordering_failures(bool wait);
HANDLE WINAPI ordering_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model);
BOOL WINAPI ordering_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
