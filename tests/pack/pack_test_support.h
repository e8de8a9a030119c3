// Helpers for the vastel-pack tests: a scratch folder per test, files
// written in one call, and runs of the real vastel-pack binary with its
// output and exit status captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pack_test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed at the end.
class scratch {
public:
    scratch();
    ~scratch();
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

struct run_result {
    int status;          // exit status, or -1 if killed
    std::string out;
    std::string err;
};

// Runs vastel-pack with the arguments.
run_result vastel_pack(const std::vector<std::string>& args);

// Runs args[0] (a path) with the rest as its arguments, standard input
// from /dev/null.
run_result run_program(const std::vector<std::string>& args);

// Paths fixed by the build: the fixture DLLs and the stub runtime.
fs::path main_library();      // x86-64 DLL exporting run_code
fs::path other_library();     // x86-64 DLL exporting other_function only
fs::path windows_program();   // x86-64 executable
fs::path stub_runtime();      // runtime folder whose launcher does nothing

// A small application folder: the main library and a few files in folders.
void make_app(const fs::path& dir);

}  // namespace pack_test
