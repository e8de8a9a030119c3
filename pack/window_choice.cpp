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

std::vector<possible_trial> windows_still_possible(int largest, int window_log_max,
                                                   const std::map<int, uint64_t>& known) {
    std::vector<possible_trial> possible;
    if (largest <= smallest_trial_window_log) return possible;
    auto reference = known.find(window_log_max);
    if (reference == known.end()) possible.push_back({window_log_max, 0, 0});
    // The same bisection as choose_window's, taking both ways wherever a
    // size it needs is still unknown.
    std::function<void(int, int, int, int)> explore = [&](int low, int high, int open, int over) {
        if (low >= high) return;
        int middle = low + (high - low) / 2;
        auto size = known.find(middle);
        if (size == known.end()) possible.push_back({middle, open, over});
        if (size != known.end() && reference != known.end()) {
            if (within_window_bound(size->second, reference->second)) {
                explore(low, middle, open, over);
            } else {
                explore(middle + 1, high, open, over);
            }
        } else {
            explore(low, middle, open + 1, over);
            explore(middle + 1, high, open + 1, over + 1);
        }
    };
    explore(smallest_trial_window_log, largest, 0, 0);
    return possible;
}

}  // namespace vastel::pack
