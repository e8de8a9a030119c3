// What a launcher was built with: the payload blob and the five build-time
// settings, read from the payload section of the launcher's own image (the
// layout is in format/payload_section.h). Nothing is copied or allocated:
// the results point into the mapped image and live as long as the process.
#pragma once

#include <stdint.h>

#include "format/payload_section.h"

namespace vastel {

// The embedded blob (magic, one zstd frame, trailer) and its length. With no
// valid payload section the result is null and *length 0, which the payload
// reader refuses as a missing header.
const unsigned char* payload_blob(uint64_t* length);

// A build-time setting as a zero-terminated UTF-16 string; "" when the
// section is missing or the setting's slot is damaged.
const wchar_t* build_setting_text(build_setting which);

// The cache plan the launcher was packed with and its length, or null and 0
// when it carries none (or the section's slot for it is damaged).
const unsigned char* cache_plan_bytes(uint64_t* length);

// Whether a parent run removes its per-run folder with the launcher's own
// walk rather than the shell's file operation.
bool build_cleanup_walk();

// Whether the hosted application keeps the classic search order for bare
// library names (the launcher's own folder first); false, the safe order,
// also when the section is missing or damaged.
bool build_dll_search_classic();

// Whether the image at image_base was packed to keep a report that nobody
// can see unshown; false, the message box allowed, also when the section is
// missing or damaged: a launcher that cannot find its payload is exactly the
// start whose user must be told. The image is a parameter because its caller
// reads the same image's subsystem.
bool build_error_dialog_never_in(const unsigned char* image_base);

// The unpack threads the launcher was packed with (format/payload_section.h):
// 0 to choose from the processors, 1 for one thread, at most
// payload_unpack_threads_max; 0 also when the section is missing or damaged.
unsigned build_unpack_threads();

// The offset in the executable's file of the length bytes at at, in the
// image mapped at image_base, when they lie wholly within the file's part
// of one section (past it the loader maps zeros the file does not hold);
// false otherwise, *offset then 0.
bool image_file_offset_in(const unsigned char* image_base, const unsigned char* at, uint64_t length,
                          uint64_t* offset);

// The launcher's own image, as the loader mapped it.
const unsigned char* own_image();

// For tests: the same lookups in a mapped image at image_base, so a test can
// hand over images it has laid out itself.
const unsigned char* payload_blob_in(const unsigned char* image_base, uint64_t* length);
const wchar_t* build_setting_text_in(const unsigned char* image_base, build_setting which);
const unsigned char* cache_plan_bytes_in(const unsigned char* image_base, uint64_t* length);
bool build_cleanup_walk_in(const unsigned char* image_base);
bool build_dll_search_classic_in(const unsigned char* image_base);
unsigned build_unpack_threads_in(const unsigned char* image_base);


}  // namespace vastel
