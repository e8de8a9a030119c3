#include "pack/pack_summary.h"

#include <cstdio>

namespace vastel::pack {

std::string size_text(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = bytes / 1000.0;
    size_t unit = 0;
    // 999.96 kB would print as "1000.0 kB": such a value takes the next unit.
    while (value >= 999.95 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string summary_line(const pack_summary& s) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", s.seconds);
    return "Wrote " + s.written + ": " + std::to_string(s.files) + (s.files == 1 ? " file, " : " files, ") +
           size_text(s.content_bytes) + " \xE2\x86\x92 " + size_text(s.output_bytes) +
           (s.compressed ? "" : " uncompressed") + ", " + seconds;
}

}  // namespace vastel::pack
