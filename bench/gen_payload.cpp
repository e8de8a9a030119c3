// Writes the benchmark's application folder, whose shape bench/payload_plan.h
// states (977 files, 89,422,114 bytes, the main library first), with content
// from bench/payload_content.h. Everything comes from fixed seeds, so every
// machine builds byte-identical files and the same compressed frame.
//
//   gen_payload --dll PATH --out DIR [--padding code|zeros]
//   gen_payload --dll PATH --out DIR --files N
//
// PATH is the compiled main library; it becomes the first entry, padded
// after its last section up to 45,581,312 bytes (the loader never maps a PE
// overlay). With code padding (the default) the padding is code-like bytes
// and the stream compresses about 3.85 times; with zeros it is zero bytes,
// as in a library that reserves room, and the stream compresses over 7
// times while half of it costs the compressor next to nothing. DIR is
// emptied first. The shape is checked before anything is written; a miss is
// a bug here and ends with exit code 1.
//
// With --files N the folder is instead one of many small files, as a
// scripting runtime's library is: the main library as compiled, then N - 1
// files of 120 bytes to 48 KiB (log-uniform) in folders of 25 files each,
// two levels deep, for the unpack's per-file costs.
#include "bench/payload_content.h"
#include "bench/payload_plan.h"
#include "bench/payload_random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace bench;

namespace {

bool write_content(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), std::streamsize(content.size()));
    if (file) return true;
    std::fprintf(stderr, "gen_payload: cannot write %s\n", path.c_str());
    return false;
}

int write_many_files(const std::string& dll, const std::string& out_dir, int count) {
    static const char* const exts[] = {".pyc", ".pyc", ".pyc", ".py", ".pyd", ".dll", ".txt", ".json", ".dat", ".png"};
    constexpr int per_folder = 25;
    constexpr int folders_per_top = 8;
    rng r(20261221);
    const code_model model = make_code_model();
    fs::remove_all(out_dir);
    if (!write_content(fs::path(out_dir) / main_name, dll)) return 2;
    for (int i = 1; i < count; ++i) {
        int folder = (i - 1) / per_folder;
        std::string ext = exts[r.below(10)];
        uint64_t size = uint64_t(120.0 * std::exp(std::log(49152.0 / 120.0) * r.unit()));
        std::string name = "lib" + std::to_string(folder / folders_per_top) + "/pkg" + std::to_string(folder) + "/" +
                           word(r, size_t(r.range(4, 14))) + std::to_string(i) + ext;
        if (!write_content(fs::path(out_dir) / name, make_content(model, size_t(i), ext, size))) return 2;
    }
    std::printf("%s %s\n", main_name, out_dir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dll_path, out_dir, padding = "code";
    int many_files = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--dll") dll_path = argv[i + 1];
        else if (flag == "--out") out_dir = argv[i + 1];
        else if (flag == "--padding") padding = argv[i + 1];
        else if (flag == "--files") many_files = std::atoi(argv[i + 1]);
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
    if (many_files > 1) return write_many_files(dll, out_dir, many_files);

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
