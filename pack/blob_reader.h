// Reading a payload blob back: finding it in a bare blob file or in a
// launcher, and walking its entries as the launcher would.
#pragma once

#include "pack/blob.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vastel::pack {

// Where a blob lies in the bytes of a file: the whole file, or inside an
// executable, where the payload section's header names it. Either way it
// must be the magic, one zstd frame, the padding and a matching trailer.
struct blob_location {
    size_t offset;
    size_t length;
    size_t frame_size;
};
bool locate_blob(std::string_view file, blob_location& where);

// What is said of a file in which locate_blob finds no blob.
constexpr const char* no_blob_found =
    "holds no payload blob (\"ZUB\", a zstd frame and a matching trailer, alone or in a launcher's payload section)";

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
