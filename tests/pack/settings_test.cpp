// Version strings and the checks of the build settings.
#include "pack/settings.h"

#include <gtest/gtest.h>

using namespace vastel;

namespace vastel::pack {
namespace {

TEST(version_quad, takes_one_to_four_numbers_and_pads_with_zeros) {
    const struct {
        const char16_t* text;
        version_quad quad;
        const char16_t* padded;
    } accepted[] = {
        {u"1.2.3.4", {1, 2, 3, 4}, u"1.2.3.4"},
        {u"0.0.0.0", {0, 0, 0, 0}, u"0.0.0.0"},
        {u"65535.65535.65535.65535", {65535, 65535, 65535, 65535}, u"65535.65535.65535.65535"},
        {u"01.002.3.4", {1, 2, 3, 4}, u"01.002.3.4"},
        {u"2.1", {2, 1, 0, 0}, u"2.1.0.0"},
        {u"3", {3, 0, 0, 0}, u"3.0.0.0"},
        {u"1.2.3", {1, 2, 3, 0}, u"1.2.3.0"},
        {u"007.65535", {7, 65535, 0, 0}, u"007.65535.0.0"},
    };
    for (const auto& c : accepted) {
        std::u16string text(c.text);
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        EXPECT_EQ(parse_version_quad(text), c.quad);
        EXPECT_EQ(padded_version(text), c.padded);
    }
    const char16_t* refused[] = {u"",        u"1.2.3.4.5", u"1.2.3.65536", u"1..3.4",  u"1.2.3.",   u".1.2.3",
                                 u" 1.2.3.4", u"1.2.3.4 ", u"1.2.3.-4",    u"+1.2.3.4", u"a.b.c.d", u"1,2,3,4",
                                 u"1.2.3.4x", u"99999999999.1.1.1", u"2.", u"65536", u"1.2.", u"v2", u"2 beta"};
    for (const char16_t* text : refused) {
        EXPECT_FALSE(parse_version_quad(text)) << std::string(text, text + std::char_traits<char16_t>::length(text));
    }
}

TEST(build_settings, names_each_wrong_option) {
    settings_input input;
    input.file_version = "1.2.3.4.5";
    input.product_version = "1.2.3.70000";
    input.company_name = "Bad \xFF";
    std::vector<std::string> problems;
    make_build_settings(input, "out", problems);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("--company"), std::string::npos);
    EXPECT_NE(problems[1].find("--file-version 1.2.3.4.5"), std::string::npos);
    EXPECT_NE(problems[2].find("--product-version 1.2.3.70000"), std::string::npos);
}

TEST(build_settings, defaults_come_from_the_output_name) {
    std::vector<std::string> problems;
    build_settings s = make_build_settings(settings_input{}, "MyApp.exe", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(s.product_name, u"MyApp");
    EXPECT_EQ(s.description, u"MyApp");
    EXPECT_EQ(s.original_filename, u"MyApp.exe");
    EXPECT_EQ(s.internal_name, u"MyApp");
    EXPECT_EQ(s.copyright, u"");
    EXPECT_EQ(s.comments, u"");
    EXPECT_EQ(s.file_version, u"1.0.0.0");
    EXPECT_EQ(s.product_version, u"1.0.0.0");
    EXPECT_EQ(s.version, u"1.0.0.0");
    EXPECT_EQ(s.execution_level, "asInvoker");
    EXPECT_EQ(s.dpi_awareness, "unaware");

    settings_input given;
    given.product_name = "Product";
    given.description = "Does things";
    given.original_filename = "tool.exe";
    given.internal_name = "tool";
    given.file_version = "2.1";
    given.product_version = "3";
    given.version = "2.1";
    s = make_build_settings(given, "My.App.exe", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(s.description, u"Does things");
    EXPECT_EQ(s.original_filename, u"tool.exe");
    EXPECT_EQ(s.internal_name, u"tool");
    EXPECT_EQ(s.file_version, u"2.1.0.0");
    EXPECT_EQ(s.product_version, u"3.0.0.0");
    EXPECT_EQ(s.version, u"2.1") << "a free text, not a number";

    s = make_build_settings(settings_input{}, "My.App.exe", problems);
    EXPECT_EQ(s.product_name, u"My.App");
    EXPECT_EQ(s.internal_name, u"My.App");
}

// An output name that is no UTF-8 gives three defaults; it is one problem.
TEST(build_settings, a_name_that_is_no_utf8_is_reported_once) {
    std::vector<std::string> problems;
    make_build_settings(settings_input{}, "bad\xFF.exe", problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("the output's name"), std::string::npos) << problems[0];
    problems.clear();
    settings_input input;
    input.comments = "bad \xC0\x80";
    make_build_settings(input, "ok.exe", problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("--comments"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace vastel::pack
