// The cache plan: what a launcher carries about where it unpacks and, in the
// cache mode, what a folder must hold before it is used. One binary block in
// the launcher's read-only data, written by vastel-pack and read by the
// launcher; both include this header, which needs no Windows header.
//
// Layout, little-endian, every field a multiple of two bytes so that the
// UTF-16 texts stay aligned when the block is:
//   header (plan_header_size bytes)
//     magic       4 bytes  "VOCP"
//     mode        1 byte   mode_per_run or mode_cache
//     verify      1 byte   verify_sizes or verify_full (verify_sizes in the per-run mode)
//     spec_units  u16      units of the unpack spec, without its zero
//     id_units    u16      0 or payload_id_units
//     reserved    u16      0
//     entries     u32      entry count (0 in the per-run mode)
//   unpack spec   spec_units UTF-16 units and a zero unit
//   payload id    id_units UTF-16 units and a zero unit
//   each entry, in stream order:
//     name_units  u16      units of the name, without its zero
//     name        name_units UTF-16 units and a zero unit ('\' separated)
//     size        u64
//     digest      digest_size bytes of SHA-256 of the content, verify_full only
// The block ends exactly after the last entry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "format/text_units.h"

namespace cache_plan_format {

constexpr unsigned char magic[4] = {'V', 'O', 'C', 'P'};
constexpr uint8_t mode_per_run = 0;
constexpr uint8_t mode_cache = 1;
constexpr uint8_t verify_sizes = 0;
constexpr uint8_t verify_full = 1;

constexpr size_t header_size = 16;
constexpr size_t mode_offset = 4;
constexpr size_t verify_offset = 5;
constexpr size_t spec_units_offset = 6;
constexpr size_t id_units_offset = 8;
constexpr size_t entry_count_offset = 12;

// {PAYLOAD_ID}: the first 128 bits of the SHA-256 of the blob, as lowercase hex.
constexpr size_t payload_id_units = 32;
constexpr size_t digest_size = 32;

// Files the launcher keeps at the top of a cache folder beside the payload's
// own: the record written last before a folder is published, and the file
// every instance using the folder holds open. No top-level entry of a cache
// launcher's payload may take these names (a per-run folder has no records).
// Each side reads them in its own code units: completion_record_name<wchar_t>
// in the launcher, <char16_t> in the packer.
constexpr char completion_record_text[] = ".onefile_complete";
constexpr char in_use_text[] = ".onefile_in_use";
template <typename unit>
constexpr auto completion_record_name = in_units<unit>(completion_record_text);
template <typename unit>
constexpr auto in_use_name = in_units<unit>(in_use_text);

}  // namespace cache_plan_format
