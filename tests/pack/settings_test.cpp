// Version strings and the checks of the build settings.
#include "pack/settings.h"

#include <gtest/gtest.h>

namespace vastel::pack {
namespace {

TEST(version_quad, parses_four_numbers_only) {
    EXPECT_EQ(parse_version_quad(u"1.2.3.4"), (version_quad{1, 2, 3, 4}));
    EXPECT_EQ(parse_version_quad(u"0.0.0.0"), (version_quad{0, 0, 0, 0}));
    // 65535 is the most that 16 bits hold; 65536 is among the refused below.
    EXPECT_EQ(parse_version_quad(u"65535.65535.65535.65535"), (version_quad{65535, 65535, 65535, 65535}));
    // Leading zeros are dropped and the number is still read as decimal.
    EXPECT_EQ(parse_version_quad(u"01.002.3.4"), (version_quad{1, 2, 3, 4}));
    // The last entry does not fit in 32 bits either, so a parser that let the number wrap could
    // take it for a small one.
    const char16_t* refused[] = {u"",        u"1.2.3",    u"1.2.3.4.5", u"1.2.3.65536", u"1..3.4", u"1.2.3.",
                                 u".1.2.3",  u" 1.2.3.4", u"1.2.3.4 ",  u"1.2.3.-4",   u"+1.2.3.4", u"a.b.c.d",
                                 u"1,2,3,4", u"1.2.3.4x", u"99999999999.1.1.1"};
    for (const char16_t* text : refused) {
        EXPECT_FALSE(parse_version_quad(text)) << std::string(text, text + std::char_traits<char16_t>::length(text));
    }
}

// All three problems come back from one call, in the order company, file version, product version,
// whatever order the fields were set in. The byte 0xFF never occurs in UTF-8, which makes the
// company name invalid.
TEST(build_settings, names_each_wrong_option) {
    settings_input input;
    input.file_version = "1.2.3";
    input.product_version = "1.2.3.70000";
    input.company_name = "Bad \xFF";
    std::vector<std::string> problems;
    make_build_settings(input, "out", problems);
    // Fatal, since the lines below index the list.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_NE(problems[0].find("--company"), std::string::npos);
    EXPECT_NE(problems[1].find("--file-version 1.2.3"), std::string::npos);
    EXPECT_NE(problems[2].find("--product-version 1.2.3.70000"), std::string::npos);
}

TEST(build_settings, product_defaults_to_the_output_name) {
    std::vector<std::string> problems;
    // With no settings given, the second argument becomes the product name and the versions fall
    // back to 1.0.0.0.
    build_settings s = make_build_settings(settings_input{}, "MyApp", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(s.product_name, u"MyApp");
    EXPECT_EQ(s.file_version, u"1.0.0.0");
    EXPECT_EQ(s.product_version, u"1.0.0.0");
    EXPECT_EQ(s.version, u"1.0.0.0");
}

}  // namespace
}  // namespace vastel::pack
