// The payload blob (layout in format/payload_format.h): the magic, one zstd
// frame holding the entry stream, and the payload trailer. Writing
// compresses a scanned folder; pack/blob_reader.h reads blobs back.
#pragma once

#include "pack/entry_stream.h"
#include "pack/progress.h"
#include "pack/scan.h"
#include "pack/window_choice.h"
#include "format/payload_format.h"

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
    int window_log = 0;            // 0: the smallest within the bound (pack/window_choice.h)
    bool checksum = true;
};

// Compresses the entry stream of scan into a whole blob written to out.
// observe, when given, sees each piece of the stream once, before it is
// compressed. chosen, when given, gets the window used and the trials that
// chose it. Returns "" or why it failed; the caller discards a partial
// output.
std::string write_blob(const scan_result& scan, const compression_settings& settings, std::FILE* out,
                       progress_meter& progress, const stream_sink& observe = nullptr,
                       window_choice* chosen = nullptr);

// The same stream, uncompressed.
std::string write_stream(const scan_result& scan, std::FILE* out);

}  // namespace vastel::pack
