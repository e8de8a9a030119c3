// Test blobs built in memory: entry streams, zstd frames made of raw (stored)
// blocks with any window and an optional content checksum, and the launcher's
// magic and trailer around them. Frames of raw blocks keep every header field
// under the test's control; the decoder treats their blocks like any other.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct test_entry {
    std::wstring name;
    std::string content;
};

// The entry stream: each name with its zero unit, the 64-bit size, the
// content; then the end marker unless end_marker is false.
std::string entry_stream(const std::vector<test_entry>& entries, bool end_marker = true);

enum class checksum_kind { none, matching, wrong };

struct frame_options {
    int window_log = 20;  // window of 2^window_log bytes (10 to 41)
    checksum_kind checksum = checksum_kind::none;
    uint8_t dictionary_id = 0;  // non-zero: the header names this dictionary
};

// One zstd frame whose decoded content is content.
std::string raw_frame(const std::string& content, const frame_options& options = {});

enum class trailer_kind { standard, changed, absent };

// "ZUB", the frame, and the trailer: three zero bytes and the 64-bit offset
// of the trailer value itself (standard), other bytes of the same length
// (changed), or nothing (absent).
std::string launcher_blob(const std::string& frame, trailer_kind trailer = trailer_kind::standard);

// The usual case: an entry stream of entries in a frame with a trailer.
std::string blob_of(const std::vector<test_entry>& entries);

// Content whose bytes differ from their neighbours, so a piece copied to the
// wrong place shows.
std::string pattern_bytes(size_t length, uint32_t seed = 1);

// The XXH64 hash with seed 0, whose low 32 bits are zstd's content checksum.
uint64_t xxh64(const std::string& data);
