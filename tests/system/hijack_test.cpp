// Hijack attempts: a per-run folder planted in advance at the name a run is
// about to use, and DLLs planted in the current folder and beside the
// launcher under the names of the hosted library's dependency and of system
// libraries. Nothing planted may be written over, loaded or used.
#include <gtest/gtest.h>

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "console/bounded_copy.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"
#include "tests/system/system_support.h"

using namespace vastel;

namespace {

std::wstring planted_dll() {
    return self_folder() + L"\\dlls\\planted\\vastel_dep.dll";
}

// Marker files that a planted DLL leaves when some process maps it.
std::vector<std::wstring> load_markers(const std::wstring& folder) {
    std::vector<std::wstring> markers;
    for (const std::wstring& path : list_tree(folder)) {
        if (path.size() > 7 && path.compare(path.size() - 7, 7, L".loaded") == 0) markers.push_back(path);
    }
    return markers;
}

}  // namespace

// A parent run's unpack with target_dir fixed to --target=, which the test
// has already made.
VASTEL_CASE(unpack_into_planted) {
    static std::string blob = read_file(self_folder() + L"\\fixtures\\app.blob");
    static wchar_t target[4096], library[4096];
    bounded_copy(target, 4096, argument_value(L"--target=").c_str());
    open_payload_from(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    create_run_directory(target);
    if (!extract_payload(target, false, library, 4096)) report_unpack_failure();
    exit(0);
}

// Whether this platform keeps the current folder out of plain-name loads
// after SetDllDirectoryW(L""): exit code 0 if it does, 1 if the planted DLL in
// the current folder was loaded all the same.
VASTEL_CASE(platform_honours_empty_dll_directory) {
    SetDllDirectoryW(L"");
    exit(LoadLibraryW(L"vastel_dep.dll") == nullptr ? 0 : 1);
}

namespace {

testing::AssertionResult copied(const std::wstring& from, const std::wstring& to) {
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return testing::AssertionSuccess();
    DWORD error = GetLastError();
    return testing::AssertionFailure() << "copying " << narrow(from) << " to " << narrow(to) << " failed with "
                                       << error;
}

// Launches run from a copy of the launcher in bin, with cwd as their current
// folder and temp as their temporary folder, all three below root.
class hijack : public testing::Test {
protected:
    void SetUp() override {
        root = make_temp_folder(L"vsys_hijack_");
        exe_folder = root + L"\\bin";
        cwd = root + L"\\cwd";
        temp = root + L"\\temp";
        options.current_directory = cwd;
        use_temp_folder(options, temp);
    }
    void TearDown() override { remove_tree(root); }

    // Makes bin, cwd and temp, and copies the packed launcher fixture into bin.
    testing::AssertionResult install(const wchar_t* fixture) {
        for (const std::wstring& f : {exe_folder, cwd, temp}) CreateDirectoryW(f.c_str(), nullptr);
        return copied(fixture_path(fixture), exe_folder + L"\\" + fixture);
    }

    // A copy of the planted DLL under name, beside the launcher and in cwd.
    testing::AssertionResult plant(const std::wstring& name) {
        for (const std::wstring& f : {exe_folder, cwd}) {
            testing::AssertionResult done = copied(planted_dll(), f + L"\\" + name);
            if (!done) return done;
        }
        return testing::AssertionSuccess();
    }

    std::wstring root, exe_folder, cwd, temp;
    launch_options options;
};

}  // namespace

TEST_F(hijack, planted_run_folder_is_refused_and_left_alone) {
    std::wstring folder = root + L"\\onefile_1234_000001_AAAAAAAAAAA";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(copied(planted_dll(), folder + L"\\app.dll"));
    std::string planted = read_file(folder + L"\\app.dll");

    process_result result = run_case("unpack_into_planted", {}, quote_argument(L"--target=" + folder));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, per-run directory '" + narrow(folder) + "' already exists.\r\n");
    EXPECT_EQ(list_tree(folder), std::vector<std::wstring>{L"app.dll"});
    EXPECT_EQ(read_file(folder + L"\\app.dll"), planted);
}

TEST_F(hijack, file_at_the_run_folder_name_is_refused_and_left_alone) {
    std::wstring folder = root + L"\\onefile_1234_000002_AAAAAAAAAAA";
    write_file(folder, "planted file");
    process_result result = run_case("unpack_into_planted", {}, quote_argument(L"--target=" + folder));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.err, "Error, per-run directory '" + narrow(folder) + "' already exists.\r\n");
    EXPECT_EQ(read_file(folder), "planted file");
    EXPECT_EQ(list_names(root), std::vector<std::wstring>{L"onefile_1234_000002_AAAAAAAAAAA"});
}

