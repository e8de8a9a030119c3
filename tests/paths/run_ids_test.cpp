#include "paths/run_ids.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "paths/env.h"
#include "paths/path_spec.h"
#include "tests/paths/case_report.h"
#include "tests/support/child_process.h"

using namespace vastel;

namespace {

constexpr size_t wide_capacity = 4096;
// Shared by the parent test and the child case, whose results can be compared only if both expand
// the same spec.
constexpr wchar_t onefile_spec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
// The order matters: a character's position is the 6-bit value it stands for, and
// expect_random_id_shape calculates with it.
const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The fixture clears exactly these names, so a further run variable has to be added here to keep
// the tests independent.
const char* const run_variables[] = {"VASTEL_ONEFILE_PARENT", "VASTEL_ONEFILE_START", "VASTEL_ONEFILE_TIME_US",
                                     "VASTEL_ONEFILE_RANDOM"};

std::wstring expanded(const wchar_t* spec) {
    wchar_t output[wide_capacity];
    EXPECT_TRUE(expand_path_spec(output, spec, wide_capacity)) << "spec " << spec;
    return output;
}

// The variable's value; "<unset>" when it does not exist at all.
std::wstring variable(const char* name) {
    std::wstring wide(name, name + strlen(name));
    wchar_t value[32768];
    // The length is 0 for an empty variable as well as for a missing one. Clearing the error first
    // keeps a code left by an earlier call from making an empty value look unset.
    SetLastError(0);
    DWORD length = GetEnvironmentVariableW(wide.c_str(), value, 32768);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<unset>";
    return std::wstring(value, length);
}

std::wstring own_pid() {
    return std::to_wstring(GetCurrentProcessId());
}

bool all_digits(const std::wstring& text) {
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

void expect_random_id_shape(const std::wstring& id) {
    // Fatal on a wrong length, because reading the last character below needs a text that is not
    // empty.
    ASSERT_EQ(id.size(), random_id_length) << id;
    EXPECT_EQ(id.find_first_not_of(alphabet), std::wstring::npos) << id;
    // 64 bits in 11 characters: the last one carries 4 bits, the 2 low ones 0.
    EXPECT_EQ(alphabet.find(id.back()) % 4, 0u) << id;
}

// The run variables start unset in every test and are removed afterwards,
// since a memo would carry one test's values into the next.
class run_ids : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        for (const char* name : run_variables) env_unset(name);
    }
};

// xorshift32 (shifts 13, 17, 5) started at 1, the low bytes of its first
// eight outputs in unpadded base64url, worked out apart from this code.
TEST(random_id, seed_one_gives_a_text_known_in_advance) {
    wchar_t text[random_id_capacity];
    random_id_from_seed(1, text);
    EXPECT_EQ(std::wstring(text), L"IQHFT9HQGrI");
}

TEST(random_id, fresh_texts_have_the_alphabet_and_length) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 500; ++i) {
        std::wstring id = make_random_id();
        expect_random_id_shape(id);
        seen.insert(id);
    }
    // A seed that ignored the counter would give one text every time.
    EXPECT_GT(seen.size(), 1u);
}

// The shape check that folder sweeps rely on knows every text the maker
// gives, and nothing longer, shorter or off the alphabet.
TEST(random_id, shape_check_takes_made_texts_only) {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(is_random_id(make_random_id()));
    const wchar_t* const others[] = {L"",           L"IQHFT9HQGr",  L"IQHFT9HQGrIx", L"my-notes",
                                     L"IQHFT9HQG.I", L"IQHFT9HQG+I", L"IQHFT9HQG=I",  L"IQHFT9HQG\u00e9I"};
    for (const wchar_t* other : others) EXPECT_FALSE(is_random_id(other)) << other;
}

