// Trials run side by side choose the very window that trial after trial
// would, hand back that window's frame, and fail only for a trial the
// choice needed.
#include "pack/window_trials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vastel::pack {
namespace {

// Frame sizes by window log on the bench's two folders, as the host's
// libzstd gives them.
const std::map<int, uint64_t> code_padded_sizes = {{27, 23'218'292}, {20, 23'910'217}, {21, 23'677'372},
                                                   {22, 23'475'574}, {23, 23'292'505}, {24, 23'214'154},
                                                   {25, 23'213'762}, {26, 23'216'549}};
const std::map<int, uint64_t> zero_padded_sizes = {{27, 12'193'317}, {20, 12'445'899}, {21, 12'348'550},
                                                   {22, 12'282'551}, {23, 12'226'581}, {24, 12'192'795},
                                                   {25, 12'193'372}, {26, 12'193'066}};

struct trial_case {
    const char* shape;
    std::map<int, uint64_t> sizes;  // frame size by window log
};

TEST(window_trials, choose_as_one_trial_after_another_would) {
    const trial_case cases[] = {
        {"measured on the bench's code-padded folder",
         {{27, 23'218'401}, {20, 23'909'798}, {21, 23'677'916}, {22, 23'475'370}, {23, 23'292'623},
          {24, 23'215'402}, {25, 23'213'872}, {26, 23'216'658}}},
        {"every smaller window costs more",
         {{27, 1000}, {20, 1100}, {21, 1100}, {22, 1100}, {23, 1100}, {24, 1050}, {25, 1050}, {26, 1006}}},
        {"nothing to gain",
         {{27, 1000}, {20, 1000}, {21, 1000}, {22, 1000}, {23, 1000}, {24, 1000}, {25, 1000}, {26, 1000}}},
        {"measured on the bench's zero-padded folder", zero_padded_sizes},
        {"the first fit just below the middle",
         {{27, 1000}, {20, 1100}, {21, 1100}, {22, 1005}, {23, 1000}, {24, 1000}, {25, 1000}, {26, 1000}}},
        {"larger than the reference at 2^25, not shrinking steadily",
         {{27, 1000}, {20, 1100}, {21, 1100}, {22, 1100}, {23, 1100}, {24, 1001}, {25, 1010}, {26, 1000}}},
    };
    for (const auto& c : cases) {
        window_choice expected = choose_window(27, 27, [&](int log) { return c.sizes.at(log); });
        for (unsigned concurrent : {1u, 2u, 3u, 8u}) {
            std::mutex lock;
            std::set<int> compressed;
            std::atomic<int> at_once{0}, most_at_once{0};
            auto compress = [&](int log, std::string& frame, const std::atomic<bool>&, std::atomic<uint64_t>& consumed) {
                int now = ++at_once;
                for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
                }
                {
                    std::lock_guard<std::mutex> held(lock);
                    EXPECT_TRUE(compressed.insert(log).second) << c.shape << ": window " << log << " twice";
                }
                // The frame tells which window made it.
                frame.assign(size_t(c.sizes.at(log)), char('a' + log - 20));
                consumed = 100;
                --at_once;
                return std::string();
            };
            window_choice choice;
            std::string frame;
            uint64_t last_progress = 0;
            unsigned last_started = 0;
            // Each fake trial consumes a stream of 100 bytes.
            auto progressed = [&](uint64_t done, unsigned started) {
                EXPECT_LE(done, uint64_t(100) * started) << c.shape;
                last_progress = done;
                last_started = started;
            };
            std::string failure = run_window_trials(27, 27, concurrent, compress, progressed, choice, frame);
            ASSERT_EQ(failure, "") << c.shape;
            EXPECT_EQ(choice.window_log, expected.window_log) << c.shape << ", " << concurrent;
            EXPECT_EQ(choice.kept_largest, expected.kept_largest) << c.shape;
            ASSERT_EQ(choice.trials.size(), expected.trials.size()) << c.shape;
            for (size_t i = 0; i < choice.trials.size(); ++i) {
                EXPECT_EQ(choice.trials[i].window_log, expected.trials[i].window_log) << c.shape;
                EXPECT_EQ(choice.trials[i].frame_size, expected.trials[i].frame_size) << c.shape;
            }
            ASSERT_EQ(frame.size(), c.sizes.at(expected.window_log)) << c.shape;
            EXPECT_EQ(frame.front(), char('a' + expected.window_log - 20)) << c.shape;
            EXPECT_LE(most_at_once.load(), int(concurrent)) << c.shape;
            EXPECT_LE(last_progress, uint64_t(100) * compressed.size()) << c.shape;
            EXPECT_LE(last_started, compressed.size()) << c.shape;
        }
    }
}

