// The shape of the generated application, decided before any byte of
// content: 977 files holding 89,422,114 bytes in 48 folders up to four
// deep, the 45,581,312-byte main library first and largest, 70 further
// files above 32 KiB, names of 8 to 57 units adding up to 22,202, so that
// the entry stream is 89,476,290 bytes and 489 of its names start at an odd
// offset. The plan draws from the generator it is given and checks itself.
#pragma once

#include "bench/payload_random.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr uint64_t main_size = 45'581'312;
constexpr const char* main_name = "vastelapp.dll";

struct planned_file {
    std::string folder;  // "" or "a\b", no trailing backslash
    std::string ext;
    int depth;
    std::string name;  // full entry name, '\' separated
};

// Fills files and their sizes, in stream order, main library first.
// Returns false when the draw misses the shape (a bug in the plan), with
// why set when the final check found it.
bool plan_application(rng& r, std::vector<planned_file>& files, std::vector<uint64_t>& sizes, std::string& why);

}  // namespace bench
