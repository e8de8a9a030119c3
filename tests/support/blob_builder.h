// Test blobs built in memory, for every test that feeds the payload code: entry
// streams (whole, or piece by piece when a test needs a malformed one), zstd
// frames, and the launcher's magic and trailer around them.
//
// Two kinds of frame. A raw frame is made of stored blocks written here, with
// any window and an optional, possibly wrong, content checksum: every header
// field stays under the test's control, and the decoder treats its blocks like
// any other. A compressed frame comes from zstd's own compressor, for tests
// that need real compressed blocks to damage.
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

// Pieces of an entry stream, appended to stream. append_units writes the
// units of text alone (no zero unit); append_entry writes one whole entry,
// whose size field says declared_size whatever the length of content.
void append_units(std::string& stream, const std::wstring& text);
void append_entry(std::string& stream, const std::wstring& name, const std::string& content, uint64_t declared_size);
void append_end_marker(std::string& stream);

enum class checksum_kind { none, matching, wrong };

struct raw_frame_options {
    int window_log = 20;  // window of 2^window_log bytes (10 to 41)
    checksum_kind checksum = checksum_kind::none;
    uint8_t dictionary_id = 0;  // non-zero: the header names this dictionary
};

// One frame of stored blocks whose decoded content is content.
std::string raw_frame(const std::string& content, const raw_frame_options& options = {});

struct compressed_frame_options {
    int level = 3;
    bool checksum = true;
    bool content_size = true;  // the header carries Frame_Content_Size
};

// content compressed by zstd into one frame.
std::string compressed_frame(const std::string& content, const compressed_frame_options& options = {});

enum class trailer_kind { standard, changed, absent };

// The magic, the frame, and the trailer: the padding and the 64-bit offset of
// the trailer value itself (standard), other bytes of the same length
// (changed), or nothing (absent).
std::string launcher_blob(const std::string& frame, trailer_kind trailer = trailer_kind::standard);

// The usual case: an entry stream of entries in a raw frame with a trailer.
std::string blob_of(const std::vector<test_entry>& entries);

// Content whose bytes differ from their neighbours, so a piece copied to the
// wrong place shows.
std::string pattern_bytes(size_t length, uint32_t seed = 1);

// The XXH64 hash with seed 0, whose low 32 bits are zstd's content checksum.
uint64_t xxh64(const std::string& data);