TEST(window_trials, fail_only_for_a_trial_the_choice_needed) {
    const std::map<int, uint64_t> all_fit = {{27, 1000}, {20, 1000}, {21, 1000}, {22, 1000}, {23, 1000},
                                             {24, 1000}, {25, 1000}, {26, 1000}};
    // 23 is over the bound, so the search goes 27, 23, 25, 24; 22 and 21
    // are guesses run ahead with room enough (a size still unknown is taken
    // as within the bound), and are not needed.
    const std::map<int, uint64_t> middle_over = {{27, 1000}, {20, 2000}, {21, 2000}, {22, 2000}, {23, 2000},
                                                 {24, 1000}, {25, 1000}, {26, 1000}};
    struct failure_case {
        const std::map<int, uint64_t>& sizes;
        int failing;
        const char* expected;
        int chosen;
    };
    const failure_case cases[] = {
        {all_fit, 27, "out of memory", 0},
        {all_fit, 21, "out of memory", 0},
        {middle_over, 21, "", 24},
        {middle_over, 22, "", 24},
    };
    for (const auto& c : cases) {
        for (unsigned concurrent : {1u, 3u, 8u}) {
            auto compress = [&](int log, std::string& frame, const std::atomic<bool>&, std::atomic<uint64_t>&) {
                if (log == c.failing) return std::string("out of memory");
                frame.assign(size_t(c.sizes.at(log)), 'x');
                return std::string();
            };
            window_choice choice;
            std::string frame;
            std::string failure =
                run_window_trials(27, 27, concurrent, compress, [](uint64_t, unsigned) {}, choice, frame);
            EXPECT_EQ(failure, c.expected) << "window " << c.failing << " failing, " << concurrent;
            if (failure.empty()) {
                EXPECT_EQ(choice.window_log, c.chosen);
            }
        }
    }
}

// On the bench's folders the choice needs 27, 23 and 22, and those three
// start at once. While the reference runs, nothing else starts, whichever
// of the other two ends first (the smaller windows end first there): a
// trial wasted then would run to its end beside the reference that the pack
// waits for.
TEST(window_trials, start_only_what_the_choice_needs_on_the_bench) {
    const std::map<int, uint64_t> shapes[] = {code_padded_sizes, zero_padded_sizes};
    const std::vector<int> orders[] = {{22, 23, 27}, {23, 22, 27}};
    for (const auto& sizes : shapes) {
        const std::set<int> started{27, 23, 22};
        EXPECT_EQ(trials_to_start(27, 27, {}, {}, 27, 3), (std::vector<int>{27, 23, 22}));
        for (const auto& order : orders) {
            std::map<int, uint64_t> known;
            for (int log : order) {
                known[log] = sizes.at(log);
                int wanted = known.count(27) ? 22 : 27;
                EXPECT_EQ(trials_to_start(27, 27, known, started, wanted, unsigned(known.size())), std::vector<int>{})
                    << "after " << log;
            }
            EXPECT_EQ(choose_window(27, 27, [&](int log) { return known.at(log); }).window_log, 23);
        }
    }
}

// Which trials start, from what is known, what runs and the room left.
TEST(window_trials, start_the_trials_the_known_sizes_point_to) {
    struct start_case {
        const char* shape;
        std::map<int, uint64_t> known;
        std::set<int> started;
        int wanted;
        unsigned slots;
        std::vector<int> expected;
    };
    const start_case cases[] = {
        {"at the start: the reference, the first middle, the guess below it", {}, {}, 27, 3, {27, 23, 22}},
        {"room for all: the whole guessed way down", {}, {}, 27, 8, {27, 23, 22, 21, 20}},
        {"no room", {}, {}, 27, 0, {}},
        {"what runs is not started again", {}, {27, 23}, 27, 3, {22, 21, 20}},
        {"a smaller window's frame alone says nothing of the bound", {{22, 1000}}, {27, 23, 22}, 27, 1, {}},
        {"nor does one beside a larger window's", {{22, 1000}, {23, 1000}}, {27, 23, 22}, 27, 2, {}},
        {"the middle over the reference: its upper half", {{27, 1000}, {23, 1006}}, {27, 23, 22}, 25, 3, {25, 24}},
        {"the middle within: the way on down", {{27, 1000}, {23, 1005}, {22, 1005}}, {27, 23, 22}, 21, 3, {21, 20}},
        {"the reference known: the certain trials first", {{27, 1000}, {23, 1000}}, {27, 23}, 22, 1, {22}},
        {"all the choice needs is known", {{27, 1000}, {23, 1000}, {22, 1006}}, {27, 23, 22}, 27, 3, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trials_to_start(27, 27, c.known, c.started, c.wanted, c.slots), c.expected) << c.shape;
    }
    // A stream of 3 MiB: no window above 2^22 is tried but the reference.
    EXPECT_EQ(trials_to_start(22, 27, {}, {}, 27, 3), (std::vector<int>{27, 21, 20}));
}

}  // namespace
}  // namespace vastel::pack
