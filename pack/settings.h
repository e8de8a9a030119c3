// The five build-time settings of a launcher, the texts that only its
// version resource shows, and the numeric versions that the version resource
// needs from two of the settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vastel::pack {

struct build_settings {
    std::u16string company_name;
    std::u16string product_name;
    std::u16string version;
    std::u16string file_version;
    std::u16string product_version;
    // Shown by the version resource alone; the launcher never reads them.
    // Empty description, copyright and comments are left out of it.
    std::u16string description;
    std::u16string copyright;
    std::u16string original_filename;
    std::u16string internal_name;
    std::u16string comments;
    // The manifest's requestedExecutionLevel, in its own spelling, and the
    // DPI awareness asked for: unaware, system or permonitorv2.
    std::string execution_level = "asInvoker";
    std::string dpi_awareness = "unaware";
    // How the launcher removes its per-run folder: its own walk (true) or
    // the shell's file operation.
    bool cleanup_walk = false;
    // Whether the hosted application keeps the classic search order for
    // bare library names, the launcher's own folder first.
    bool dll_search_classic = false;
    // Whether a failed start that nobody can see stays silent rather than
    // showing its report in a message box.
    bool error_dialog_never = false;
    // The threads a parent run unpacks with: 0 picks from the processors, 1
    // keeps the one-thread entry loop.
    unsigned unpack_threads = 0;
    // The encoded cache plan; empty: a per-run folder.
    std::string cache_plan;
};

using version_quad = std::array<uint16_t, 4>;

// "A", "A.B", "A.B.C" or "A.B.C.D": one to four decimal numbers of 0..65535
// and nothing else, the missing ones taken as zero.
std::optional<version_quad> parse_version_quad(std::u16string_view text);

// The text of a version that parse_version_quad accepts, with ".0" added for
// each missing number ("2.1" gives "2.1.0.0"); the numbers given stay as
// they were written.
std::u16string padded_version(std::u16string_view text);

struct settings_input {
    std::string company_name;
    std::string product_name;      // empty: the output's base name
    std::string version = "1.0.0.0";
    std::string file_version = "1.0.0.0";
    std::string product_version = "1.0.0.0";
    std::string description;        // empty: the product
    std::string copyright;
    std::string original_filename;  // empty: the output's file name
    std::string internal_name;      // empty: the output's base name
    std::string comments;
    std::string execution_level = "asInvoker";   // or highestAvailable, requireAdministrator
    std::string dpi_awareness = "unaware";       // or system, permonitorv2
};

// Converts and checks the settings, the two numeric versions padded to four
// numbers; every problem is appended, each naming its option. output_name is
// the output's file name, whose base name stands in for an empty product.
build_settings make_build_settings(const settings_input& input, const std::string& output_name,
                                   std::vector<std::string>& problems);

}  // namespace vastel::pack
