// The payload blob: the magic "ZUB", one zstd frame holding the entry stream,
// three zero bytes and a u64 LE trailer equal to the blob's length minus 8.
// Writing compresses a scanned folder; pack/blob_reader.h reads blobs back.
#pragma once

#include "pack/progress.h"
#include "pack/scan.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace vastel::pack {

constexpr char blob_magic[3] = {'Z', 'U', 'B'};
constexpr unsigned char frame_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr size_t blob_padding = 3;
constexpr size_t blob_trailer_size = 8;
// The launcher decodes with zstd's default window limit.
constexpr int max_window_log = 27;

struct compression_settings {
    int level = 19;
    unsigned threads = 0;          // 0: one worker per core
    int window_log = max_window_log;
    bool checksum = true;
};

// Compresses the entry stream of scan into a whole blob written to out.
// Returns "" or why it failed; the caller discards a partial output.
std::string write_blob(const scan_result& scan, const compression_settings& settings, std::FILE* out,
                       progress_meter& progress);

// The same stream, uncompressed.
std::string write_stream(const scan_result& scan, std::FILE* out);

}  // namespace vastel::pack
