// How the compressor cuts the entry stream into jobs, chosen from the input
// alone. zstd's multi-threaded frame depends on the job size and the
// overlap, never on the number of workers, so the same folder gives the same
// bytes on every machine: nothing here may look at the core count or at
// --threads.
#pragma once

#include "pack/scan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vastel::pack {

// What the plan is chosen from.
struct input_profile {
    uint64_t content_bytes = 0;  // all entries' content
    uint64_t costly_bytes = 0;   // estimate of the part that the match finder must really search
};

struct compression_plan {
    size_t job_size;  // ZSTD_c_jobSize
    int overlap_log;  // ZSTD_c_overlapLog
};

// Reads a sample of 64 KiB at every MiB of content and compresses each at
// level 1; a sample that shrinks 16 times or more (zero padding, long runs)
// costs the level-19 match finder next to nothing, any other counts in
// full. The costly share of the samples, scaled to the whole content, is
// costly_bytes. A file that cannot be read adds no sample: producing the
// stream reports it. Returns false when the sampler's memory cannot be had.
bool profile_input(const std::vector<entry>& entries, input_profile& profile);

// The job size and overlap for an input of that profile.
compression_plan plan_compression(const input_profile& profile);

}  // namespace vastel::pack
