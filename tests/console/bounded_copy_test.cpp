// Bounded copies: N - 1 units fit a buffer of N; N units stop the process
// before anything is written beyond the buffer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "console/bounded_copy.h"
#include "tests/support/child_process.h"

using namespace vastel;

namespace {

constexpr size_t capacity = 8;
constexpr wchar_t guard = 0x7777;

struct guarded_buffer {
    wchar_t units[capacity];
    wchar_t after[4];
};

guarded_buffer watched;

// The abnormal stop asks first whether fail-fast exists; that question,
// answered here, reports whether the units after the buffer are still
// untouched at the moment of the stop.
int __stdcall check_guard_at_stop(unsigned long) {
    for (wchar_t u : watched.after) {
        if (u != guard) _exit(41);
    }
    _exit(40);
}

void prepare_watch() {
    for (wchar_t& u : watched.units) u = L'.';
    for (wchar_t& u : watched.after) u = guard;
    processor_feature_call = check_guard_at_stop;
}

}  // namespace

VASTEL_CASE(copy_overflow) {
    prepare_watch();
    bounded_copy(watched.units, capacity, L"12345678");
}
VASTEL_CASE(append_overflow) {
    prepare_watch();
    watched.units[0] = 0;
    bounded_append(watched.units, capacity, L"1234");
    bounded_append(watched.units, capacity, L"5678");
}
VASTEL_CASE(append_at_overflow) {
    prepare_watch();
    watched.units[0] = 0;
    size_t end = 0;
    bounded_append_at(watched.units, capacity, &end, L"1234", 4);
    bounded_append_at(watched.units, capacity, &end, L"5678", 4);
}
VASTEL_CASE(plain_overflow) {
    wchar_t small[4];
    bounded_copy(small, 4, L"abcd");
}

TEST(bounded_copy, text_of_capacity_minus_one_fits) {
    wchar_t buffer[capacity + 1];
    buffer[capacity] = guard;
    bounded_copy(buffer, capacity, L"1234567");
    EXPECT_STREQ(buffer, L"1234567");
    EXPECT_EQ(buffer[capacity], guard);

    bounded_copy(buffer, capacity, L"abc");
    bounded_append(buffer, capacity, L"defg");
    EXPECT_STREQ(buffer, L"abcdefg");

    bounded_copy(buffer, capacity, L"ab");
    bounded_append_units(buffer, capacity, L"cdefXYZ", 4);
    EXPECT_STREQ(buffer, L"abcdef");

    // The running-end form: each piece lands where the last one ended.
    size_t end = 0;
    buffer[0] = 0;
    bounded_append_at(buffer, capacity, &end, L"abc", 3);
    bounded_append_at(buffer, capacity, &end, L"de\0never", 8);
    bounded_append_at(buffer, capacity, &end, L"fg", static_cast<size_t>(-1));
    EXPECT_STREQ(buffer, L"abcdefg");
    EXPECT_EQ(end, 7u);

    char narrow_buffer[4];
    bounded_copy(narrow_buffer, sizeof narrow_buffer, "abc");
    EXPECT_STREQ(narrow_buffer, "abc");
}

TEST(bounded_copy, overflow_stops_without_writing_past_the_buffer) {
    for (const char* name : {"copy_overflow", "append_overflow", "append_at_overflow"}) {
        SCOPED_TRACE(name);
        process_result r = run_case(name);
        EXPECT_EQ(r.exit_code, 40u) << "41 means memory after the buffer changed";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(bounded_copy, overflow_is_the_abnormal_stop_without_a_message) {
    process_result r = run_case("plain_overflow");
    EXPECT_EQ(r.exit_code, abnormal_stop_status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}
