// The window rule: the smallest window within 0.5% of the largest one's
// frame, found by a search over trial sizes, and how far a stream's size
// lets the window usefully grow.
#include "pack/window_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

using namespace vastel;

namespace vastel::pack {
namespace {

constexpr uint64_t mib = uint64_t(1) << 20;

struct choice_case {
    const char* shape;
    int largest;
    std::map<int, uint64_t> sizes;  // frame size by window log; the missing ones are never tried
    int chosen;
    bool kept_largest;
};

TEST(window_choice, takes_the_smallest_window_within_the_bound) {
    const std::map<int, uint64_t> flat = {{27, 1000}, {20, 1000}, {21, 1000}, {22, 1000}, {23, 1000},
                                          {24, 1000}, {25, 1000}, {26, 1000}};
    // Level 19 on the bench's code-padded folder.
    const std::map<int, uint64_t> measured = {{27, 23'218'401}, {20, 23'909'798}, {21, 23'677'916},
                                              {22, 23'475'370}, {23, 23'292'623}, {24, 23'215'402},
                                              {25, 23'213'872}, {26, 23'216'658}};
    const choice_case cases[] = {
        {"nothing to gain", 27, flat, 20, false},
        {"gains up to 8 MiB", 27, measured, 23, false},
        {"exactly at the bound", 27, {{27, 1000}, {23, 1006}, {25, 1005}, {24, 1005}}, 24, false},
        {"every smaller window costs more", 27, {{27, 1000}, {23, 1100}, {25, 1050}, {26, 1006}}, 27, true},
        {"a 4 MiB stream, repeats 2 MiB apart", 22, {{27, 1000}, {21, 2000}, {20, 2000}}, 27, true},
        {"a 3 MiB stream that needs no window", 22, {{27, 1000}, {21, 1000}, {20, 1000}}, 20, false},
        {"a 1 MiB stream: nothing to try", 20, {}, 27, false},
        {"a tiny stream", 10, {}, 27, false},
    };
    for (const auto& c : cases) {
        std::vector<int> tried;
        window_choice choice = choose_window(c.largest, 27, [&](int log) {
            tried.push_back(log);
            auto at = c.sizes.find(log);
            EXPECT_NE(at, c.sizes.end()) << c.shape << ": window log " << log << " tried";
            return at == c.sizes.end() ? uint64_t(0) : at->second;
        });
        EXPECT_EQ(choice.window_log, c.chosen) << c.shape;
        EXPECT_EQ(choice.kept_largest, c.kept_largest) << c.shape;
        // The reference first, each window once, within the limit the
        // progress meter is sized by.
        ASSERT_EQ(choice.trials.size(), tried.size()) << c.shape;
        EXPECT_LE(int(tried.size()), window_trial_limit(c.largest)) << c.shape;
        if (!tried.empty()) EXPECT_EQ(tried.front(), 27) << c.shape;
        for (size_t i = 0; i < tried.size(); ++i) {
            EXPECT_EQ(choice.trials[i].window_log, tried[i]) << c.shape;
            for (size_t j = 0; j < i; ++j) EXPECT_NE(tried[i], tried[j]) << c.shape;
        }
    }
}

// Frames that shrink as the window grows: wherever the first window within
// the bound lies, the search finds it, within the trial limit, and a frame
// of exactly the bound still fits. Sizes that do not shrink steadily (zstd's
// do not quite, near the largest windows) may lead elsewhere, but never to a
// window whose frame is over the bound.
TEST(window_choice, finds_the_first_window_within_the_bound_wherever_it_lies) {
    for (int largest = 21; largest <= 27; ++largest) {
        for (int first_fit = smallest_trial_window_log; first_fit <= largest; ++first_fit) {
            for (uint64_t fit_size : {uint64_t(100'000), uint64_t(100'500)}) {
                // The reference is 100'000, so 100'500 sits on the bound.
                auto size = [&](int log) {
                    if (log == 27) return uint64_t(100'000);
                    if (log >= first_fit) return fit_size;
                    return uint64_t(100'501) + uint64_t(first_fit - log) * 300;
                };
                int tries = 0;
                window_choice choice = choose_window(largest, 27, [&](int log) {
                    ++tries;
                    return size(log);
                });
                bool none_fits = first_fit == largest;
                EXPECT_EQ(choice.window_log, none_fits ? 27 : first_fit) << largest << ", " << first_fit;
                EXPECT_EQ(choice.kept_largest, none_fits) << largest << ", " << first_fit;
                EXPECT_LE(tries, window_trial_limit(largest)) << largest << ", " << first_fit;
            }
        }
    }
    uint64_t state = 12345;  // a fixed sequence of uneven sizes
    for (int round = 0; round < 2000; ++round) {
        std::map<int, uint64_t> sizes;
        for (int log = 20; log <= 27; ++log) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            sizes[log] = 1000 + (state >> 33) % 12;
        }
        window_choice choice = choose_window(27, 27, [&](int log) { return sizes.at(log); });
        EXPECT_TRUE(within_window_bound(sizes.at(choice.window_log), sizes.at(27))) << round;
        EXPECT_LE(int(choice.trials.size()), window_trial_limit(27)) << round;
    }
}

// Whatever the sizes not yet known turn out to be, every window that
// choose_window tries is among those said to be still possible, and the
// ones said certain (no open decision) are tried.
TEST(window_choice, lists_the_windows_still_possible) {
    const std::map<int, uint64_t> measured = {{27, 23'218'401}, {20, 23'909'798}, {21, 23'677'916},
                                              {22, 23'475'370}, {23, 23'292'623}, {24, 23'215'402},
                                              {25, 23'213'872}, {26, 23'216'658}};
    const std::map<int, uint64_t> all_over = {{27, 1000}, {20, 2000}, {21, 2000}, {22, 2000}, {23, 2000},
                                              {24, 2000}, {25, 2000}, {26, 2000}};
    for (const auto& sizes : {measured, all_over}) {
        std::vector<int> tried;
        choose_window(27, 27, [&](int log) {
            tried.push_back(log);
            return sizes.at(log);
        });
        // Each prefix of the trials known, in turn, and the reference alone.
        for (size_t known_count = 0; known_count <= tried.size(); ++known_count) {
            std::map<int, uint64_t> known;
            for (size_t i = 0; i < known_count; ++i) known[tried[i]] = sizes.at(tried[i]);
            std::vector<possible_trial> possible = windows_still_possible(27, 27, known);
            for (size_t i = known_count; i < tried.size(); ++i) {
                bool listed = false;
                for (const auto& p : possible) listed = listed || p.window_log == tried[i];
                EXPECT_TRUE(listed) << "window " << tried[i] << " with " << known_count << " known";
            }
            for (const auto& p : possible) {
                EXPECT_EQ(known.count(p.window_log), 0u) << p.window_log;
                if (p.open_decisions == 0) {
                    EXPECT_NE(std::find(tried.begin(), tried.end(), p.window_log), tried.end()) << p.window_log;
                }
            }
            if (known_count == tried.size()) {
                EXPECT_TRUE(possible.empty());
            }
        }
    }
    // Nothing known: the reference and the first middle are certain, all
    // seven smaller windows possible.
    std::vector<possible_trial> start = windows_still_possible(27, 27, {});
    EXPECT_EQ(start.size(), 8u);
    int certain = 0;
    for (const auto& p : start) certain += p.open_decisions == 0;
    EXPECT_EQ(certain, 2);
    EXPECT_TRUE(windows_still_possible(20, 27, {}).empty());
}

TEST(window_choice, a_window_beyond_the_stream_changes_nothing) {
    const std::pair<uint64_t, int> cases[] = {
        {0, 10}, {1024, 10}, {1025, 11}, {mib, 20}, {mib + 1, 21}, {3 * mib, 22}, {89'476'290, 27}, {uint64_t(1) << 40, 27},
    };
    for (const auto& [size, log] : cases) EXPECT_EQ(largest_useful_window_log(size, 27), log) << size;
    // Down one window at a time from 2^23: 27, 23, 22, 21, 20.
    EXPECT_EQ(window_trial_limit(27), 5);
    EXPECT_EQ(window_trial_limit(22), 3);
    EXPECT_EQ(window_trial_limit(21), 2);
    EXPECT_EQ(window_trial_limit(20), 1);
}

}  // namespace
}  // namespace vastel::pack
