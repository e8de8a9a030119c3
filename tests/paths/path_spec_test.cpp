#include "paths/path_spec.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "paths/env.h"
#include "tests/support/child_process.h"

using namespace vastel;

namespace {

constexpr size_t wide_capacity = 4096;
constexpr wchar_t sentinel = 0xBEEF;

// The temporary folder without its trailing backslash.
std::wstring temp_folder() {
    wchar_t path[MAX_PATH + 1];
    std::wstring text(path, GetTempPathW(MAX_PATH + 1, path));
    while (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

// A missing variable gives an empty string. The buffer holds the largest value Windows allows,
// 32767 units, and its terminator.
std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    return std::wstring(value, GetEnvironmentVariableW(name, value, 32768));
}

struct expansion {
    bool ok;
    std::wstring output;
    bool overran;  // a unit past the capacity was written
};

expansion expand(const std::wstring& spec, size_t capacity = wide_capacity) {
    // The filler makes stale content visible: an expansion that appended without first emptying
    // the buffer would return text starting with these marks.
    std::vector<wchar_t> buffer(capacity + 1, L'#');
    buffer[capacity] = sentinel;
    bool ok = expand_path_spec(buffer.data(), spec.c_str(), capacity);
    // The text is read after a failure too, since what was written before the failing part belongs
    // to the expected result.
    return {ok, std::wstring(buffer.data()), buffer[capacity] != sentinel};
}

// Puts name in place of the C runtime's argv[0] for the scope.
class program_name {
public:
    // Just the pointer is replaced, so name must outlive this object. Null is allowed and is used
    // by the death tests.
    explicit program_name(const wchar_t* name) : saved_(__wargv[0]) { __wargv[0] = const_cast<wchar_t*>(name); }
    ~program_name() { __wargv[0] = saved_; }

private:
    wchar_t* saved_;
};

// output is compared even when ok is false. It then holds what stood before the part that failed.
struct spec_case {
    std::wstring spec;
    size_t capacity;
    bool ok;
    std::wstring output;
};

void expect_cases(const std::vector<spec_case>& cases) {
    for (const spec_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "spec " << c.spec << ", capacity " << c.capacity);
        expansion result = expand(c.spec, c.capacity);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.output, c.output);
        EXPECT_FALSE(result.overran);
    }
}

// An opening brace inside a token starts the name again, so {TE{TEMP} is read as {TEMP}. A token
// left open is dropped with success, and a lone closing brace is literal. Unknown names fail,
// including an empty one or one with a trailing space, and overlong names fail in the same way.
TEST(expand_path_spec, template_language) {
    const std::wstring temp = temp_folder();
    // With an empty folder the {TEMP} rows would also accept an expansion that wrote nothing.
    ASSERT_FALSE(temp.empty());
    expect_cases({
        {L"", 16, true, L""},
        {L"plain\\text", 16, true, L"plain\\text"},
        {L"{temp}", wide_capacity, true, temp},
        {L"{Temp}", wide_capacity, true, temp},
        {L"{TE{TEMP}", wide_capacity, true, temp},
        {L"abc{TEMP", wide_capacity, true, L"abc"},
        {L"a}b", wide_capacity, true, L"a}b"},
        {L"{}", wide_capacity, false, L""},
        {L"{NOPE}", wide_capacity, false, L""},
        {L"ab{NOPE}cd", wide_capacity, false, L"ab"},
        {L"ab{TEMP }", wide_capacity, false, L"ab"},
        // Only ASCII letters fold: U+0130 and U+0131 are no "I".
        {L"{T\u0130ME}", wide_capacity, false, L""},
        {L"{t\u0131me}", wide_capacity, false, L""},
        {L"x{" + std::wstring(1023, L'N') + L"}", wide_capacity, false, L"x"},
        {L"x{" + std::wstring(5000, L'N') + L"}", wide_capacity, false, L"x"},
    });
}

// The capacity includes the terminator. TestProduct has 11 characters, so with the x it needs 13
// units; at 12 the token still fits and the x fails.
TEST(expand_path_spec, literal_text_that_does_not_fit_fails) {
    expect_cases({
        {L"abcd", 4, false, L"abc"},
        {L"abc", 4, true, L"abc"},
        {L"", 1, true, L""},
        {L"a", 1, false, L""},
        {L"{PRODUCT}x", 12, false, L"TestProduct"},
        {L"{PRODUCT}x", 13, true, L"TestProductx"},
    });
}

// GetTempPathW reports a folder that does not fit instead of writing it; the
// expansion must fail rather than go on without the folder.
TEST(expand_path_spec, temp_folder_that_does_not_fit_fails) {
    const std::wstring temp = temp_folder();
    expect_cases({
        {L"{TEMP}\\x", 5, false, L""},
        {L"ab{TEMP}\\x", 5, false, L"ab"},
        // The system's text ends in a backslash, so it needs two units more
        // than the trimmed folder.
        {L"{TEMP}", temp.size() + 1, false, L""},
        {L"{TEMP}", temp.size() + 2, true, temp},
    });
}

TEST(expand_path_spec, folder_tokens_lose_their_trailing_backslash) {
    const std::wstring temp = temp_folder();
    const std::wstring home = variable(L"USERPROFILE");
    const std::wstring cache = variable(L"LOCALAPPDATA");
    // Empty variables would turn the rows below into checks against nothing, so they end the test
    // here.
    ASSERT_FALSE(home.empty());
    ASSERT_FALSE(cache.empty());
    expect_cases({
        {L"{TEMP}\\x", wide_capacity, true, temp + L"\\x"},
        {L"{TEMP}\\onefile_", wide_capacity, true, temp + L"\\onefile_"},
        {L"{HOME}", wide_capacity, true, home},
        {L"{home}\\a", wide_capacity, true, home + L"\\a"},
        {L"{Cache_Dir}\\x", wide_capacity, true, cache + L"\\x"},
    });
}

