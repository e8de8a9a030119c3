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

namespace vastel::pack {
namespace {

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
            std::string failure = run_window_trials(27, 27, concurrent, compress,
                                                    [&](uint64_t done) { last_progress = done; }, choice, frame);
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
        }
    }
}

TEST(window_trials, fail_only_for_a_trial_the_choice_needed) {
    const std::map<int, uint64_t> all_fit = {{27, 1000}, {20, 1000}, {21, 1000}, {22, 1000}, {23, 1000},
                                             {24, 1000}, {25, 1000}, {26, 1000}};
    // 23 is over the bound, so the bisection goes 27, 23, 25, 24; 21 is
    // the first guess run ahead (a decision without sizes is taken as
    // within the bound), and is not needed.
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
            std::string failure = run_window_trials(27, 27, concurrent, compress, [](uint64_t) {}, choice, frame);
            EXPECT_EQ(failure, c.expected) << "window " << c.failing << " failing, " << concurrent;
            if (failure.empty()) {
                EXPECT_EQ(choice.window_log, c.chosen);
            }
        }
    }
}

}  // namespace
}  // namespace vastel::pack
