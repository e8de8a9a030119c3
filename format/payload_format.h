// The payload blob's layout, stated once for the launcher that reads it and
// vastel-pack that writes it. Plain constants, no Windows headers, so that a
// host tool can include it too.
//
// A blob of L bytes: the magic, one zstd frame holding the entry stream, then
// the payload trailer: payload_trailer_padding zero bytes and an unsigned
// 64-bit little-endian value equal to L - 8 (the offset at which that value
// itself is stored). The launcher reads nothing after the frame.
//
// The entry stream: per entry a name (UTF-16LE code units, then one zero
// unit), an unsigned 64-bit little-endian content size and that many content
// bytes; an empty name (a lone zero unit) ends it. Fields follow one another
// without alignment.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vastel {

constexpr size_t payload_magic_length = 3;
constexpr unsigned char payload_magic[payload_magic_length] = {'Z', 'U', 'B'};

constexpr size_t payload_trailer_padding = 3;
constexpr size_t payload_trailer_value_size = 8;
constexpr size_t payload_trailer_length = payload_trailer_padding + payload_trailer_value_size;

// The launcher decodes with zstd's default limits, which refuse a frame whose
// window exceeds 2^payload_window_log_max bytes.
constexpr int payload_window_log_max = 27;

// Size fields of the entry stream, in bytes.
constexpr size_t entry_size_field_length = 8;

// The launcher's name buffer: a name of at most entry_name_capacity - 1 code
// units, its zero unit included in the capacity.
constexpr size_t entry_name_capacity = 1024;

// The full path of an entry (target_dir, a backslash, the name) in code
// units, terminating zero included.
constexpr size_t entry_path_capacity = 4096;

}  // namespace vastel
