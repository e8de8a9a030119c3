// The payload blob (layout in payload/payload_format.h): the magic, one zstd
// frame holding the entry stream, and the payload trailer. Writing compresses a scanned folder; reading finds a blob in a file (bare
// or inside a launcher) and walks its entries.
#pragma once

#include "pack/progress.h"
#include "pack/scan.h"
#include "payload/payload_format.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace vastel::pack {

// zstd's frame magic number as it is stored, least significant byte first.
constexpr unsigned char frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};

struct compression_settings {
    int level = 19;
    unsigned threads = 0;          // 0: one worker per core
    int window_log = payload_window_log_max;
    bool checksum = true;
};

// Compresses the entry stream of scan into a whole blob written to out.
// Returns "" or why it failed; the caller discards a partial output.
std::string write_blob(const scan_result& scan, const compression_settings& settings, std::FILE* out,
                       progress_meter& progress);

// The same stream, uncompressed.
std::string write_stream(const scan_result& scan, std::FILE* out);

// Where a blob lies in the bytes of a file: at offset 0, or inside an
// executable, found by the magic followed by a zstd frame whose end is
// followed by the padding and a trailer that matches.
struct blob_location {
    size_t offset;
    size_t length;
    size_t frame_size;
};
bool locate_blob(std::string_view file, blob_location& where);

struct listed_entry {
    std::u16string name;
    uint64_t size;
};

struct walk_summary {
    uint64_t entries = 0;
    uint64_t content_bytes = 0;
    uint64_t stream_bytes = 0;   // up to and including the end marker
    bool checksummed = false;
};

// Decodes the frame and reports each entry. With verify, decoding goes on to
// the end of the frame, so that zstd checks the content checksum, and the
// names are held to the format's rules. Returns "" or the fault found.
std::string walk_blob(std::string_view blob, const blob_location& where, bool verify,
                      const std::function<void(const listed_entry&)>& on_entry, walk_summary& summary);

}  // namespace vastel::pack
