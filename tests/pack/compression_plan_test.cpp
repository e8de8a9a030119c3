// The job plan: which job size and overlap each input profile gets, and the
// profile that sampling real files gives.
#include "pack/compression_plan.h"
#include "pack_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace vastel;

namespace vastel::pack {
namespace {

// Tests the two halves of choosing zstd jobs. The first test feeds made-up profiles to
// plan_compression; the second writes files and checks the profile that profile_input samples from
// them. The costly byte count joins the halves, as it is what moves the plan from small jobs to
// large ones.
constexpr uint64_t mib = uint64_t(1) << 20;

struct plan_case {
    const char* shape;
    // Total content bytes first, then the part of them that is costly to search.
    input_profile profile;
    size_t job_size;
    int overlap_log;
};

TEST(compression_plan, jobs_shrink_when_little_of_the_input_is_hard_to_compress) {
    // The switch lies at 64 MiB of costly bytes, whatever the total. 89,422,114 bytes are above
    // 67,108,864 and get 16 MiB jobs; 40,231,151 are below and get 8 MiB, as does 1 GiB with only
    // 32 MiB costly.
    const plan_case cases[] = {
        {"nothing to compress", {0, 0}, 8 * mib, 8},
        {"a small folder", {3 * mib, 3 * mib}, 8 * mib, 8},
        {"85 MiB of code and data", {89'422'114, 89'422'114}, 16 * mib, 9},
        {"the same, main library zero padded", {89'422'114, 40'231'151}, 8 * mib, 8},
        {"just under the switch", {100 * mib, 64 * mib - 1}, 8 * mib, 8},
        {"at the switch", {100 * mib, 64 * mib}, 16 * mib, 9},
        {"1 GiB, nearly all padding", {1024 * mib, 32 * mib}, 8 * mib, 8},
        {"1 GiB of data", {1024 * mib, 1024 * mib}, 16 * mib, 9},
    };
    for (const auto& c : cases) {
        compression_plan plan = plan_compression(c.profile);
        EXPECT_EQ(plan.job_size, c.job_size) << c.shape;
        // Log 8 means 2^23 bytes, or 8 MiB, and log 9 means 2^24, or 16 MiB, so both plans sit
        // exactly on the floor checked next.
        EXPECT_EQ(plan.overlap_log, c.overlap_log) << c.shape;
        // At level 19 with long matching zstd overlaps 2^(15 + log) bytes
        // and silently raises a smaller job to that, so a plan below it
        // would not be the plan zstd runs.
        EXPECT_GE(plan.job_size, size_t(1) << (15 + plan.overlap_log)) << c.shape;
    }
}

std::string noise(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top byte, because the low bits of such a generator repeat after short periods
        // and could be compressed. The same seed gives the same bytes on each run.
        c = char(seed >> 56);
    }
    return out;
}

// Words from a small vocabulary: compresses a few times, yet every
// position is worth searching.
std::string prose(size_t size, uint64_t seed) {
    static const char* const words[] = {"load", "the", "module", "from", "path", "and", "return", "value",
                                        "if", "none", "else", "raise", "error", "for", "name", "in"};
    std::string out;
    while (out.size() < size) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The top four bits give 0 to 15, so the table must keep exactly 16 words.
        out += words[seed >> 60];
        out += (seed >> 50 & 7) ? ' ' : '\n';
    }
    out.resize(size);
    return out;
}

struct profile_case {
    const char* shape;
    std::vector<std::string> files;
    uint64_t costly_bytes;
};

TEST(compression_plan, sampling_counts_what_costs_the_match_finder) {
    const std::string zeros(4 * mib, '\0');
    std::vector<std::string> small_files;
    // Each file has its own seed; 20 files of 100,000 bytes make the 2,000,000 expected below.
    for (int i = 0; i < 20; ++i) small_files.push_back(noise(100'000, uint64_t(i)));
    const profile_case cases[] = {
        {"zero padding", {zeros}, 0},
        {"a repeated pattern", {std::string(size_t(4 * mib), 'a') + std::string(size_t(mib), 'b')}, 0},
        {"noise", {noise(4 * mib, 1)}, 4 * mib},
        {"text", {prose(4 * mib, 2)}, 4 * mib},
        {"padding then noise", {zeros, noise(4 * mib, 3)}, 4 * mib},
        {"noise, padding, noise", {noise(2 * mib, 4), zeros, noise(2 * mib, 5)}, 4 * mib},
        {"files smaller than the stride", small_files, 2'000'000},
        {"empty files", {"", ""}, 0},
    };
    for (const auto& c : cases) {
        pack_test::scratch dir;
        std::vector<entry> entries;
        uint64_t total = 0;
        for (size_t i = 0; i < c.files.size(); ++i) {
            std::filesystem::path path = dir / ("f" + std::to_string(i));
            pack_test::write_file(path, c.files[i]);
            entries.push_back({u"f", path, c.files[i].size(), path.native()});
            total += c.files[i].size();
        }
        input_profile profile;
        ASSERT_TRUE(profile_input(entries, profile)) << c.shape;
        EXPECT_EQ(profile.content_bytes, total) << c.shape;
        // The estimate must match exactly, with no tolerance, although it comes from samples.
        EXPECT_EQ(profile.costly_bytes, c.costly_bytes) << c.shape;
    }
}

}  // namespace
}  // namespace vastel::pack
