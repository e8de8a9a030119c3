// The words of a pack: the progress line, which never repeats a count, and
// the summary line's sizes.
#include "pack/pack_summary.h"
#include "pack/progress.h"
#include "pack_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace vastel;

namespace pack_test {
namespace {

using namespace vastel::pack;

// What a meter writes to stderr (a file, so no terminal) while it is fed
// update(total) until its first line appears, then finished; as a pack
// whose compressor reports its whole input consumed before the frame ends.
std::string meter_output_at_full_count(const fs::path& capture) {
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int file = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
    {
        progress_meter meter(true, 3, 5000);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fs::file_size(capture) == 0 && std::chrono::steady_clock::now() < deadline) meter.update(5000);
        meter.update(5000);
        meter.finish();
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return read_file(capture);
}

TEST(progress_meter, writes_the_full_count_once) {
    scratch dir;
    std::string out = meter_output_at_full_count(dir / "stderr.txt");
    ASSERT_NE(out.find("(100%)"), std::string::npos) << out;
    EXPECT_EQ(out.find("(100%)"), out.rfind("(100%)")) << out;
    EXPECT_EQ(out.back(), '\n');
}

TEST(pack_summary, sizes_are_decimal_with_one_digit) {
    const std::pair<uint64_t, const char*> rows[] = {
        {0, "0 bytes"},         {1, "1 byte"},         {999, "999 bytes"},     {1000, "1.0 kB"},
        {1049, "1.0 kB"},       {1050, "1.1 kB"},      {999949, "999.9 kB"},  {999950, "1.0 MB"},
        {89400000, "89.4 MB"},  {12149999, "12.1 MB"}, {4200000000, "4.2 GB"}, {7300000000000, "7.3 TB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(pack_summary, one_line_names_what_was_written) {
    pack_summary s{"App.exe", 977, 89400000, 12100000, true, 2.43};
    EXPECT_EQ(summary_line(s), "Wrote App.exe: 977 files, 89.4 MB \xE2\x86\x92 12.1 MB, 2.4 s");
    s = {"app.stream", 1, 1500, 1530, false, 0.04};
    EXPECT_EQ(summary_line(s), "Wrote app.stream: 1 file, 1.5 kB \xE2\x86\x92 1.5 kB uncompressed, 0.0 s");
}

}  // namespace
}  // namespace pack_test
