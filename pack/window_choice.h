// Which window the payload frame gets. The launcher's decoder holds the
// frame's whole window while it unpacks, so the window is what a start costs
// in memory, and the packer takes the smallest one that makes the frame at
// most 0.5% larger than the largest window would. Level 19's deep search
// is what finds the far matches that a larger window allows, so a quick
// trial at a low level misses most of what the window buys (measured: +0.3%
// at a 1 MiB window where level 19 loses 3%); the trials are therefore whole
// compressions at the final settings, and the chosen trial is the frame.
// Every trial depends only on the stream and the settings, never on the
// worker count, so the choice is the same on every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vastel::pack {

// Below this window the decoder's memory is lost among the launcher's
// other needs; no smaller window is tried.
constexpr int smallest_trial_window_log = 20;

// A window may make the frame this much larger than the largest window
// does, in thousandths: 1005 is 0.5%.
constexpr uint64_t window_size_bound_per_mille = 1005;

struct window_trial {
    int window_log;
    uint64_t frame_size;
};

struct window_choice {
    int window_log = 0;
    // True when trials ran and every smaller window cost more than the bound.
    bool kept_largest = false;
    // The trials in the order they ran, the largest window's first.
    std::vector<window_trial> trials;
};

// The window beyond which a larger one changes nothing for a stream of that
// size: zstd never uses more window than the content's size.
int largest_useful_window_log(uint64_t stream_size, int window_log_max);

// Whether a frame of size stays within the bound of one of reference bytes.
bool within_window_bound(uint64_t size, uint64_t reference);

// The search among the windows from smallest_trial_window_log below
// largest: halving the range until a window's frame fits the bound, then one
// window down at a time. The frame's size falls as its window grows, so a
// window's verdict holds for every window on its side, and the search ends
// on the smallest that fits; where sizes do not fall steadily (zstd's rise a
// little near the largest windows) it still ends on a window it saw fit.
// fits(log) gives that window's verdict, or nothing to end the walk there.
// Returns the smallest window found to fit, largest when none does, or 0
// when the walk ended early.
int walk_window_search(int largest, const std::function<std::optional<bool>(int)>& fits);

// Compresses with frame_size(log), which returns the frame's size for that
// window: first at window_log_max, the reference, then at the windows that
// walk_window_search tries, and returns the smallest window within the
// bound. With largest at or below smallest_trial_window_log it tries
// nothing and returns window_log_max.
window_choice choose_window(int largest, int window_log_max, const std::function<uint64_t(int)>& frame_size);

// A window that choose_window may still try, and how many of the decisions
// on its way there the known sizes leave open: none for the windows it will
// certainly try.
struct possible_trial {
    int window_log;
    int open_decisions;
};

// The windows, not among known (frame sizes by window log), that
// choose_window with those arguments may still try, whatever the unknown
// sizes turn out to be; so that trials can run before they are asked for.
std::vector<possible_trial> windows_still_possible(int largest, int window_log_max,
                                                   const std::map<int, uint64_t>& known);

// ---- for tests -------------------------------------------------------------

// The most compressions choose_window runs for that largest window.
int window_trial_limit(int largest);

}  // namespace vastel::pack
