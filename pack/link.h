// Turning a blob into a launcher: the generated assembly source that defines
// payload_blob, payload_blob_length, the five settings and the cache plan, the runtime folder
// (the launcher's libraries and toolchain.txt naming the MinGW g++ driver and
// windres), and the runs of those tools.
#pragma once

#include "pack/settings.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vastel::pack {

struct runtime {
    std::filesystem::path dir;
    std::string cxx;
    std::string windres;
};

// Finds the runtime folder: the option if given, else VASTEL_PACK_RUNTIME,
// else <folder of this program>/../lib/vastel. Returns "" or what is wrong
// with it (missing folder, library or toolchain line).
std::string find_runtime(const std::string& option, runtime& found);

// The assembly source. The blob is pulled in with .incbin from blob_path, so
// the source stays small whatever the payload.
// cache_plan is the encoded block of pack/cache_plan.h, written out as bytes.
std::string assembly_source(const std::filesystem::path& blob_path, const build_settings& settings,
                            std::string_view cache_plan);

struct link_request {
    std::filesystem::path work_dir;   // empty folder for the intermediate files
    std::filesystem::path blob_path;
    build_settings settings;
    std::string cache_plan;           // the encoded block
    std::string_view icon;            // .ico bytes
    bool console = false;
    std::filesystem::path output;     // the .exe to write
};

// Writes the source and the resources into work_dir, compiles the resources
// with windres and links with the g++ driver. Returns "" or the failure with
// the tool's own output.
std::string link_launcher(const runtime& rt, const link_request& request);

// Runs a program with arguments (no shell) in the folder cwd; returns "" on
// exit status 0, otherwise the failure and what the program printed.
std::string run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace vastel::pack
