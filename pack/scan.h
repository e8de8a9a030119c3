// Walks an application folder and turns it into the list of entries of the
// stream, in stream order, after checking every rule a name and the main
// library must keep. Every problem is collected, none stops the walk, so that
// one run reports them all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vastel::pack {

struct entry {
    std::u16string name;            // entry name, '\' separated
    std::filesystem::path source;   // file to read (a link's target)
    uint64_t size;                  // content size seen during the walk
    std::string shown;              // the file as the user names it
};

struct scan_result {
    std::vector<entry> entries;     // main library first
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    uint64_t stream_size = 0;       // bytes of the entry stream, end marker included
    bool main_found = false;        // the main library passed its checks
};

// main_name is the main library's path below app_dir, '/' or '\' separated.
scan_result scan_app_folder(const std::filesystem::path& app_dir, const std::string& main_name);

// Bytes that one entry adds to the stream besides its content.
uint64_t entry_header_size(const std::u16string& name);

}  // namespace vastel::pack
