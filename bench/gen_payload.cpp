// Writes the benchmark's application folder, whose shape bench/payload_plan.h
// states (977 files, 89,422,114 bytes, the main library first), with content
// from bench/payload_content.h. Everything comes from fixed seeds, so every
// machine builds byte-identical files and the same compressed frame.
//
//   gen_payload --dll PATH --out DIR [--padding code|zeros]
//
// PATH is the compiled main library; it becomes the first entry, padded
// after its last section up to 45,581,312 bytes (the loader never maps a PE
// overlay). With code padding (the default) the padding is code-like bytes
// and the stream compresses about 3.85 times; with zeros it is zero bytes,
// as in a library that reserves room, and the stream compresses over 7
// times while half of it costs the compressor next to nothing. DIR is
// emptied first. The shape is checked before anything is written; a miss is
// a bug here and ends with exit code 1.
#include "bench/payload_content.h"
#include "bench/payload_plan.h"
#include "bench/payload_random.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace bench;

int main(int argc, char** argv) {
    std::string dll_path, out_dir, padding = "code";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--dll") dll_path = argv[i + 1];
        else if (flag == "--out") out_dir = argv[i + 1];
        else if (flag == "--padding") padding = argv[i + 1];
    }
    if (dll_path.empty() || out_dir.empty() || (padding != "code" && padding != "zeros")) {
        std::fprintf(stderr, "usage: gen_payload --dll PATH --out DIR [--padding code|zeros]\n");
        return 2;
    }
    std::ifstream dll_in(dll_path, std::ios::binary);
    std::string dll((std::istreambuf_iterator<char>(dll_in)), std::istreambuf_iterator<char>());
    if (dll.size() < 2 || dll.compare(0, 2, "MZ") != 0 || dll.size() > main_size) {
        std::fprintf(stderr, "gen_payload: %s is not a library that fits\n", dll_path.c_str());
        return 2;
    }

    rng r(20261220);
    std::vector<planned_file> files;
    std::vector<uint64_t> sizes;
    std::string why;
    if (!plan_application(r, files, sizes, why)) {
        std::fprintf(stderr, "gen_payload: the plan misses its shape: %s\n", why.c_str());
        return 1;
    }

    const code_model model = make_code_model();
    fs::remove_all(out_dir);
    for (size_t i = 0; i < files.size(); ++i) {
        std::string content;
        if (i == 0) {
            content = dll;
            if (padding == "zeros") content.resize(size_t(main_size), '\0');
            else content += make_content(model, i, ".dll", main_size - dll.size());
        } else {
            content = make_content(model, i, files[i].ext, sizes[i]);
        }
        std::string rel = files[i].name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        fs::path path = fs::path(out_dir) / rel;
        fs::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary);
        file.write(content.data(), std::streamsize(content.size()));
        if (!file) {
            std::fprintf(stderr, "gen_payload: cannot write %s\n", path.c_str());
            return 2;
        }
    }
    std::printf("%s %s\n", main_name, out_dir.c_str());
    return 0;
}
