// Writes a tree of many small files around the benchmark's main library,
// for the cache bench's warm starts at a given file count: what a start
// costs per planned file, apart from the size of the payload.
//
//   gen_tree --dll PATH --files N --out DIR
//
// N files in all: the main library (PATH, unpadded) and three small files at
// the top, the rest in folders of 40 two levels down, each 256 bytes to
// 8 KiB of text that differs per file. Fixed seeds: every machine makes the
// same tree. DIR is emptied first.
#include "bench/payload_random.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int top_files = 3;
constexpr int files_per_folder = 40;
constexpr int folders_per_group = 25;

bool write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), std::streamsize(content.size()));
    return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dll_path, out_dir;
    long count = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--dll") dll_path = argv[i + 1];
        else if (flag == "--out") out_dir = argv[i + 1];
        else if (flag == "--files") count = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (dll_path.empty() || out_dir.empty() || count < 1 + top_files) {
        std::fprintf(stderr, "usage: gen_tree --dll PATH --files N --out DIR (N at least %d)\n", 1 + top_files);
        return 2;
    }
    std::ifstream dll_in(dll_path, std::ios::binary);
    std::string dll((std::istreambuf_iterator<char>(dll_in)), std::istreambuf_iterator<char>());
    if (dll.size() < 2 || dll.compare(0, 2, "MZ") != 0) {
        std::fprintf(stderr, "gen_tree: %s is not a library\n", dll_path.c_str());
        return 2;
    }
    fs::remove_all(out_dir);
    fs::path out(out_dir);
    bool ok = write(out / "vastelapp.dll", dll);
    bench::rng r(20261221);
    for (long i = 1; i < count && ok; ++i) {
        std::string name = bench::word(r, size_t(r.range(5, 12))) + (r.chance(0.5) ? ".dat" : ".txt");
        long placed = i - 1 - top_files;
        fs::path path = placed < 0 ? out / (std::to_string(i) + "_" + name)
                                   : out / ("g" + std::to_string(placed / (files_per_folder * folders_per_group))) /
                                         ("f" + std::to_string(placed / files_per_folder % folders_per_group)) /
                                         (std::to_string(i) + "_" + name);
        std::string line = "file " + std::to_string(i) + " of the tree, " + name + "\n";
        std::string content;
        size_t size = size_t(r.range(256, 8192));
        while (content.size() < size) content += line;
        content.resize(size);
        ok = write(path, content);
    }
    if (!ok) {
        std::fprintf(stderr, "gen_tree: cannot write below %s\n", out_dir.c_str());
        return 2;
    }
    std::printf("%ld files in %s\n", count, out_dir.c_str());
    return 0;
}
