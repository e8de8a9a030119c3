// The five build-time settings of a launcher and the numeric versions that
// the version resource needs from two of them.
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
    // How the launcher removes its per-run folder: its own walk (true) or
    // the shell's file operation.
    bool cleanup_walk = false;
    // Whether the hosted application keeps the classic search order for
    // bare library names, the launcher's own folder first.
    bool dll_search_classic = false;
    // The threads a parent run unpacks with: 0 picks from the processors, 1
    // keeps the one-thread entry loop.
    unsigned unpack_threads = 0;
    // The encoded cache plan; empty: a per-run folder.
    std::string cache_plan;
};

using version_quad = std::array<uint16_t, 4>;

// "A.B.C.D", four decimal numbers of 0..65535 and nothing else.
std::optional<version_quad> parse_version_quad(std::u16string_view text);

struct settings_input {
    std::string company_name;
    std::string product_name;      // empty: the output's base name
    std::string version = "1.0.0.0";
    std::string file_version = "1.0.0.0";
    std::string product_version = "1.0.0.0";
};

// Converts and checks the settings; every problem is appended, each naming
// its option.
build_settings make_build_settings(const settings_input& input, const std::string& default_product,
                                   std::vector<std::string>& problems);

}  // namespace vastel::pack
