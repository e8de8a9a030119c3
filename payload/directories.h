// Directory creation with a process-wide memo of known directories.
#pragma once

constexpr int known_directories_capacity = 1024;

// Makes one directory (full path, no trailing backslash); true when it exists
// afterwards as far as can be told. Remembers every directory made or found.
bool create_directory_memo(const wchar_t* path);

// Makes every missing directory above file_path, top-down; true when the
// immediate parent exists afterwards or file_path has no parent.
bool create_parent_directories(const wchar_t* file_path);