// The test sets none of these values, so they must agree with the configuration of the tested
// code. Capacity rows in other tests also count on the lengths of TestProduct (11) and Test
// Company (12).
TEST(expand_path_spec, build_settings) {
    expect_cases({
        {L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}", wide_capacity, true,
         L"Test Company|TestProduct|1.2.3.4|5.6.7.8|9.10.11.12"},
        {L"{company}\\{product}", wide_capacity, true, L"Test Company\\TestProduct"},
    });
}

TEST(expand_path_spec, program_name) {
    struct program_case {
        const wchar_t* argv0;
        const wchar_t* spec;
        const wchar_t* output;
    };
    // {PROGRAM_BASE} removes one final .exe in either case, and {PROGRAM_DIR} cuts at the last
    // backslash or keeps the name whole if it has none. Both look only at the text the token
    // added: in x\{PROGRAM_DIR} the backslash before the token is not a place to cut.
    const program_case cases[] = {
        {L"C:\\Apps\\Tool.EXE", L"{PROGRAM}", L"C:\\Apps\\Tool.EXE"},
        // Not a folder token: a trailing backslash stays.
        {L"C:\\Apps\\", L"{PROGRAM}", L"C:\\Apps\\"},
        {L"C:\\Apps\\Tool.EXE", L"{PROGRAM_BASE}", L"C:\\Apps\\Tool"},
        {L"C:\\Apps\\Tool.exe", L"{program_base}", L"C:\\Apps\\Tool"},
        {L".exe", L"{PROGRAM_BASE}", L""},
        {L"a.ex", L"{PROGRAM_BASE}", L"a.ex"},
        {L"exe", L"{PROGRAM_BASE}", L"exe"},
        {L"Tool.exe.exe", L"{PROGRAM_BASE}", L"Tool.exe"},
        // The cut looks only at the program name, never at the text before.
        {L"", L"x.exe{PROGRAM_BASE}", L"x.exe"},
        {L"ex", L"x.{PROGRAM_BASE}", L"x.ex"},
        {L"C:\\Apps\\Tool.exe", L"{PROGRAM_DIR}", L"C:\\Apps"},
        {L"C:\\Tool.exe", L"{PROGRAM_DIR}", L"C:"},
        {L"Tool.exe", L"{PROGRAM_DIR}", L"Tool.exe"},
        {L"Tool.exe", L"x\\{PROGRAM_DIR}", L"x\\Tool.exe"},
        {L"C:\\Apps\\Tool.exe", L"{PROGRAM_DIR}\\{PROGRAM_BASE}.log", L"C:\\Apps\\C:\\Apps\\Tool.log"},
    };
    for (const program_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "argv[0] " << c.argv0 << ", spec " << c.spec);
        // Declared inside the loop so that the real argv[0] is back before the next row.
        program_name name(c.argv0);
        expansion result = expand(c.spec);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.output, c.output);
    }
}

// Unlike literal text or {TEMP}, which make the expansion return false, these values end the
// process when they are null or do not fit.
TEST(expand_path_spec_death_test, value_that_cannot_be_given_stops_the_process) {
    struct stop_case {
        const char* what;
        const wchar_t* argv0;
        const wchar_t* spec;
        size_t capacity;
    };
    // C:\Tool.exe has 11 characters, so behind ab it needs 14 units and 13 is one short.
    // C:\Apps\Tool.exe needs 17. The {PROGRAM_DIR} row stops at 16 although C:\Apps alone would
    // fit, so the full name must fit before it is cut.
    const stop_case cases[] = {
        {"null program name", nullptr, L"{PROGRAM}", wide_capacity},
        {"null program name, base", nullptr, L"{PROGRAM_BASE}", wide_capacity},
        {"program name that does not fit", L"C:\\Tool.exe", L"ab{PROGRAM}", 13},
        {"program name that does not fit, dir", L"C:\\Apps\\Tool.exe", L"{PROGRAM_DIR}", 16},
        {"setting that does not fit", L"x", L"{COMPANY}", 12},
        {"shell folder that does not fit", L"x", L"{HOME}", 3},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The abnormal stop: the fail-fast status and no text.
        EXPECT_EXIT(
            {
                program_name name(c.argv0);
                expand(c.spec, c.capacity);
            },
            testing::ExitedWithCode(static_cast<int>(abnormal_stop_status)), "^$");
    }
}

// The folder goes behind the text already present, and the capacity passed is that of the whole
// buffer. A failed call must leave the text untouched.
TEST(append_shell_folder, appends_the_folder_or_nothing) {
    wchar_t buffer[wide_capacity] = L"x:";
    EXPECT_TRUE(append_shell_folder(buffer, CSIDL_PROFILE, wide_capacity));
    EXPECT_EQ(std::wstring(buffer), L"x:" + variable(L"USERPROFILE"));

    // E_INVALIDARG for a value that names no folder.
    wcscpy(buffer, L"keep");
    EXPECT_FALSE(append_shell_folder(buffer, 0xFF, wide_capacity));
    EXPECT_EQ(std::wstring(buffer), L"keep");
}

}  // namespace
