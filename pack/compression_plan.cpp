#include "pack/compression_plan.h"

#include "pack/files.h"

#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace vastel::pack {

namespace {

constexpr size_t sample_size = size_t(64) << 10;
constexpr uint64_t sample_stride = uint64_t(1) << 20;
constexpr size_t cheap_ratio = 16;

// With long-distance matching at level 19, zstd sizes a job's overlap from
// its default 64 MiB job: overlap log 9 is 16 MiB of the input before the
// job, log 8 is 8 MiB, and it raises a job smaller than its overlap to it.
// Each job indexes its overlap before its own bytes, so the slowest job
// costs about what job plus overlap of hard content costs, whereas zstd's
// own command line, with 64 MiB jobs, costs about what the hard content of
// its first job does. Measured on 15 cores, on a folder of 85 MiB of machine
// code and data: 16 MiB jobs with full overlap give the smallest frame, 2.2
// to 3.1 times as fast as the command line. The same folder with the main
// library's padding made zeros (38 MiB of hard content) leaves them 1.4
// times as fast, while 8 MiB jobs with an 8 MiB overlap run 2.6 to 3.3
// times as fast for 0.05% more bytes (a 4 MiB overlap costs 0.3%). Full
// overlap is kept while the hard content fills at least four of its jobs.
constexpr uint64_t full_overlap_from = uint64_t(64) << 20;
constexpr compression_plan wide_jobs{size_t(16) << 20, 9};
constexpr compression_plan narrow_jobs{size_t(8) << 20, 8};

struct cctx_free {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

}  // namespace

bool profile_input(const std::vector<entry>& entries, input_profile& profile) {
    profile = input_profile{};
    for (const auto& e : entries) profile.content_bytes += e.size;
    std::unique_ptr<ZSTD_CCtx, cctx_free> cctx(ZSTD_createCCtx());
    if (!cctx) return false;
    std::unique_ptr<char[]> sample(new char[sample_size]);
    const size_t packed_capacity = ZSTD_compressBound(sample_size);
    std::unique_ptr<char[]> packed(new char[packed_capacity]);

    uint64_t sampled = 0, costly = 0;
    uint64_t start = 0;  // content offset of the entry's first byte
    uint64_t next = 0;   // content offset of the next sample
    for (const auto& e : entries) {
        const uint64_t end = start + e.size;
        if (next < end) {
            // In the system's own form: a file past the classic limit would
            // otherwise go unsampled on Windows, and the plan, and with it
            // the blob's bytes, would depend on where the folder lies.
            std::ifstream file(system_path(e.source), std::ios::binary);
            for (; file && next < end; next += sample_stride) {
                size_t want = size_t(std::min<uint64_t>(sample_size, end - next));
                file.seekg(std::streamoff(next - start));
                file.read(sample.get(), std::streamsize(want));
                size_t got = size_t(file.gcount());
                if (got == 0) break;
                size_t n = ZSTD_compressCCtx(cctx.get(), packed.get(), packed_capacity, sample.get(), got, 1);
                sampled += got;
                if (ZSTD_isError(n) || n * cheap_ratio > got) costly += got;
            }
            while (next < end) next += sample_stride;
        }
        start = end;
    }
    // Content times costly can pass 2^64.
    if (sampled > 0) {
        profile.costly_bytes = uint64_t((unsigned __int128)profile.content_bytes * costly / sampled);
    }
    return true;
}

compression_plan plan_compression(const input_profile& profile) {
    return profile.costly_bytes >= full_overlap_from ? wide_jobs : narrow_jobs;
}

}  // namespace vastel::pack
