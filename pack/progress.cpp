#include "pack/progress.h"

#include <cstdio>
#include <unistd.h>

namespace vastel::pack {

namespace {
constexpr auto quiet_start = std::chrono::milliseconds(1000);
constexpr auto terminal_interval = std::chrono::milliseconds(200);
constexpr auto plain_interval = std::chrono::seconds(10);
constexpr double mebibyte = 1024.0 * 1024.0;
}  // namespace

progress_meter::progress_meter(bool enabled, uint64_t files, uint64_t total_bytes)
    : enabled_(enabled), terminal_(isatty(STDERR_FILENO) == 1), files_(files), total_(total_bytes),
      start_(clock::now()), last_shown_(start_) {}

void progress_meter::update(uint64_t done_bytes) {
    last_done_ = done_bytes;
    if (!enabled_) return;
    auto now = clock::now();
    if (now - start_ < quiet_start) return;
    // The compressor reports the same count again while it drains its last
    // jobs: a line that says nothing new is not written twice.
    if (shown_ && done_bytes == shown_done_) return;
    if (shown_ && now - last_shown_ < (terminal_ ? terminal_interval : plain_interval)) return;
    show(done_bytes, false);
}

void progress_meter::finish() {
    if (!enabled_ || !shown_) return;
    if (last_done_ != shown_done_) {
        show(last_done_, true);
    } else if (terminal_) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
}

void progress_meter::show(uint64_t done_bytes, bool final_line) {
    auto now = clock::now();
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? done_bytes / mebibyte / seconds : 0;
    double percent = total_ > 0 ? 100.0 * done_bytes / total_ : 100.0;
    char line[160];
    std::snprintf(line, sizeof line, "vastel-pack: %llu files, %.1f of %.1f MiB compressed (%.0f%%), %.1f MiB/s",
                  static_cast<unsigned long long>(files_), done_bytes / mebibyte, total_ / mebibyte, percent, rate);
    if (terminal_) {
        // Clear to the end of the line: the new text may be shorter.
        std::fprintf(stderr, "\r%s\x1b[K%s", line, final_line ? "\n" : "");
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
    shown_ = true;
    shown_done_ = done_bytes;
    last_shown_ = now;
}

}  // namespace vastel::pack
