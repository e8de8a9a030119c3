// Environment access through the system's own variable store.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "paths/env.h"
#include "tests/support/child_process.h"

using namespace vastel;

// Each value that env_get returns is the caller's to release with free, hence three frees for
// three lookups that succeed.
TEST(env, set_get_and_unset) {
    env_set("VASTEL_TEST_VALUE", L"v\u00e9\u4e2d");
    wchar_t* first = env_get("VASTEL_TEST_VALUE");
    wchar_t* second = env_get("VASTEL_TEST_VALUE");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, L"v\u00e9\u4e2d");
    EXPECT_NE(first, second) << "each call returns its own copy";
    EXPECT_STREQ(second, first);

    // The system compares names without regard to case.
    wchar_t* lower = env_get("vastel_test_value");
    ASSERT_NE(lower, nullptr);
    EXPECT_STREQ(lower, first);

    env_unset("VASTEL_TEST_VALUE");
    EXPECT_EQ(env_get("VASTEL_TEST_VALUE"), nullptr);
    env_unset("VASTEL_TEST_VALUE");  // removing a missing variable is no error
    EXPECT_EQ(env_get("VASTEL_TEST_VALUE"), nullptr);
    free(first);
    free(second);
    free(lower);
}

// A caller of env_get cannot tell an empty variable from one that was never set; both give null.
TEST(env, empty_value_reads_as_missing) {
    env_set("VASTEL_TEST_EMPTY", L"");
    EXPECT_EQ(env_get("VASTEL_TEST_EMPTY"), nullptr);
}

// Wine's ntdll exports wine_get_version and the one in Windows does not, so finding the export is
// enough.
bool running_under_wine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Length must be at least 1, as the first and last units are written directly. The differing ends
// reveal a value that lost a unit at either side.
void expect_value_comes_back_whole(size_t length) {
    std::wstring value(length, L'x');
    value[0] = L'a';
    value[length - 1] = L'z';
    env_set("VASTEL_TEST_LONG", value.c_str());
    wchar_t* got = env_get("VASTEL_TEST_LONG");
    ASSERT_NE(got, nullptr);
    std::wstring back = got;
    EXPECT_EQ(back.size(), value.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of some 32,000
    // characters.
    EXPECT_TRUE(back == value) << "the value changed on its way through the environment";
    free(got);
}

// One unit below the largest length, so it also runs under Wine, where the next test is skipped.
TEST(env, long_value_comes_back_whole) {
    expect_value_comes_back_whole(32766);
}

TEST(env, largest_value_comes_back_whole) {
    // Wine 8's GetEnvironmentVariableW, given 32768 units for a value of
    // 32767, returns only its first 32766 units and reports success.
    if (running_under_wine()) GTEST_SKIP() << "Wine cuts a 32767-unit value to 32766 units";
    expect_value_comes_back_whole(32767);
}

// The variable is set through the system call directly, so the result rests on env_get_wide alone.
TEST(env, wide_lookup_matches_the_widened_name) {
    SetEnvironmentVariableW(L"VASTEL_TEST_WIDE", L"w");
    wchar_t* got = env_get_wide(L"VASTEL_TEST_WIDE");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, L"w");
    free(got);
}

// 39 characters: the longest name the name buffer holds.
constexpr const char* longest_name = "VASTEL_TEST_NAME_OF_THIRTY_NINE_CHARS_X";

// Runs in a child process, which hands its result back only as the exit status: 0 if the value
// came back, 1 if not.
VASTEL_CASE(longest_name_works) {
    env_set(longest_name, L"ok");
    wchar_t* got = env_get(longest_name);
    _exit(got != nullptr && wcscmp(got, L"ok") == 0 ? 0 : 1);
}
// Status 0 is reached only if env_get returns, so the test can tell a name that was let through
// from the stop it expects.
VASTEL_CASE(name_of_forty_stops) {
    env_get("VASTEL_TEST_NAME_OF_FORTY_CHARACTERS_XYZ");
    _exit(0);
}

TEST(env, name_length_limit) {
    // Guards the constant itself: a shorter name would let the test pass without touching the
    // limit.
    ASSERT_EQ(strlen(longest_name), 39u);
    EXPECT_EQ(run_case("longest_name_works").exit_code, 0u);
    process_result r = run_case("name_of_forty_stops");
    EXPECT_EQ(r.exit_code, abnormal_stop_status) << "the abnormal stop";
    // The stop must also be silent on both output streams.
    EXPECT_EQ(r.out + r.err, "");
}
