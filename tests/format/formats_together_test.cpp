// Every format header in one file: the ground floor's names may not clash,
// and each header compiles for the launcher's compiler and the host's alike.
// The checks below are evaluated at compile time, in both code units.
#include "format/cache_plan_format.h"
#include "format/entry_names.h"
#include "format/payload_format.h"
#include "format/payload_section.h"
#include "format/text_units.h"
#include "format/unpack_spec.h"

#include <gtest/gtest.h>

using namespace vastel;

namespace {

template <typename unit, size_t units>
constexpr bool names_a_device_text(const unit (&text)[units]) {
    return names_a_device(text, text + units - 1);
}

static_assert(names_a_device_text(u"CONIN$.txt") && names_a_device_text(L"conout$ .log"), "");
static_assert(names_a_device_text(u"Lpt\u00B3") && !names_a_device_text(L"COM\u2074"), "");
static_assert(!names_a_device_text(u"CONIN") && !names_a_device_text(L"NUL_"), "");

template <typename unit, size_t units>
constexpr bool short_name_form_text(const unit (&text)[units]) {
    return has_short_name_form(text, text + units - 1);
}

static_assert(short_name_form_text(u"LONGNA~1.TXT") && short_name_form_text(L"progra~1") &&
                  short_name_form_text(u"AB12C~12.x") && short_name_form_text(L"~1.txt"),
              "");
static_assert(!short_name_form_text(u"a~b.txt") && !short_name_form_text(L"longname~1.txt") &&
                  !short_name_form_text(u"x~1.html") && !short_name_form_text(L"a~1b") &&
                  !short_name_form_text(u"a~1.b.c") && !short_name_form_text(L"backup~"),
              "");

// The default per-run folder is one the sweep recognises by its prefix.
template <typename unit>
constexpr bool per_run_spec_names_the_run_folder() {
    const unit* spec = default_per_run_spec<unit>.text;
    const char temp[] = "{TEMP}\\";
    for (size_t i = 0; i + 1 < sizeof temp; ++i) {
        if (spec[i] != unit(temp[i])) return false;
    }
    return equals_ascii_ignoring_case(spec + sizeof temp - 1, run_folder_prefix_length, run_folder_prefix_text);
}
static_assert(per_run_spec_names_the_run_folder<wchar_t>() && per_run_spec_names_the_run_folder<char16_t>(), "");

TEST(formats_together, tokens_are_found_in_either_code_unit) {
    path_token token = path_token::temp;
    EXPECT_TRUE(find_path_token(u"time_us", 7, &token));
    EXPECT_EQ(token, path_token::time_us);
    EXPECT_TRUE(find_path_token(L"Payload_Id", 10, &token));
    EXPECT_EQ(token, path_token::payload_id);
    EXPECT_FALSE(find_path_token(L"TIME_U", 6, &token));
    EXPECT_FALSE(find_path_token(u"", 0, &token));
    EXPECT_FALSE(is_run_identifier(path_token::payload_id));
}

}  // namespace
