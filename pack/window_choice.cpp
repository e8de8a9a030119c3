#include "pack/window_choice.h"

namespace vastel::pack {

int largest_useful_window_log(uint64_t stream_size, int window_log_max) {
    int log = 10;  // zstd's least window
    while (log < window_log_max && (uint64_t(1) << log) < stream_size) ++log;
    return log;
}

int window_trial_limit(int largest) {
    int trials = 1;
    for (int candidates = largest - smallest_trial_window_log; candidates > 0; candidates /= 2) ++trials;
    return trials;
}

bool within_window_bound(uint64_t size, uint64_t reference) {
    // In 128 bits: a frame's size times 1005 can pass 2^64 only for frames
    // of 16 EiB, but the test costs nothing.
    return (unsigned __int128)size * 1000 <= (unsigned __int128)reference * window_size_bound_per_mille;
}

window_choice choose_window(int largest, int window_log_max, const std::function<uint64_t(int)>& frame_size) {
    window_choice choice;
    choice.window_log = window_log_max;
    if (largest <= smallest_trial_window_log) return choice;
    // At window_log_max rather than at largest: zstd cuts the window to the
    // content's size either way, and the frame stays byte for byte what a
    // pack without trials gives.
    const uint64_t reference = frame_size(window_log_max);
    choice.trials.push_back({window_log_max, reference});
    int low = smallest_trial_window_log, high = largest;  // high: the smallest window known to fit
    bool any_fits = false;
    while (low < high) {
        int middle = low + (high - low) / 2;
        uint64_t size = frame_size(middle);
        choice.trials.push_back({middle, size});
        if (within_window_bound(size, reference)) {
            high = middle;
            any_fits = true;
        } else {
            low = middle + 1;
        }
    }
    choice.window_log = any_fits ? high : window_log_max;
    choice.kept_largest = !any_fits;
    return choice;
}

}  // namespace vastel::pack