// The launcher is copied into a folder of its own, a planted vastel_dep.dll
// lies beside it and in the current folder; the genuine one travels in the
// payload. The loader must bind the hosted library to the genuine copy.
TEST_F(hijack, planted_dependency_beside_launcher_and_in_current_folder_is_ignored) {
    ASSERT_TRUE(install(L"hijack.exe"));
    ASSERT_TRUE(plant(L"vastel_dep.dll"));
    process_result result = run_launch(quote_argument(exe_folder + L"\\hijack.exe"), options);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.out, "identity=genuine\n");
    EXPECT_EQ(load_markers(root), std::vector<std::wstring>{});
    EXPECT_EQ(list_names(temp), std::vector<std::wstring>{});
}

// Without the genuine copy the load must fail rather than fall back on a
// planted one.
TEST_F(hijack, missing_dependency_is_not_taken_from_planted_copies) {
    ASSERT_TRUE(install(L"nodep.exe"));
    ASSERT_TRUE(plant(L"vastel_dep.dll"));
    process_result result = run_launch(quote_argument(exe_folder + L"\\nodep.exe"), options);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, os_error_line("Error, load DLL.", ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(load_markers(root), std::vector<std::wstring>{});
    EXPECT_EQ(list_names(temp), std::vector<std::wstring>{});
}

// The launcher takes the current folder out of the search order for the
// whole process, so a plain-name load by the hosted application cannot reach
// a DLL planted there either.
TEST_F(hijack, application_load_by_plain_name_does_not_search_the_current_folder) {
    for (const std::wstring& f : {cwd, temp}) CreateDirectoryW(f.c_str(), nullptr);
    ASSERT_TRUE(copied(planted_dll(), cwd + L"\\vastel_dep.dll"));
    process_options probe;
    probe.current_directory = cwd;
    process_result platform = run_case("platform_honours_empty_dll_directory", probe);
    DeleteFileW((cwd + L"\\vastel_dep.dll.loaded").c_str());
    if (platform.exit_code == 1) {
        GTEST_SKIP() << "this platform (Wine 8) still searches the current folder for plain-name loads after "
                        "SetDllDirectoryW(L\"\"), so the launcher's removal of it cannot be shown here";
    }
    ASSERT_EQ(platform.exit_code, 0u) << platform.err;

    process_result result = run_launch(quote_argument(fixture_path(L"app.exe")) + L" load vastel_dep.dll", options);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.out, "load=failed " + std::to_string(ERROR_MOD_NOT_FOUND) + "\n");
    EXPECT_EQ(load_markers(root), std::vector<std::wstring>{});
}

