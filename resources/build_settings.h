// Constants fixed when a launcher is built. They are defined by the generated
// source that vastel-pack writes for each launcher (payload blob, its length,
// the five build-time settings and the cleanup method), never read from
// anywhere at run time.
#pragma once

extern "C" {
// The embedded blob: magic, one zstd frame, trailer.
extern const unsigned char payload_blob[];
extern const unsigned long long payload_blob_length;

// The build-time settings, zero-terminated UTF-16.
extern const wchar_t build_company_name[];
extern const wchar_t build_product_name[];
extern const wchar_t build_version[];
extern const wchar_t build_file_version[];
extern const wchar_t build_product_version[];

// How a parent run removes its own per-run folder: 0, the shell's file
// operation; 1, the launcher's own walk ("vastel-pack pack --cleanup walk").
extern const unsigned char build_cleanup_walk;
}
