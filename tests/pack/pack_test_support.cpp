#include "pack_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace pack_test {

scratch::scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vastel-pack-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern must be writable and holds the real folder
    // name afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

scratch::~scratch() {
    // With ec, a failed removal is not thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Creates missing parent folders and replaces an existing file. ASSERT_TRUE leaves only this
// function: a failed write marks the test failed, but the caller carries on.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>* env) {
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // parent waits for it.
    scratch capture;
    fs::path out_file = capture / "stdout", err_file = capture / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        // The pointers borrow the strings of argv, which stay alive in the child until exec
        // replaces it.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> environment;
        if (env) {
            for (const auto& e : *env) environment.push_back(const_cast<char*>(e.c_str()));
        }
        environment.push_back(nullptr);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A null env inherits the parent's environment; an empty vector starts the program with no
        // variables.
        if (env) {
            execve(args[0], args.data(), environment.data());
        } else {
            execv(args[0], args.data());
        }
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers that fork
        // copied from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The files are read while the result is built, before capture's destructor removes them.
    return run_result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_file), read_file(err_file)};
}

run_result vastel_pack(const std::vector<std::string>& args, const std::vector<std::string>* env) {
    std::vector<std::string> argv = {VASTEL_PACK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env);
}

signing_identity make_signing_identity(const fs::path& dir) {
    signing_identity id{dir / "ca.pem", dir / "signer.pem", dir / "signer.key"};
    write_file(dir / "signer.cnf",
               "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n");
    // The order matters: the CA comes first, then the signer's key and request, and the last step
    // needs both plus signer.cnf. A failing step is recorded, but the later ones still run.
    const std::vector<std::vector<std::string>> steps = {
        {OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key", "-out", id.ca,
         "-days", "2", "-subj", "/CN=Vastel Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign"},
        {OPENSSL, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", id.key, "-out", dir / "signer.csr", "-subj",
         "/CN=Vastel Test Signer"},
        {OPENSSL, "x509", "-req", "-in", dir / "signer.csr", "-CA", id.ca, "-CAkey", dir / "ca.key",
         "-CAcreateserial", "-out", id.certificate, "-days", "2", "-extfile", dir / "signer.cnf"},
    };
    for (const auto& step : steps) {
        run_result r = run_program(step);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    return id;
}

run_result sign(const signing_identity& id, const fs::path& in, const fs::path& out) {
    return run_program({OSSLSIGNCODE, "sign", "-certs", id.certificate, "-key", id.key, "-h", "sha256", "-in", in,
                        "-out", out});
}

run_result verify_signature(const signing_identity& id, const fs::path& file) {
    return run_program({OSSLSIGNCODE, "verify", "-CAfile", id.ca, "-in", file});
}

fs::path vastel_pack_binary() { return VASTEL_PACK_BINARY; }
fs::path main_library() { return fs::path(PACK_FIXTURE_DIR) / "main_library.dll"; }
fs::path other_library() { return fs::path(PACK_FIXTURE_DIR) / "other_library.dll"; }
fs::path windows_program() { return fs::path(PACK_FIXTURE_DIR) / "program.exe"; }
fs::path absent_library() { return fs::path(PACK_FIXTURE_DIR) / "vastel_absent.dll"; }
fs::path needs_absent_library() { return fs::path(PACK_FIXTURE_DIR) / "needs_absent.dll"; }
fs::path needs_absent_program() { return fs::path(PACK_FIXTURE_DIR) / "needs_absent_program.exe"; }
fs::path stub_runtime() { return fs::path(PACK_FIXTURE_DIR) / "runtime"; }
fs::path relocated_template() { return fs::path(PACK_FIXTURE_DIR) / "relocated_template.exe"; }
fs::path unordered_template() { return fs::path(PACK_FIXTURE_DIR) / "unordered_template.exe"; }
fs::path windres_reference() { return fs::path(PACK_FIXTURE_DIR) / "windres_reference.exe"; }

// Covers an empty file, a large repetitive one, nested folders and non-ASCII names; b.py is
// written before a.py, so creation order differs from name order. dir must not hold app.dll yet,
// since copy_file throws on an existing target.
void make_app(const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(main_library(), dir / "app.dll");
    write_file(dir / "README.txt", "read me\n");
    write_file(dir / "lib" / "b.py", "print('b')\n");
    write_file(dir / "lib" / "a.py", "print('a')\n");
    write_file(dir / "lib" / "empty.dat", "");
    write_file(dir / "lib" / "pkg" / "mod.py", std::string(100000, 'm'));
    write_file(dir / "données" / "é.txt", "accent\n");
}

std::string tiny_icon(uint8_t blue) {
    std::string image = std::string("\x28\0\0\0\x01\0\0\0\x02\0\0\0\x01\0\x20\0", 16) + std::string(24, '\0');
    image += std::string(1, char(blue)) + std::string("\0\0\xFF", 3) + std::string(4, '\0');
    std::string ico("\0\0\x01\0\x01\0", 6);
    ico += std::string("\x01\x01\0\0\x01\0\x20\0", 8);
    uint32_t size = static_cast<uint32_t>(image.size()), offset = 22;
    for (int i = 0; i < 4; ++i) ico += char(size >> (8 * i));
    for (int i = 0; i < 4; ++i) ico += char(offset >> (8 * i));
    return ico + image;
}

std::map<fs::path, std::string> tree_snapshot(const fs::path& dir) {
    std::map<fs::path, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        if (item.is_symlink()) {
            tree[item.path()] = "-> " + fs::read_symlink(item.path()).string();
        } else {
            tree[item.path()] = item.is_regular_file() ? read_file(item.path()) : "";
        }
    }
    return tree;
}

}  // namespace pack_test
