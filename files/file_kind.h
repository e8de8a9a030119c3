// What a file's attributes say it is, for the code that must never follow a
// link or junction: a reparse point counts as neither a folder nor a file,
// only as itself.
#pragma once

#include <windows.h>

namespace vastel {

// A folder that is no link or junction.
inline bool is_real_folder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A file that is neither a folder nor a link.
inline bool is_plain_file(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace vastel
