// Directory creation with a process-wide memo of known directories.
//
// Entries name files only; the directories above them are made on demand, and
// every directory made or found is remembered for the rest of the process, so
// it costs system calls only for the first file placed in it. The memo is a
// table of known_directories_capacity heap copies (never freed), slot 0 the
// user's profile folder ("{HOME}"), compared exactly, code unit by code unit.
// Main thread only. Paths are full, zero-terminated UTF-16 paths of at most
// directory_path_capacity - 1 units, without a trailing backslash.
#pragma once

#include <stddef.h>
#include <windows.h>

namespace vastel {

constexpr int known_directories_capacity = 1024;
constexpr size_t directory_path_capacity = 4096;

// Makes every missing directory above file_path, top-down; true when the
// immediate parent exists afterwards or file_path has no parent (no backslash
// after its first unit). false: the last error is that of the topmost level
// that could not be made. A file_path of directory_path_capacity units or
// more is the abnormal stop.
bool create_parent_directories(const wchar_t* file_path);

enum class new_directory_result { made, exists, refused };

// Makes path as a directory that did not exist before, after its missing
// parents, owner-only (files/owner_only.h), and remembers it (made).
// exists: something (a directory or a file) already stands at path, and
// nothing was made there. refused: any other failure, path unremembered, the
// creation's error left as the last error; the caller must then not make
// path some other way, which would give it neither the owner-only list nor
// the certainty that it is new.
new_directory_result create_new_directory(const wchar_t* path);

// Forgets every remembered directory but slot 0, for a run that has removed
// the tree it unpacked into and unpacks again: a name remembered from the
// removed tree would never be made again.
void forget_known_directories();

// ---- for tests -------------------------------------------------------------
// Nothing outside directories.cpp uses what follows; tests use it to make
// one directory, look at the memo and replace the system call.

// Makes one directory; true when it exists afterwards as far as can be told
// (remembered, a bare drive such as "C:", created, or reported as already
// existing, even when a file stands there). Remembers what it made or found
// while the table has room. The first call seeds slot 0; when "{HOME}" cannot
// be expanded it ends with fatal_expand_error (message, then abnormal stop).
bool create_directory_memo(const wchar_t* path);

// The memo: filled from slot 0 upward, known_directory_count slots in use.
extern wchar_t* known_directories[known_directories_capacity];
extern int known_directory_count;

// Every directory creation goes through this pointer, which starts out as the
// system's CreateDirectoryW; a test may point it at a recording replacement.
using create_directory_function = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
extern create_directory_function create_directory_call;

}  // namespace vastel
