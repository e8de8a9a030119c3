// The one line that ends a successful pack: what was written, from how
// many files and bytes, into how many bytes, in how long. Sizes are decimal
// (a kB is 1000 bytes, an MB 10^6) with one digit after the point.
#pragma once

#include <cstdint>
#include <string>

namespace vastel::pack {

struct pack_summary {
    std::string written;        // what was written, as the user names it
    uint64_t files = 0;
    uint64_t content_bytes = 0; // the files' sizes together
    uint64_t output_bytes = 0;  // what was written (the blob, for a source)
    bool compressed = true;     // false for the bare entry stream
    double seconds = 0;
};

// "977 bytes", "12.3 kB", "89.4 MB", "1.2 GB".
std::string size_text(uint64_t bytes);

// "Wrote App.exe: 977 files, 89.4 MB → 12.1 MB, 2.4 s", without a line end.
std::string summary_line(const pack_summary& summary);

}  // namespace vastel::pack
