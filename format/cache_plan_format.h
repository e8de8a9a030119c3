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
//     verify      1 byte   verify_sizes, verify_full or verify_quick
//                          (verify_sizes in the per-run mode)
//     spec_units  u16      units of the unpack spec, without its zero
//     id_units    u16      0 or payload_id_units
//     digest_kind u16      digest_xxh64 with verify_full, else digest_none
//     entries     u32      entry count (0 in the per-run mode)
//   unpack spec   spec_units UTF-16 units and a zero unit
//   payload id    id_units UTF-16 units and a zero unit
//   each entry, in stream order:
//     name_units  u16      units of the name, without its zero
//     name        name_units UTF-16 units and a zero unit ('\' separated)
//     size        u64
//     digest      digest_size bytes, verify_full only: the XXH64 of the
//                 content with seed xxh64_seed, as a little-endian u64
// The block ends exactly after the last entry.
//
// The digests guard against accidents (a partial write, a cleaner, bit
// rot) in a folder only its owner can write, not against a forger, so a
// fast hash serves; digest_kind names it so that a later plan can carry
// another. The digest_kind field was reserved and zero before, when the
// digests were SHA-256: such plans travel only with their own launcher,
// and their folders are named by another payload id, so this launcher never
// meets one and refuses a full plan of any kind but digest_xxh64.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "format/text_units.h"

namespace vastel {

namespace cache_plan_format {

constexpr unsigned char magic[4] = {'V', 'O', 'C', 'P'};
constexpr uint8_t mode_per_run = 0;
constexpr uint8_t mode_cache = 1;
constexpr uint8_t verify_sizes = 0;
constexpr uint8_t verify_full = 1;
// Sizes, like verify_sizes, but before the application runs only in the
// folders on its DLL search path; the rest while it runs.
constexpr uint8_t verify_quick = 2;
constexpr uint16_t digest_none = 0;
constexpr uint16_t digest_xxh64 = 1;
constexpr uint64_t xxh64_seed = 0;

constexpr size_t header_size = 16;
constexpr size_t mode_offset = 4;
constexpr size_t verify_offset = 5;
constexpr size_t spec_units_offset = 6;
constexpr size_t id_units_offset = 8;
constexpr size_t digest_kind_offset = 10;
constexpr size_t entry_count_offset = 12;

// {PAYLOAD_ID}: the first 128 bits of the SHA-256 of the blob, as lowercase hex.
constexpr size_t payload_id_units = 32;
constexpr size_t digest_size = 8;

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

}  // namespace vastel
