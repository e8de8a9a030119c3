// One table of entry names through both sides: vastel-pack's name checks and
// the launcher's entry check. A name the packer lets through but the launcher
// refuses packs without a word and makes a launcher that can never start; one
// the launcher takes but the packer refuses is a rule written twice. Every
// row must get the same verdict from both. Built for Windows, where the
// launcher's check runs, with the packer's sources cross-built beside it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "format/payload_format.h"
#include "pack/names.h"
#include "pack/utf.h"
#include "unpack/extract.h"

using namespace vastel;

namespace {

struct name_row {
    std::u16string name;
    bool carried;
};

// The packer's verdict on a name found in an application folder: the format's
// rules on the whole name and Windows' on each component.
bool packer_carries(const std::u16string& name) {
    if (!vastel::pack::format_problem(name).empty()) return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        std::u16string_view component = std::u16string_view(name).substr(start, end - start);
        if (!vastel::pack::windows_component_problem(component).empty()) return false;
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

// The launcher's verdict on a name read from the stream: it must fit the name
// buffer with its zero unit and pass the entry check.
bool launcher_carries(const std::u16string& name) {
    if (name.size() >= entry_name_capacity) return false;
    std::wstring wide(name.begin(), name.end());
    return entry_name_is_safe(wide.c_str());
}

std::vector<name_row> device_rows() {
    std::vector<name_row> rows;
    const char16_t* const devices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t* device : devices) {
        std::u16string upper(device);
        std::u16string lower;
        for (char16_t c : upper) lower.push_back(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        std::u16string mixed = lower;
        mixed[0] = upper[0];
        for (const std::u16string& stem : {upper, lower, mixed}) {
            rows.push_back({stem, false});
            rows.push_back({stem + u".txt", false});
            rows.push_back({stem + u".tar.gz", false});
            rows.push_back({stem + u" .log", false});
            rows.push_back({stem + u"  .log", false});
            rows.push_back({stem + u" ", false});
            rows.push_back({u"d\\" + stem, false});
            rows.push_back({u"d\\" + stem + u".x\\f", false});
        }
    }
    for (const char16_t* port : {u"COM", u"LPT", u"com", u"Lpt"}) {
        for (char16_t digit : std::u16string(u"0123456789\u00B9\u00B2\u00B3")) {
            std::u16string stem = std::u16string(port) + digit;
            rows.push_back({stem, false});
            rows.push_back({stem + u".dll", false});
            rows.push_back({u"sub\\" + stem + u" .txt", false});
        }
    }
    return rows;
}

const name_row lookalike_rows[] = {
    {u"CONIN", true},      {u"CONOUT", true},     {u"CONIN$$", true},  {u"CONOUT$$", true},
    {u"CON$", true},       {u"CONS", true},       {u"NULL", true},     {u"NUL_", true},
    {u"xNUL", true},       {u"AUX1", true},       {u"COM", true},      {u"LPT", true},
    {u"COM10", true},      {u"LPT10", true},      {u"COMA", true},     {u"COM\u2074", true},
    {u"COM\u00B9\u00B9", true}, {u"CON.", false}, {u".NUL", true},     {u"a.NUL", true},
    {u"d\\CONIN.txt", true}, {u"NUL\U0001D11E", true},
};

const name_row record_rows[] = {
    {u".onefile_complete", true},
    {u".onefile_in_use", true},
    {u".ONEFILE_IN_USE", true},
    {u"d\\.onefile_complete", true},
};

const name_row shape_rows[] = {
    {u"app.dll", true},
    {u"lib\\sub\\x.py", true},
    {std::u16string(entry_name_capacity - 1, u'x'), true},
    {std::u16string(entry_name_capacity, u'x'), false},
    {std::u16string(entry_name_capacity - 5, u'y') + u"\\a.b", true},
    {u".", false},
    {u"..", false},
    {u".\\a", false},
    {u"a\\.\\b", false},
    {u"..\\a", false},
    {u"a\\..", false},
    {u"a\\..\\b", false},
    {u"..data", true},
    {u"a.b\\.hidden", true},
    {u"a\\\\b", false},
    {u"\\a", false},
    {u"/a", false},
    {u"a/../b", false},
    {u"C:\\a", false},
    {u"a:b", false},
    {u"a\\ \\b", false},
    {u"\U0001D11E.txt", true},
    {u"\U0001F600\\\U00010348.bin", true},
    {u"d\\\U0001D11E\U0001D11E", true},
};

void expect_agreement(const name_row& row) {
    std::string shown = vastel::pack::utf16_to_display(row.name);
    EXPECT_EQ(packer_carries(row.name), row.carried) << "packer: " << shown;
    EXPECT_EQ(launcher_carries(row.name), row.carried) << "launcher: " << shown;
}

TEST(entry_name_agreement, device_names_in_every_case_and_form) {
    for (const name_row& row : device_rows()) expect_agreement(row);
}

TEST(entry_name_agreement, names_that_only_look_like_devices) {
    for (const name_row& row : lookalike_rows) expect_agreement(row);
}

TEST(entry_name_agreement, the_cache_folders_record_names_in_a_per_run_payload) {
    for (const name_row& row : record_rows) expect_agreement(row);
}

TEST(entry_name_agreement, length_components_and_characters_beyond_the_basic_plane) {
    for (const name_row& row : shape_rows) expect_agreement(row);
}

}  // namespace
