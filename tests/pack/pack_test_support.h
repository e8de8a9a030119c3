// Helpers for the vastel-pack tests: a scratch folder per test, files
// written in one call, and runs of the real vastel-pack binary with its
// output and exit status captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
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

// Runs a program (argv[0] a path, no shell) or vastel-pack with the
// arguments; with env, in that environment alone.
run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>* env = nullptr);
run_result vastel_pack(const std::vector<std::string>& args, const std::vector<std::string>* env = nullptr);

// A throwaway code-signing certificate, its key and the CA that issued it,
// made in dir with openssl; Authenticode signing and verifying with
// osslsigncode, the CA trusted.
struct signing_identity {
    fs::path ca, certificate, key;
};
signing_identity make_signing_identity(const fs::path& dir);
run_result sign(const signing_identity& id, const fs::path& in, const fs::path& out);
run_result verify_signature(const signing_identity& id, const fs::path& file);

// Paths fixed by the build: vastel-pack, the fixture DLLs and the stub runtime.
fs::path vastel_pack_binary();
fs::path main_library();      // x86-64 DLL exporting run_code
fs::path other_library();     // x86-64 DLL exporting other_function only
fs::path windows_program();   // x86-64 executable
fs::path absent_library();    // vastel_absent.dll, which the next two import
fs::path needs_absent_library();  // a main library importing it and
                                  // delay-loading vastel_delayed.dll
fs::path needs_absent_program();  // a program importing it
fs::path stub_runtime();      // templates folder whose launchers do nothing
fs::path windres_reference(); // the resource compiler's resources for the
                              // reference settings
fs::path unordered_template(); // templates linked without the section
                               // layout: the payload section mid-image
fs::path relocated_template(); // and with an address in the payload section

// A small application folder: the main library and a few files in folders.
void make_app(const fs::path& dir);

// An .ico with one 1x1 image of the given colour.
std::string tiny_icon(uint8_t blue);

// Everything below dir, by path: a file's content, a link's target, "" for
// a folder; for telling that a run wrote nothing there.
std::map<fs::path, std::string> tree_snapshot(const fs::path& dir);

}  // namespace pack_test
