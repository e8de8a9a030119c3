// vastel-pack.exe under Wine against the host's vastel-pack: from the same
// folder and options both write the same bytes and list the same entries,
// whichever drive, separators, non-ASCII names or paths past the classic
// limit the Windows tool is given, and both hold names to the same rules.
// Run by the Windows tree, which names the programs in the environment.
#include "pack_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>

namespace pack_test {
namespace {

std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) ADD_FAILURE() << name << " is not set; the Windows tree's ctest sets it";
    return value ? value : "";
}

// Wine's Z: drive is the Linux root.
std::string z_drive(const fs::path& linux_path) {
    std::string text = "Z:" + fs::absolute(linux_path).lexically_normal().string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

run_result windows_pack(const std::vector<std::string>& args) {
    std::vector<std::string> argv{from_environment("VASTEL_TEST_WINE_RUN"), from_environment("VASTEL_TEST_PACK_EXE")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// The same with the Windows %TMP% and %TEMP% at temp, which Wine takes from
// its registry rather than from Linux, so cmd.exe sets them first.
run_result windows_pack_with_temp(const fs::path& temp, const std::vector<std::string>& args) {
    std::string line = "set TMP=" + z_drive(temp) + "&& set TEMP=" + z_drive(temp) + "&& " +
                       z_drive(from_environment("VASTEL_TEST_PACK_EXE"));
    for (const std::string& a : args) {
        EXPECT_EQ(a.find_first_of(" \"&|<>^%"), std::string::npos) << a << " would need quoting for cmd.exe";
        line += " " + a;
    }
    return run_program({from_environment("VASTEL_TEST_WINE_RUN"), "cmd", "/c", line});
}

// The example application, with a non-ASCII folder and file name.
void stage_hello(const fs::path& dir) {
    fs::create_directories(dir / "data");
    fs::copy_file(from_environment("VASTEL_TEST_HELLO_DLL"), dir / "hello.dll");
    fs::path data = from_environment("VASTEL_TEST_HELLO_DATA");
    for (const auto& file : fs::directory_iterator(data)) fs::copy_file(file.path(), dir / "data" / file.path().filename());
    write_file(dir / "caf\xC3\xA9" / "\xC3\xBCn\xC3\xAF.txt", "non-ASCII names\n");
}

// A folder below the Wine prefix's C: drive, removed at the end.
struct drive_c_folder {
    fs::path linux_path;
    std::string windows_path;
    drive_c_folder() {
        std::string name = "vastel-pack-test-" + std::to_string(std::random_device{}());
        linux_path = fs::path(from_environment("VASTEL_TEST_DRIVE_C")) / name;
        windows_path = "C:/" + name;
        fs::create_directories(linux_path);
    }
    ~drive_c_folder() {
        std::error_code ec;
        fs::remove_all(linux_path, ec);
    }
};

void expect_same_file(const fs::path& host, const fs::path& windows) {
    std::string a = read_file(host), b = read_file(windows);
    ASSERT_FALSE(a.empty()) << host;
    EXPECT_TRUE(a == b) << host << " (" << a.size() << " bytes) and " << windows << " (" << b.size()
                        << " bytes) differ";
}

void expect_same_list(const fs::path& host_file, const std::string& windows_file) {
    run_result host = vastel_pack({"list", "--verify", host_file.string()});
    run_result windows = windows_pack({"list", "--verify", windows_file});
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(windows.status, 0) << windows.err;
    EXPECT_EQ(windows.out, host.out);
    EXPECT_NE(host.out.find("caf\xC3\xA9\\\xC3\xBCn\xC3\xAF.txt"), std::string::npos) << host.out;
}

TEST(pack_exe, writes_the_hosts_blob_from_every_kind_of_path) {
    scratch work;
    drive_c_folder on_c;
    const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(60, 'f') + "/" +
                             std::string(60, 'g') + "/" + std::string(60, 'h');
    struct path_case {
        const char* what;
        fs::path app;            // Linux path of the folder
        std::string app_arg;     // as vastel-pack.exe is given it
        fs::path out;            // Linux path of the Windows tool's output
        std::string out_arg;
    };
    const path_case cases[] = {
        {"Z: drive, backslashes, non-ASCII output folder", work / "app", z_drive(work / "app"),
         work / "sortie-\xC3\xA9" / "hello.blob", z_drive(work / "sortie-\xC3\xA9" / "hello.blob")},
        {"C: drive, forward slashes, non-ASCII output name", on_c.linux_path / "app", on_c.windows_path + "/app",
         on_c.linux_path / "\xC3\xA9t\xC3\xA9.blob", on_c.windows_path + "/\xC3\xA9t\xC3\xA9.blob"},
        {"past the classic limit", work / deep / "app", z_drive(work / deep / "app"), work / deep / "out" / "x.blob",
         z_drive(work / deep / "out" / "x.blob")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.out_arg.size(), 0u);
        stage_hello(c.app);
        fs::create_directories(c.out.parent_path());
        fs::path host_out = work / (std::string("host-") + std::to_string(&c - cases) + ".blob");
        run_result host = vastel_pack({"pack", c.app.string(), "--main", "hello.dll", "--blob-only", "-o",
                                       host_out.string(), "--quiet"});
        ASSERT_EQ(host.status, 0) << host.err;
        run_result windows =
            windows_pack({"pack", c.app_arg, "--main", "hello.dll", "--blob-only", "-o", c.out_arg, "--quiet"});
        ASSERT_EQ(windows.status, 0) << windows.err;
        EXPECT_EQ(windows.err, "");
        expect_same_file(host_out, c.out);
        expect_same_list(host_out, c.out_arg);
    }
    EXPECT_GT(z_drive(work / deep / "out" / "x.blob").size(), 260u);
}

TEST(pack_exe, worker_count_leaves_the_blob_alone) {
    scratch work;
    stage_hello(work / "app");
    ASSERT_EQ(vastel_pack({"pack", (work / "app").string(), "--main", "hello.dll", "--blob-only", "-o",
                           (work / "one.blob").string(), "--threads", "1", "--quiet"})
                  .status,
              0);
    run_result windows = windows_pack({"pack", z_drive(work / "app"), "--main", "hello.dll", "--blob-only", "-o",
                                       z_drive(work / "six.blob"), "--threads", "6", "--quiet"});
    ASSERT_EQ(windows.status, 0) << windows.err;
    expect_same_file(work / "one.blob", work / "six.blob");
}

TEST(pack_exe, writes_the_hosts_stream_and_source) {
    scratch work;
    stage_hello(work / "app");
    const std::vector<std::string> settings = {"--company", "Caf\xC3\xA9 Ltd", "--product", "H\xC3\xA9llo",
                                               "--file-version", "1.2.3.4"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), settings.begin(), settings.end());
        return args;
    };
    ASSERT_EQ(vastel_pack({"pack", (work / "app").string(), "--main", "hello.dll", "--stream-only",
                           (work / "host.stream").string()})
                  .status,
              0);
    run_result windows = windows_pack({"pack", z_drive(work / "app"), "--main", "hello.dll", "--stream-only",
                                       z_drive(work / "windows.stream")});
    ASSERT_EQ(windows.status, 0) << windows.err;
    expect_same_file(work / "host.stream", work / "windows.stream");

    fs::create_directories(work / "host");
    fs::create_directories(work / "windows");
    run_result host = vastel_pack(with({"pack", (work / "app").string(), "--main", "hello.dll", "--emit-source",
                                        (work / "host" / "payload.S").string(), "--quiet"}));
    ASSERT_EQ(host.status, 0) << host.err;
    windows = windows_pack(with({"pack", z_drive(work / "app"), "--main", "hello.dll", "--emit-source",
                                 z_drive(work / "windows" / "payload.S"), "--quiet"}));
    ASSERT_EQ(windows.status, 0) << windows.err;
    expect_same_file(work / "host" / "payload.blob", work / "windows" / "payload.blob");
    // The blob is named by its bare name, so the sources are the same too.
    expect_same_file(work / "host" / "payload.S", work / "windows" / "payload.S");
}

// The same folder breaks the same rules for both tools, case folding beyond
// ASCII included, which Windows' C library would do differently.
TEST(pack_exe, refuses_what_the_host_refuses) {
    struct rule_case {
        const char* what;
        std::vector<std::string> files;
        const char* report;
    };
    const rule_case cases[] = {
        {"ASCII case", {"Readme.txt", "README.TXT"}, "when case is ignored"},
        {"accented case", {"\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.txt"}, "when case is ignored"},
        {"Cyrillic case", {"\xD0\xB4\xD0\xB0.txt", "\xD0\x94\xD0\x90.txt"}, "when case is ignored"},
        {"file and folder", {"lib", "LIB/x.txt"}, "also a folder's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch work;
        stage_hello(work / "app");
        for (const auto& f : c.files) write_file(work / "app" / f, "x");
        run_result host = vastel_pack({"pack", (work / "app").string(), "--main", "hello.dll", "--blob-only", "-o",
                                       (work / "h.blob").string()});
        run_result windows = windows_pack({"pack", z_drive(work / "app"), "--main", "hello.dll", "--blob-only",
                                           "-o", z_drive(work / "w.blob")});
        EXPECT_EQ(host.status, 2) << host.err;
        EXPECT_EQ(windows.status, 2) << windows.err;
        EXPECT_NE(host.err.find(c.report), std::string::npos) << host.err;
        EXPECT_NE(windows.err.find(c.report), std::string::npos) << windows.err;
        EXPECT_FALSE(fs::exists(work / "w.blob"));
    }
}

// The Windows conventions of the command line: "/?" and "-h" are help,
// "-V" the version, a response file written with CRLF holds one argument a
// line, and a --main that differs from the file only in case is refused, as
// on Linux, with the name that exists.
TEST(pack_exe, takes_the_windows_command_line_conventions) {
    scratch work;
    stage_hello(work / "app");
    for (const std::vector<std::string>& help : {std::vector<std::string>{"/?"}, {"-h"}, {"pack", "/?"}}) {
        run_result r = windows_pack(help);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(help) << r.err;
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    }
    run_result version = windows_pack({"-V"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, vastel_pack({"--version"}).out);

    write_file(work / "args.txt", "pack\r\n" + z_drive(work / "app") + "\r\n\r\n--main\r\nhello.dll\r\n-o\r\n" +
                                      z_drive(work / "with space.blob") + "\r\n--blob-only\r\n");
    run_result response = windows_pack({"@" + z_drive(work / "args.txt"), "--quiet"});
    ASSERT_EQ(response.status, 0) << response.err;
    ASSERT_EQ(vastel_pack({"pack", (work / "app").string(), "--main", "hello.dll", "--blob-only", "-o",
                           (work / "host.blob").string(), "--quiet"}).status, 0);
    expect_same_file(work / "host.blob", work / "with space.blob");

    run_result wrong_case = windows_pack({"pack", z_drive(work / "app"), "--main", "HELLO.DLL", "--blob-only", "-o",
                                          z_drive(work / "case.blob")});
    EXPECT_EQ(wrong_case.status, 2);
    EXPECT_NE(wrong_case.err.find("HELLO.DLL: main library not found among the folder's files; did you mean hello.dll?\n"),
              std::string::npos) << wrong_case.err;
    EXPECT_FALSE(fs::exists(work / "case.blob"));
}

// Windows names one file in many ways: the Windows tool tells an output
// that is an input by the file's identity, so that neither case, forward
// slashes, ".." nor a short name gets one past it, and writes nothing.
TEST(pack_exe, refuses_an_output_that_is_an_input_by_any_spelling) {
    fs::path runtime = from_environment("VASTEL_TEST_RUNTIME");
    scratch work;
    const fs::path app = work / "application";
    stage_hello(app);
    fs::create_directories(work / "runtime");
    for (const char* name : {"launcher-gui.exe", "launcher-console.exe"}) {
        fs::copy_file(runtime / name, work / "runtime" / name);
    }
    write_file(work / "icon.ico", tiny_icon(0x7E));
    auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    auto slashes = [](std::string text) {
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    // The folder's 8.3 name, as Windows itself gives it.
    run_result short_name = run_program({from_environment("VASTEL_TEST_WINE_RUN"), "cmd", "/c",
                                         "for %I in (" + z_drive(app) + ") do @echo %~sI"});
    ASSERT_EQ(short_name.status, 0) << short_name.err;
    const std::string short_app = short_name.out.substr(0, short_name.out.find_first_of("\r\n"));
    ASSERT_NE(short_app.find('~'), std::string::npos) << short_name.out;
    auto exe = [&](const std::string& out) -> std::vector<std::string> {
        return {"-o", out, "--runtime-dir", z_drive(work / "runtime"), "--icon", z_drive(work / "icon.ico")};
    };
    const std::string inside = "the output lies inside the application folder";
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {exe(upper(z_drive(app / "hello.dll"))), inside},
        {exe(upper(z_drive(app)) + "\\new.exe"), inside},
        {exe(z_drive(app / "data") + "\\..\\new.exe"), inside},
        {exe(slashes(z_drive(app / "new.exe"))), inside},
        {exe(short_app + "\\new.exe"), inside},
        {{"--emit-source", upper(z_drive(app)) + "\\payload.S"}, inside},
        {exe(upper(z_drive(work / "icon.ico"))), "the output is the icon file"},
        {exe(upper(z_drive(work / "runtime" / "launcher-gui.exe"))), "the output is the launcher template"},
        {exe(upper(z_drive(app))), "the output is a folder"},
    };
    const std::map<fs::path, std::string> before = tree_snapshot(work.path());
    for (const auto& c : cases) {
        std::vector<std::string> args = {"pack", z_drive(app), "--main", "hello.dll", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = windows_pack(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(": " + c.why + "\n"), std::string::npos) << r.err;
        EXPECT_TRUE(tree_snapshot(work.path()) == before) << testing::PrintToString(c.args) << " wrote something";
    }
}

// Both tools copy the same prebuilt template and write its sections
// themselves, so the whole launchers agree byte for byte; the Windows tool
// also where its runtime folder, its output or its own work folder below
// %TEMP% lie past the classic limit, and it leaves nothing in %TEMP%.
TEST(pack_exe, writes_the_hosts_launcher) {
    fs::path runtime = from_environment("VASTEL_TEST_RUNTIME");
    ASSERT_TRUE(fs::exists(runtime / "launcher-gui.exe")) << runtime << " holds no launcher-gui.exe template";
    scratch work;
    stage_hello(work / "app");
    const fs::path deep = work / std::string(90, 'd') / std::string(90, 'e') / std::string(90, 'f');
    fs::create_directories(deep / "runtime");
    for (const char* name : {"launcher-gui.exe", "launcher-console.exe"}) fs::copy_file(runtime / name, deep / "runtime" / name);
    struct launcher_case {
        const char* what;
        bool console;
        fs::path windows_runtime, windows_out;
        fs::path temp;  // the Windows tool's %TEMP%, or the prefix's own
    };
    // Short enough for the system to give it, but the tool's work folder
    // below it crosses the limit.
    const fs::path temp_near_limit = work / std::string(100, 't') / std::string(100, 'u') / std::string(10, 'v');
    const launcher_case cases[] = {
        {"GUI", false, runtime, work / "windows" / "hello.exe", {}},
        {"console", true, runtime, work / "windows" / "hello.exe", {}},
        {"past the classic limit", true, deep / "runtime", deep / "windows" / "hello.exe", {}},
        {"%TEMP% near the classic limit", false, runtime, work / "windows" / "hello.exe", temp_near_limit},
    };
    for (const launcher_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = {"--main", "hello.dll", "--company", "Caf\xC3\xA9", "--quiet"};
        if (c.console) options.push_back("--console");
        // The same base name, which the product name defaults to.
        fs::create_directories(work / "host");
        fs::create_directories(c.windows_out.parent_path());
        std::vector<std::string> host_args = {"pack", (work / "app").string(), "-o",
                                              (work / "host" / "hello.exe").string(), "--runtime-dir",
                                              runtime.string()};
        std::vector<std::string> windows_args = {"pack", z_drive(work / "app"), "-o", z_drive(c.windows_out),
                                                 "--runtime-dir", z_drive(c.windows_runtime)};
        host_args.insert(host_args.end(), options.begin(), options.end());
        windows_args.insert(windows_args.end(), options.begin(), options.end());
        run_result host = vastel_pack(host_args);
        ASSERT_EQ(host.status, 0) << host.err;
        if (!c.temp.empty()) fs::create_directories(c.temp);
        run_result windows = c.temp.empty() ? windows_pack(windows_args) : windows_pack_with_temp(c.temp, windows_args);
        ASSERT_EQ(windows.status, 0) << windows.err;
        expect_same_file(work / "host" / "hello.exe", c.windows_out);
        expect_same_list(work / "host" / "hello.exe", z_drive(c.windows_out));
        EXPECT_FALSE(fs::exists(c.windows_out.string() + ".vastel-partial"));
        if (!c.temp.empty()) {
            EXPECT_TRUE(fs::is_empty(c.temp)) << c.temp << " keeps the tool's work folder";
        }
    }
    EXPECT_GT(z_drive(deep / "runtime" / "launcher-console.exe").size(), 260u);
    EXPECT_LT(z_drive(temp_near_limit).size(), 248u);
    EXPECT_GT(z_drive(temp_near_limit / "vastel-pack-00000000").size(), 260u);
}

// info reads the same launcher the same way on both sides, whose resource
// fields (a non-ASCII output name among them) both tools write alike.
TEST(pack_exe, shows_what_the_host_shows) {
    fs::path runtime = from_environment("VASTEL_TEST_RUNTIME");
    scratch work;
    stage_hello(work / "app");
    const std::string name = "h\xC3\xA9llo.exe";
    const std::vector<std::string> options = {
        "--main", "hello.dll", "--quiet", "--console", "--cache", "--cache-verify", "full", "--description",
        "Caf\xC3\xA9 \"tool\" \\ 1", "--copyright", "\xC2\xA9 2024", "--file-version", "2.1", "--dpi-aware",
        "permonitorv2", "--execution-level", "highestAvailable"};
    fs::create_directories(work / "host");
    fs::create_directories(work / "windows");
    std::vector<std::string> host_args = {"pack", (work / "app").string(), "-o", (work / "host" / name).string(),
                                          "--runtime-dir", runtime.string()};
    std::vector<std::string> windows_args = {"pack", z_drive(work / "app"), "-o", z_drive(work / "windows" / name),
                                             "--runtime-dir", z_drive(runtime)};
    host_args.insert(host_args.end(), options.begin(), options.end());
    windows_args.insert(windows_args.end(), options.begin(), options.end());
    run_result host = vastel_pack(host_args);
    ASSERT_EQ(host.status, 0) << host.err;
    run_result windows = windows_pack(windows_args);
    ASSERT_EQ(windows.status, 0) << windows.err;
    expect_same_file(work / "host" / name, work / "windows" / name);

    // Everything but the line that names the file as each tool was given it.
    auto without_file_line = [](const std::string& text, const std::string& start) {
        size_t at = text.find(start);
        EXPECT_NE(at, std::string::npos) << text;
        return at == std::string::npos ? text : text.substr(0, at) + text.substr(text.find('\n', at) + 1);
    };
    for (const auto& [flag, file_line] : {std::pair<std::string, std::string>{"--json", "  \"file\": "},
                                          std::pair<std::string, std::string>{"", "file "}}) {
        SCOPED_TRACE(flag);
        std::vector<std::string> host_info = {"info", (work / "host" / name).string()};
        std::vector<std::string> windows_info = {"info", z_drive(work / "windows" / name)};
        if (!flag.empty()) host_info.push_back(flag), windows_info.push_back(flag);
        run_result h = vastel_pack(host_info), w = windows_pack(windows_info);
        ASSERT_EQ(h.status, 0) << h.err;
        ASSERT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(w.err, "");
        EXPECT_EQ(without_file_line(w.out, file_line), without_file_line(h.out, file_line));
        EXPECT_NE(h.out.find("h\xC3\xA9llo.exe"), std::string::npos) << "OriginalFilename\n" << h.out;
    }
}

}  // namespace
}  // namespace pack_test