// The hosted application loads by bare name DLLs it ships (top_plugin.dll at
// the top of its folder, lib_plugin.dll beside its main library in lib) and
// one it does not ship, while copies of all three are planted beside the
// launcher and in the current folder. By default its own copies are found
// and nothing is taken from beside the launcher, per-run child and cache
// host alike; the classic search keeps the system's order, the launcher's
// folder first.
TEST_F(hijack, application_load_by_plain_name_finds_its_own_dlls_not_the_launcher_folder) {
    const std::string not_found = "load=failed " + std::to_string(ERROR_MOD_NOT_FOUND) + "\n";
    const struct {
        const wchar_t* fixture;
        const wchar_t* name;
        std::string out;
        bool planted_loaded;
    } rows[] = {
        {L"plugin.exe", L"top_plugin.dll", "load=genuine\n", false},
        {L"plugin.exe", L"lib_plugin.dll", "load=genuine\n", false},
        {L"plugin.exe", L"decoy.dll", not_found, false},
        {L"plugin_cache.exe", L"top_plugin.dll", "load=genuine\n", false},
        {L"plugin_cache.exe", L"lib_plugin.dll", "load=genuine\n", false},
        {L"plugin_cache.exe", L"decoy.dll", not_found, false},
        {L"plugin_classic.exe", L"top_plugin.dll", "load=planted\n", true},
        {L"plugin_classic.exe", L"lib_plugin.dll", "load=planted\n", true},
        {L"plugin_classic.exe", L"decoy.dll", "load=planted\n", true},
    };
    for (const std::wstring& f : {exe_folder, cwd, temp}) CreateDirectoryW(f.c_str(), nullptr);
    for (const wchar_t* name : {L"top_plugin.dll", L"lib_plugin.dll", L"decoy.dll"}) ASSERT_TRUE(plant(name));
    for (const auto& r : rows) {
        std::string row = narrow(std::wstring(r.fixture) + L" " + r.name);
        ASSERT_TRUE(copied(fixture_path(r.fixture), exe_folder + L"\\" + r.fixture));
        process_result result =
            run_launch(quote_argument(exe_folder + L"\\" + r.fixture) + L" load " + r.name, options);
        EXPECT_EQ(result.exit_code, 0u) << row << ": " << result.err;
        EXPECT_EQ(result.out, r.out) << row;
        std::vector<std::wstring> expected_markers;
        if (r.planted_loaded) expected_markers.push_back(L"bin\\" + std::wstring(r.name) + L".loaded");
        std::vector<std::wstring> markers = load_markers(root);
        EXPECT_EQ(markers, expected_markers) << row;
        for (const std::wstring& marker : markers) DeleteFileW((root + L"\\" + marker).c_str());
    }
}

// Wine serves its builtin system libraries whatever a search finds. For the
// programs named here it takes the first native copy on the search path
// instead, as Windows does for a name it does not protect as a known DLL.
// The setting is Wine's own, per program file name, and means nothing to
// Windows.
class prefer_native_version_dll {
public:
    explicit prefer_native_version_dll(std::initializer_list<const wchar_t*> programs) {
        for (const wchar_t* program : programs) {
            std::wstring key = std::wstring(app_defaults) + L"\\" + program;
            HKEY overrides = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &overrides, nullptr) != ERROR_SUCCESS) {
                continue;
            }
            const wchar_t order[] = L"native,builtin";
            RegSetValueExW(overrides, L"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order);
            RegCloseKey(overrides);
            keys.push_back(key);
        }
    }
    ~prefer_native_version_dll() {
        for (const std::wstring& key : keys) RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    }

private:
    static constexpr const wchar_t* app_defaults = L"Software\\Wine\\AppDefaults";
    std::vector<std::wstring> keys;
};

// Planted copies under the names of system libraries, beside the launcher
// and in the current folder. The hosted library imports version.dll: were its
// dependencies searched beside the launcher or in the current folder, the
// planted copy would be bound. (Windows protects the other names as known
// DLLs; Wine serves its builtins. None may be mapped.) A probe first shows
// that the platform would take a planted version.dll at all: the system-test
// application, packed for the classic DLL search and copied beside the
// planted copy, loads version.dll by its bare name, which then searches the
// program's own folder first.
TEST_F(hijack, planted_system_library_names_are_not_loaded) {
    ASSERT_TRUE(install(L"hijack.exe"));
    ASSERT_TRUE(copied(fixture_path(L"plugin_classic.exe"), exe_folder + L"\\probe.exe"));
    for (const wchar_t* name : {L"shell32.dll", L"msvcrt.dll", L"kernelbase.dll", L"version.dll", L"comctl32.dll"}) {
        ASSERT_TRUE(plant(name));
    }
    prefer_native_version_dll native({L"hijack.exe", L"probe.exe"});

    process_result probe = run_launch(quote_argument(exe_folder + L"\\probe.exe") + L" load version.dll", options);
    ASSERT_EQ(probe.out, "load=planted\n") << "the platform does not take a planted version.dll even from the "
                                               "program's own folder, so this row could not fail";
    ASSERT_TRUE(DeleteFileW((exe_folder + L"\\version.dll.loaded").c_str()));

    process_result result = run_launch(quote_argument(exe_folder + L"\\hijack.exe"), options);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.out, "identity=genuine\n");
    EXPECT_EQ(load_markers(root), std::vector<std::wstring>{});
    EXPECT_EQ(list_names(temp), std::vector<std::wstring>{});
}
