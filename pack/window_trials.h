// choose_window's trials run side by side. A level-19 compression keeps only
// as many cores busy as the frame has jobs (six on an 89 MB folder), so one
// trial after another leaves most of a machine idle; here up to `concurrent`
// trials run at once, ahead of need: the windows the search will certainly
// try, then those on the way the sizes known so far point to. Which windows
// run early changes only the time: the choice is choose_window's own, made
// from the trials' sizes alone, and so the same as trial after trial would
// give.
#pragma once

#include "pack/window_choice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vastel::pack {

// One trial: the frame at window_log into frame, counting the stream bytes
// consumed into consumed. It may end early, with any frame, once stop is
// set; its result is then never used. Returns "" or why it failed.
using trial_compression = std::function<std::string(int window_log, std::string& frame,
                                                    const std::atomic<bool>& stop, std::atomic<uint64_t>& consumed)>;

// What the trials have done so far: the stream bytes all of them have
// consumed, and how many have started.
using trial_progress = std::function<void(uint64_t consumed, unsigned started)>;

// choose_window(largest, window_log_max, ...) over trials that compress
// runs, at most concurrent (at least one) at a time, from other threads;
// progressed is called on the calling thread. On success frame holds the
// chosen window's frame. Returns "" or the failure of a trial whose size
// the choice needed.
std::string run_window_trials(int largest, int window_log_max, unsigned concurrent,
                              const trial_compression& compress, const trial_progress& progressed,
                              window_choice& choice, std::string& frame);

// The windows to start next, first the most wanted, at most slots of them
// and none in started: wanted (the window choose_window waits for), the
// windows it will certainly try, then those on its way where each size
// still unknown is taken as within the bound (a smaller window is the
// cheaper trial). The way stops at a known size whose reference is not:
// guessing there (the smallest frame yet as the reference) started, on the
// bench's folders, trials that the choice did not need, and a trial, once
// started, runs to its end beside the reference that the pack waits for.
// known holds the sizes of the trials that ran to their end.
std::vector<int> trials_to_start(int largest, int window_log_max, const std::map<int, uint64_t>& known,
                                 const std::set<int>& started, int wanted, unsigned slots);

}  // namespace vastel::pack
