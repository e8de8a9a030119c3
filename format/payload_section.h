// The layout of a launcher's payload section, shared by the launcher, which
// reads it from its own image, and vastel-pack, which writes it.
//
// The section is named ".vpay" and holds, from its first byte, a fixed
// header of payload_header_size bytes, then the five build-time settings as
// zero-terminated UTF-16LE strings, then the cache plan (if any) at a
// multiple of 8, then the payload blob at a multiple of 16. All fields are
// little-endian; offsets count from the section's first byte:
//
//   0   8   signature "VONEFILE"
//   8   4   format version (payload_section_version)
//   12  4   flags (payload_flag_*) and, in bits 8 to 11, the unpack
//           threads; the other bits zero
//   16  8   blob offset
//   24  8   blob length (magic and trailer included)
//   32  40  per setting, in build_setting order: u32 offset, u32 length in
//           code units without the terminating zero
//   72  8   cache plan offset (0 with no plan)
//   80  8   cache plan length (0 with no plan: a per-run folder as always)
//
// Finding the section through the image's own headers, not through a symbol,
// lets vastel-pack replace the whole section in a finished executable.
#pragma once

#include <stdint.h>

namespace vastel {

constexpr char payload_section_name[8] = {'.', 'v', 'p', 'a', 'y', 0, 0, 0};
constexpr char payload_section_signature[8] = {'V', 'O', 'N', 'E', 'F', 'I', 'L', 'E'};
constexpr uint32_t payload_section_version = 2;

// A parent run removes its per-run folder with the launcher's own walk, not
// the shell's file operation.
constexpr uint32_t payload_flag_cleanup_walk = 1;

// The hosted application keeps the system's classic search order for the
// libraries it loads by bare name, the launcher's own folder first. Clear,
// the default, such loads search the unpacked folders and System32 only.
constexpr uint32_t payload_flag_dll_search_classic = 2;

// A start that fails where nobody can see its report stays silent. Clear, the
// default, a GUI-subsystem launcher shows such a report in a message box.
constexpr uint32_t payload_flag_error_dialog_never = 4;
// Bits 8 to 11 hold how many threads a parent run unpacks with: 1 for the
// one-thread entry loop, 2 and more for one decoding thread and the rest
// writing files, 0 (every launcher packed before the field existed) for a
// count the launcher picks from the processors it may run on. A number
// rather than a bit, in bits an older launcher leaves alone, so that the
// header keeps its size and an older section reads as it always did.
constexpr uint32_t payload_flags_unpack_threads_shift = 8;
constexpr uint32_t payload_flags_unpack_threads_mask = 0xFu << payload_flags_unpack_threads_shift;
constexpr uint32_t payload_unpack_threads_max = 8;

constexpr uint32_t payload_flags_with_unpack_threads(uint32_t flags, uint32_t threads) {
    return (flags & ~payload_flags_unpack_threads_mask) |
           (threads << payload_flags_unpack_threads_shift & payload_flags_unpack_threads_mask);
}

// The unpack threads of a flags word; a value above the maximum, which no
// packer writes, counts as the maximum.
constexpr uint32_t payload_unpack_threads_of(uint32_t flags) {
    uint32_t threads = (flags & payload_flags_unpack_threads_mask) >> payload_flags_unpack_threads_shift;
    return threads < payload_unpack_threads_max ? threads : payload_unpack_threads_max;
}

constexpr uint32_t payload_header_version_at = 8;
constexpr uint32_t payload_header_flags_at = 12;
constexpr uint32_t payload_header_blob_offset_at = 16;
constexpr uint32_t payload_header_blob_length_at = 24;
constexpr uint32_t payload_header_settings_at = 32;
constexpr uint32_t payload_header_setting_size = 8;
constexpr uint32_t payload_header_plan_offset_at = 72;
constexpr uint32_t payload_header_plan_length_at = 80;
constexpr uint32_t payload_header_size = 88;

// The settings, in the order of their header slots.
enum build_setting {
    build_setting_company_name,
    build_setting_product_name,
    build_setting_version,
    build_setting_file_version,
    build_setting_product_version,
    build_setting_count,
};

}  // namespace vastel
