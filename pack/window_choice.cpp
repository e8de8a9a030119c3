#include "pack/window_choice.h"

#include <algorithm>

namespace vastel::pack {

int largest_useful_window_log(uint64_t stream_size, int window_log_max) {
    int log = 10;  // zstd's least window
    while (log < window_log_max && (uint64_t(1) << log) < stream_size) ++log;
    return log;
}

namespace {

// The window the search tries next, between low and high: every window
// below low is over the bound, high is the smallest known to fit, or
// largest while none is. A smaller window's trial costs less (each job
// indexes a shorter prefix), and the smallest window within the bound is
// most often the first middle or next to it: once one fits, the one just
// below it settles the choice in a single trial, where halving would need
// two.
int next_trial_window(int low, int high, int largest) {
    return high < largest ? high - 1 : low + (high - low) / 2;
}

}  // namespace

int walk_window_search(int largest, const std::function<std::optional<bool>(int)>& fits) {
    int low = smallest_trial_window_log, high = largest;
    while (low < high) {
        int middle = next_trial_window(low, high, largest);
        std::optional<bool> verdict = fits(middle);
        if (!verdict) return 0;
        if (*verdict) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return high;
}

int window_trial_limit(int largest) {
    // The longest way through the search, the reference included.
    std::function<int(int, int)> longest = [&](int low, int high) {
        if (low >= high) return 0;
        int middle = next_trial_window(low, high, largest);
        return 1 + std::max(longest(low, middle), longest(middle + 1, high));
    };
    return 1 + longest(smallest_trial_window_log, largest);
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
    int found = walk_window_search(largest, [&](int log) {
        uint64_t size = frame_size(log);
        choice.trials.push_back({log, size});
        return std::optional<bool>(within_window_bound(size, reference));
    });
    choice.kept_largest = found == largest;
    choice.window_log = choice.kept_largest ? window_log_max : found;
    return choice;
}

std::vector<possible_trial> windows_still_possible(int largest, int window_log_max,
                                                   const std::map<int, uint64_t>& known) {
    std::vector<possible_trial> possible;
    if (largest <= smallest_trial_window_log) return possible;
    auto reference = known.find(window_log_max);
    if (reference == known.end()) possible.push_back({window_log_max, 0});
    // The same search as choose_window's, taking both ways wherever a size
    // it needs is still unknown.
    std::function<void(int, int, int)> explore = [&](int low, int high, int open) {
        if (low >= high) return;
        int middle = next_trial_window(low, high, largest);
        auto size = known.find(middle);
        if (size == known.end()) possible.push_back({middle, open});
        if (size != known.end() && reference != known.end()) {
            if (within_window_bound(size->second, reference->second)) {
                explore(low, middle, open);
            } else {
                explore(middle + 1, high, open);
            }
        } else {
            explore(low, middle, open + 1);
            explore(middle + 1, high, open + 1);
        }
    };
    explore(smallest_trial_window_log, largest, 0);
    return possible;
}

}  // namespace vastel::pack
