// Progress of a long pack on stderr: files, bytes compressed of the total and
// throughput. Silent for packs that end within a moment. On a terminal one
// line is redrawn in place; otherwise a plain line is written now and then.
#pragma once

#include <chrono>
#include <cstdint>

namespace vastel::pack {

class progress_meter {
public:
    progress_meter(bool enabled, uint64_t files, uint64_t total_bytes);
    void update(uint64_t done_bytes);
    // For work that passes over the bytes more than once.
    void set_total(uint64_t total_bytes) { total_ = total_bytes; }
    // Ends the line, if one was shown, writing the final count unless the
    // last line already gave it: no count is ever written twice.
    void finish();

private:
    using clock = std::chrono::steady_clock;
    void show(uint64_t done_bytes, bool final_line);

    bool enabled_;
    bool terminal_;
    bool shown_ = false;
    uint64_t files_;
    uint64_t total_;
    uint64_t last_done_ = 0;
    uint64_t shown_done_ = 0;     // the count of the line last written
    clock::time_point start_;
    clock::time_point last_shown_;
};

}  // namespace vastel::pack
