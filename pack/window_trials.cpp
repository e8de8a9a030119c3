#include "pack/window_trials.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vastel::pack {

namespace {

struct trial {
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> consumed{0};
    // Under the runner's lock.
    bool done = false;
    uint64_t size = 0;  // the frame's, kept when the frame is let go
    std::string frame;
    std::string failure;
};

}  // namespace

std::vector<int> trials_to_start(int largest, int window_log_max, const std::map<int, uint64_t>& known,
                                 const std::set<int>& started, int wanted, unsigned slots) {
    std::vector<int> order{wanted};
    for (const auto& p : windows_still_possible(largest, window_log_max, known)) {
        if (p.open_decisions == 0) order.push_back(p.window_log);
    }
    auto reference = known.find(window_log_max);
    walk_window_search(largest, [&](int log) -> std::optional<bool> {
        auto size = known.find(log);
        if (size == known.end()) {
            order.push_back(log);
            return true;
        }
        if (reference == known.end()) return std::nullopt;
        return within_window_bound(size->second, reference->second);
    });
    std::vector<int> chosen;
    for (int log : order) {
        if (chosen.size() >= slots) break;
        if (!started.count(log) && std::find(chosen.begin(), chosen.end(), log) == chosen.end()) {
            chosen.push_back(log);
        }
    }
    return chosen;
}

std::string run_window_trials(int largest, int window_log_max, unsigned concurrent,
                              const trial_compression& compress, const trial_progress& progressed,
                              window_choice& choice, std::string& frame) {
    concurrent = std::max(1u, concurrent);
    std::mutex lock;
    std::condition_variable changed;
    std::map<int, std::unique_ptr<trial>> trials;
    std::map<int, uint64_t> known;  // sizes of the trials that ran to their end
    unsigned running = 0;
    std::string failure;

    auto start = [&](int log) {
        trial* t = (trials[log] = std::make_unique<trial>()).get();
        ++running;
        t->worker = std::thread([&, t, log] {
            std::string out, why;
            // An exception would end the process from this thread.
            try {
                why = compress(log, out, t->stop, t->consumed);
            } catch (const std::bad_alloc&) {
                why = "out of memory for the compressor";
            }
            std::lock_guard<std::mutex> held(lock);
            t->frame.swap(out);
            t->size = t->frame.size();
            t->failure = why;
            t->done = true;
            --running;
            if (why.empty() && !t->stop) known[log] = t->frame.size();
            changed.notify_all();
        });
    };

    // With the lock held. wanted is the window choose_window waits for.
    auto schedule = [&](int wanted) {
        std::vector<possible_trial> possible = windows_still_possible(largest, window_log_max, known);
        std::set<int> may_need{wanted};
        for (const auto& p : possible) may_need.insert(p.window_log);
        // A stopped compression still finishes the jobs it has handed to its
        // workers, but starts no more.
        for (auto& [log, t] : trials) {
            if (!t->done && !may_need.count(log)) t->stop = true;
        }
        // Frames that can no longer be chosen: held, they would add a frame's
        // size to the pack's memory for every window tried.
        auto reference = known.find(window_log_max);
        for (auto& [log, t] : trials) {
            bool ruled_out = t->stop || (reference != known.end() && log != window_log_max && known.count(log) &&
                                         !within_window_bound(known[log], reference->second));
            if (t->done && ruled_out) std::string().swap(t->frame);
        }
        std::set<int> started;
        for (const auto& [log, t] : trials) started.insert(log);
        for (int log : trials_to_start(largest, window_log_max, known, started, wanted, concurrent - running)) {
            start(log);
        }
    };
    auto report = [&] {
        uint64_t consumed = 0;
        for (const auto& [log, t] : trials) consumed += t->consumed.load();
        progressed(consumed, unsigned(trials.size()));
    };

    {
        std::unique_lock<std::mutex> held(lock);
        choice = choose_window(largest, window_log_max, [&](int log) -> uint64_t {
            for (;;) {
                if (!failure.empty()) return UINT64_MAX;
                auto at = trials.find(log);
                if (at != trials.end() && at->second->done) {
                    if (!at->second->failure.empty()) {
                        failure = at->second->failure;
                        return UINT64_MAX;
                    }
                    return at->second->size;
                }
                schedule(log);
                changed.wait_for(held, std::chrono::milliseconds(100));
                report();
            }
        });
        for (auto& [log, t] : trials) {
            if (!t->done) t->stop = true;
        }
    }
    for (auto& [log, t] : trials) t->worker.join();
    if (!failure.empty()) return failure;
    frame.swap(trials.at(choice.window_log)->frame);
    return "";
}

}  // namespace vastel::pack
