// The launcher's own executable opened as a file, for reading what the
// loader mapped without paging it into the process: a page of the image,
// once read, stays in the working set, and the payload is most of the
// image.
//
// A path names a file only for as long as nobody renames it, and a running
// executable can be renamed and another file put in its place; so the file
// opened is proven to be the mapped one before any byte of it is trusted:
// a page of it is mapped as data and NtAreMappedFilesTheSame, the loader's
// own test for "this image and that view come from one file", must say so.
// While its image is mapped the file cannot be opened for writing, so what
// it reads is what the image holds. Main thread only.
#pragma once

#include <windows.h>

namespace vastel {

// Opens path for reading and returns the handle when the file is the one
// whose image holds inside_image (any address in a mapped image);
// INVALID_HANDLE_VALUE, with nothing left open, when it cannot be opened,
// mapped or proven, or is another file.
HANDLE open_mapped_image_file(const wchar_t* path, const void* inside_image);

// open_mapped_image_file with the executable's own path, as the system gives
// it.
HANDLE open_own_image_file(const void* inside_image);

// ---- for tests -------------------------------------------------------------
// The proof goes through this pointer, bound from ntdll at its first call;
// a test may point it at a replacement.
using same_mapped_files_function = LONG(WINAPI*)(PVOID image_address, PVOID view_address);
extern same_mapped_files_function same_mapped_files_call;

}  // namespace vastel
