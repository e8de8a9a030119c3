// The name rules and the stream order, as pure functions.
#include "pack/names.h"
#include "pack/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#include <cwctype>
#include <locale.h>
#endif

using namespace vastel;

namespace vastel::pack {
namespace {

// Tables of names and texts are run through the naming functions and the text conversions, and
// each result is compared with a value written out by hand or, for the folding table, with the C
// library's. A problem function returns a text that is empty when the name is acceptable, so a
// row's flag is compared with empty() and the text itself goes into the failure message. The tests
// share only this row type and no state, so they may run in any order.
struct name_case {
    std::u16string name;
    bool carried;
};

TEST(format_rules, refuses_what_the_launcher_cannot_carry) {
    // The rows sit on both sides of each limit: 1023 units pass and 1024 do not, and "..data"
    // passes because only a component that is exactly "." or ".." is refused. The row with an
    // embedded zero gives its length, since the literal alone would end at the zero.
    const name_case cases[] = {
        {u"app.dll", true},
        {u"lib\\sub\\x.py", true},
        {u"..data", true},
        {u"a.b\\.hidden", true},
        {std::u16string(1023, u'x'), true},
        {u"", false},
        {u"\\lead", false},
        {u"trail\\", false},
        {u"C:\\x", false},
        {u"c:x", false},
        {u"a\\\\b", false},
        {u".", false},
        {u"..", false},
        {u"a\\.\\b", false},
        {u"a\\..\\b", false},
        {u"..\\b", false},
        {std::u16string(1024, u'x'), false},
        {std::u16string(u"a\0b", 3), false},
    };
    for (const auto& c : cases) {
        // The cut to 40 units keeps the two rows of about a thousand units from flooding a failure
        // message.
        std::string shown = utf16_to_display(c.name.substr(0, 40));
        EXPECT_EQ(format_problem(c.name).empty(), c.carried) << shown << ": " << format_problem(c.name);
    }
}

TEST(format_rules, slashes_become_backslashes) {
    EXPECT_EQ(to_entry_name(u"lib/sub\\x/y"), u"lib\\sub\\x\\y");
}

TEST(windows_rules, refuses_names_windows_cannot_create) {
    const name_case cases[] = {
        {u"readme.txt", true},
        {u"CONSOLE.txt", true},
        {u"COM10", true},
        {u"LPT", true},
        {u"nul_file", true},
        {u"xNUL", true},
        {u"r\u00e9sum\u00e9", true},
        {u".profile", true},
        {u"a~b.txt", true},
        {u"backup~", true},
        {u"longname~1.txt", true},
        {u"LONGNA~1.TXT", false},
        {u"progra~1", false},
        {u"CON", false},
        {u"prn", false},
        {u"Aux.h", false},
        {u"NUL.txt", false},
        {u"nul.tar.gz", false},
        {u"NUL .txt", false},
        {u"COM1", false},
        {u"com9.log", false},
        {u"LPT5", false},
        {u"COM\u00b9", false},
        {u"a<b", false},
        {u"a>b", false},
        {u"a:b", false},
        {u"a\"b", false},
        {u"a|b", false},
        {u"a?b", false},
        {u"a*b", false},
        {u"a\\b", false},
        {u"tab\there", false},
        {u"x\u001f", false},
        {u"trailing.", false},
        {u"trailing ", false},
        {u"...", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_component_problem(c.name).empty(), c.carried)
            << utf16_to_display(c.name) << ": " << windows_component_problem(c.name);
    }
}

// The console's own devices are refused like the others, with their message.
TEST(windows_rules, console_devices_are_named_like_the_other_devices) {
    const std::string device_message = windows_component_problem(u"NUL");
    ASSERT_FALSE(device_message.empty());
    for (const std::u16string name : {u"CONIN$", u"conout$.txt", u"Conin$ .log"}) {
        EXPECT_EQ(windows_component_problem(name), device_message) << utf16_to_display(name);
    }
}

TEST(stream_order, files_of_a_folder_stay_together_in_utf16_order) {
    std::vector<std::u16string> names = {
        u"lib\\sub\\z.py", u"lib\\b.py", u"zeta.txt", u"lib\\a-b.py", u"lib\\sub\\a.py",
        u"lib\\\U0001F600.dat", u"lib\\\uFF5E.txt", u"Alpha.txt", u"lib-x\\q", u"lib\\a\\deep.txt",
    };
    // Comparing whole strings would put "lib-x\q" before "lib\b.py", as '-' is 0x2D and '\' is
    // 0x5C; the expected order has it last, so folders must be compared by component.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return entry_order_less(a, b); });
    // Root files first; within lib, its files (U+1F600 before U+FF5E as UTF-16
    // code units, the reverse of their UTF-8 order) before its subfolders.
    const std::vector<std::u16string> expected = {
        u"Alpha.txt",   u"zeta.txt",          u"lib\\a-b.py",     u"lib\\b.py",     u"lib\\\U0001F600.dat",
        u"lib\\\uFF5E.txt", u"lib\\a\\deep.txt", u"lib\\sub\\a.py", u"lib\\sub\\z.py", u"lib-x\\q",
    };
    EXPECT_EQ(names, expected);
}

TEST(utf, converts_strictly) {
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
    EXPECT_EQ(utf8_to_utf16("d\xC3\xA9j\xC3\xA0"), std::u16string(u"d\u00e9j\u00e0"));
    // In order: '/' in overlong forms of two and three bytes, the surrogate U+D800, U+110000 just
    // past the last code point, a sequence cut short, a continuation byte with no lead, and a byte
    // UTF-8 never uses.
    const char* refused[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xC3", "\x80", "\xFF"};
    for (const char* bytes : refused) EXPECT_FALSE(utf8_to_utf16(bytes)) << bytes_to_display(bytes);

    EXPECT_EQ(utf16_to_utf8(u"d\u00e9j\u00e0 \U0001F600"), std::string("d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80"));
    const std::u16string unpaired[] = {{u'a', 0xD800}, {0xDC00, u'a'}, {0xDE00, 0xD83D}, {0xD800, u'x'}};
    for (const auto& units : unpaired) EXPECT_FALSE(utf16_to_utf8(units)) << utf16_to_display(units);
}

TEST(utf, folds_case_beyond_ascii) {
    EXPECT_EQ(fold_case(u"ReadMe"), fold_case(u"README"));
    EXPECT_EQ(fold_case(u"\u00e9t\u00e9"), fold_case(u"\u00c9T\u00c9"));
    EXPECT_EQ(fold_case(u"\u0434\u0430"), fold_case(u"\u0414\u0410"));
    EXPECT_NE(fold_case(u"a.txt"), fold_case(u"b.txt"));
    // Beyond the Basic Multilingual Plane (Deseret) and letters whose
    // upper case lies outside their own block.
    EXPECT_EQ(fold_case(u"\U00010428"), fold_case(u"\U00010400"));
    EXPECT_EQ(fold_case(u"\u00ff"), fold_case(u"\u0178"));
    EXPECT_EQ(fold_case(u"\u00b5"), fold_case(u"\u039c"));
}

#ifndef _WIN32
// The folding table was taken from the C.UTF-8 locale; this finds a table
// that no longer matches it (regenerate with scripts/upper_case_table.c).
TEST(utf, folding_table_matches_the_host_locale) {
    // A locale object of its own leaves the locale of the test process as it is.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Fatal, because towupper_l must not be given a null locale.
    ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
    size_t differing = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not characters and have no well-formed UTF-16 of their own, so there is
        // nothing to compare.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::u16string units;
        if (cp >= 0x10000) {
            // U+10428 less 0x10000 is 0x428; its upper bits give 0xD801 and its lower ten bits
            // 0xDC28.
            units = {char16_t(0xD800 + ((cp - 0x10000) >> 10)), char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF))};
        } else {
            units = {char16_t(cp)};
        }
        char32_t expected = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
        // The count goes up for every mismatch, but only the first five are printed, so a wholly
        // wrong table does not bury the log.
        if (fold_case(units) != std::u32string{expected} && ++differing <= 5) {
            ADD_FAILURE() << "U+" << std::hex << unsigned(cp) << " folds differently from towupper_l";
        }
    }
    freelocale(utf8);
    EXPECT_EQ(differing, 0u);
}
#endif

}  // namespace
}  // namespace vastel::pack