TEST(run_id_times, format_of_the_clock_reading) {
    // A whole second, in 100-nanosecond units since 1601 (2022-06-12).
    const unsigned long long second = 133'000'000'000'000'000ull;
    struct time_case {
        unsigned long long filetime;
        const wchar_t* time_us;
    };
    // The reading is divided by 10, rounded down, and reduced to the microseconds within its
    // second, padded to six digits. So 123,456 units give 12345 and the text 012345, while
    // 10,000,000 units are a full second and wrap to 000000.
    const time_case cases[] = {
        {second, L"000000"},
        {second + 123'456, L"012345"},
        {second + 9, L"000000"},
        {second + 10, L"000001"},
        {second + 9'999'999, L"999999"},
        {second + 10'000'000, L"000000"},
    };
    wchar_t text[time_text_capacity];
    for (const time_case& c : cases) {
        format_time_us(c.filetime, text, time_text_capacity);
        EXPECT_EQ(std::wstring(text), c.time_us) << c.filetime;
    }
    // The start time is the whole reading in decimal. At 18 digits it is the longest text this
    // buffer has to hold here.
    format_start_time(second + 123'456, text, time_text_capacity);
    EXPECT_EQ(std::wstring(text), L"133000000000123456");
}

TEST_F(run_ids, temp_spec_is_memoised_within_the_process) {
    const std::wstring first = expanded(onefile_spec);
    EXPECT_EQ(expanded(onefile_spec), first);

    // <temp>\onefile_<pid>_<six digits>_<eleven characters>
    const std::wstring prefix = L"\\onefile_" + own_pid() + L"_";
    size_t at = first.find(prefix);
    ASSERT_NE(at, std::wstring::npos) << first;
    std::wstring rest = first.substr(at + prefix.size());
    // Six digits, an underscore and 11 characters make 18. The check is fatal because the lines
    // below index into rest by position.
    ASSERT_EQ(rest.size(), 6u + 1u + random_id_length) << first;
    EXPECT_TRUE(all_digits(rest.substr(0, 6))) << first;
    EXPECT_EQ(rest[6], L'_');
    expect_random_id_shape(rest.substr(7));

    EXPECT_EQ(variable("VASTEL_ONEFILE_TIME_US"), rest.substr(0, 6));
    EXPECT_EQ(variable("VASTEL_ONEFILE_RANDOM"), rest.substr(7));
    // {PID} reads the parent variable and never writes it.
    EXPECT_EQ(variable("VASTEL_ONEFILE_PARENT"), L"<unset>");
    // The spec has no {TIME}, so its variable stays unset: a memo is written when its own token is
    // expanded.
    EXPECT_EQ(variable("VASTEL_ONEFILE_START"), L"<unset>");
}

TEST_F(run_ids, start_time_is_memoised_and_counts_hundred_nanoseconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME splits the 64-bit count into two 32-bit halves. The cast comes before the shift,
    // since shifting a 32-bit value by 32 is undefined.
    const unsigned long long clock = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;

    const std::wstring first = expanded(L"{TIME}");
    EXPECT_EQ(expanded(L"{time}"), first);
    EXPECT_EQ(variable("VASTEL_ONEFILE_START"), first);
    ASSERT_TRUE(all_digits(first)) << first;
    EXPECT_EQ(first.size(), 18u);
    // 600 seconds of 10,000,000 units each.
    const unsigned long long ten_minutes = 6'000'000'000ull;
    unsigned long long value = std::stoull(first);
    // The clock was read before the first expansion, so the stored value cannot be earlier unless
    // the clock is set back. A value in microseconds would be ten times smaller and fail here.
    EXPECT_GE(value, clock);
    EXPECT_LT(value, clock + ten_minutes);
}

// A stored text is copied, not parsed or formatted again, so 0042 keeps its zeros and even a text
// that is no time comes back as it is. The parent ID alone must consist of digits.
TEST_F(run_ids, stored_texts_are_used_unchanged) {
    struct memo_case {
        const char* variable;
        const wchar_t* value;
        const wchar_t* spec;
    };
    const memo_case cases[] = {
        {"VASTEL_ONEFILE_RANDOM", L"a b c", L"{RANDOM}"},
        {"VASTEL_ONEFILE_TIME_US", L"x", L"{TIME_US}"},
        {"VASTEL_ONEFILE_START", L"not a time", L"{TIME}"},
        {"VASTEL_ONEFILE_PARENT", L"0042", L"{PID}"},
        // Decimal digits of other scripts are digits to the C runtime too.
        {"VASTEL_ONEFILE_PARENT", L"\u0663\u0662", L"{PID}"},
    };
    for (const memo_case& c : cases) {
        env_set(c.variable, c.value);
        EXPECT_EQ(expanded(c.spec), c.value) << c.variable;
        EXPECT_EQ(variable(c.variable), c.value) << c.variable;
        // Two rows share the parent variable, and each row should start without the value of the
        // one before.
        env_unset(c.variable);
    }
}

// The variables are set directly through the system so that they exist with an empty value. Such a
// memo counts as absent and is overwritten with the new text.
TEST_F(run_ids, empty_memo_is_made_afresh) {
    SetEnvironmentVariableW(L"VASTEL_ONEFILE_RANDOM", L"");
    SetEnvironmentVariableW(L"VASTEL_ONEFILE_TIME_US", L"");
    const std::wstring random = expanded(L"{RANDOM}");
    expect_random_id_shape(random);
    EXPECT_EQ(variable("VASTEL_ONEFILE_RANDOM"), random);
    const std::wstring micros = expanded(L"{TIME_US}");
    EXPECT_TRUE(all_digits(micros) && micros.size() == 6) << micros;
    EXPECT_EQ(variable("VASTEL_ONEFILE_TIME_US"), micros);
}

TEST_F(run_ids, pid_without_parent_variable_is_own_id) {
    EXPECT_EQ(expanded(L"{PID}"), own_pid());
    EXPECT_EQ(variable("VASTEL_ONEFILE_PARENT"), L"<unset>");
}

// A child that inherits the environment arrives at the parent's directory,
// although its own process ID, clock and random seed differ.
TEST_F(run_ids, child_with_inherited_environment_expands_the_same_directory) {
    env_set("VASTEL_ONEFILE_PARENT", own_pid().c_str());
    // This expansion stores the time and random texts in the environment, so it has to come before
    // the child is started.
    const std::wstring parent_dir = expanded(onefile_spec);
    process_options inherit_all;
    inherit_all.unset_env_prefix = L"";
    process_result child = run_case("expand_onefile_spec", inherit_all);
    ASSERT_EQ(child.exit_code, 0u) << child.err;
    std::vector<std::wstring> lines = reported_lines(child);
    ASSERT_EQ(lines.size(), 2u) << child.out;
    EXPECT_EQ(lines[0], parent_dir);
    // Shows that the child really had another process ID, so the equal directory must come from
    // the inherited variables.
    EXPECT_NE(lines[1], own_pid());
}

VASTEL_CASE(expand_onefile_spec) {
    wchar_t output[wide_capacity];
    bool ok = expand_path_spec(output, onefile_spec, wide_capacity);
    // A failed expansion is reported as text in place of the directory, which makes the parent's
    // comparison fail and shows the reason.
    report_lines({ok ? output : L"<failed>", own_pid()});
}

// Forms that number parsers often accept, such as a sign, a leading space or 0x, are refused as
// well. The variable is set inside the death-test statement, so it vanishes with the child.
TEST(run_ids_death_test, parent_variable_that_is_not_all_digits_stops) {
    const wchar_t* const values[] = {L"+12", L" 12", L"12 ", L"-1", L"12a", L"0x10"};
    for (const wchar_t* value : values) {
        SCOPED_TRACE(testing::Message() << "VASTEL_ONEFILE_PARENT=" << value);
        // The abnormal stop: the fail-fast status and no text.
        EXPECT_EXIT(
            {
                env_set("VASTEL_ONEFILE_PARENT", value);
                expanded(L"{PID}");
            },
            testing::ExitedWithCode(static_cast<int>(abnormal_stop_status)), "^$");
    }
}

TEST(run_ids_death_test, identifier_that_does_not_fit_stops) {
    // The buffer has room for the 11 characters but not for the terminator. The variable is
    // removed first so that a new text has to be made.
    EXPECT_EXIT(
        {
            env_unset("VASTEL_ONEFILE_RANDOM");
            wchar_t output[random_id_length];
            expand_path_spec(output, L"{RANDOM}", random_id_length);
        },
        testing::ExitedWithCode(static_cast<int>(abnormal_stop_status)), "^$");
    // ab and 12345 are 7 characters and need 8 units. The array has 8, but the capacity passed is
    // 7, and that is the limit that counts.
    EXPECT_EXIT(
        {
            env_set("VASTEL_ONEFILE_PARENT", L"12345");
            wchar_t output[8];
            expand_path_spec(output, L"ab{PID}", 7);
        },
        testing::ExitedWithCode(static_cast<int>(abnormal_stop_status)), "^$");
}

}  // namespace
