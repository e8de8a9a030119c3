// Many launches of one packed launcher at once, each with arguments of its
// own: every run must get its own per-run folder, its own arguments, its exit
// code and every byte of its files, and none may leave anything behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "tests/system/system_support.h"

namespace {

constexpr int launches_at_once = 50;
// The bound is given to each wait in turn, not to the round as a whole, and has to cover a launch
// that competes with 49 others.
constexpr DWORD run_timeout_ms = 240000;

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The "file=" lines the application prints for an intact copy of the app
// folder: relative path, size and FNV-1a hash of every file, sorted.
std::string expected_listing() {
    std::wstring stage = self_folder() + L"\\stage\\app";
    std::string listing;
    for (const std::wstring& path : list_tree(stage)) {
        // Folders come from list_tree with a trailing backslash; the expected lines are for files
        // alone.
        if (path.back() == L'\\') continue;
        std::string bytes = read_file(stage + L"\\" + path);
        // The longest line takes 40 characters with its terminator: 20 digits of size, 16 of hash,
        // two spaces and the newline.
        char line[64];
        snprintf(line, sizeof line, " %llu %016llx\n", static_cast<unsigned long long>(bytes.size()),
                 static_cast<unsigned long long>(fnv1a(bytes)));
        listing += "file=" + narrow(path) + line;
    }
    return listing;
}

// The value after key= on the first line that starts with key, or an empty string if there is
// none. The key counts only at the start of the text or after a newline. In
// "library=X\nparent=7\n" the key parent is found at 9, moves to 10, and the value starts at 17.
std::string line_value(const std::string& out, const std::string& key) {
    size_t at = out.find("\n" + key + "=");
    if (out.rfind(key + "=", 0) == 0) at = 0;
    else if (at == std::string::npos) return "";
    else at += 1;
    size_t start = at + key.size() + 1;
    return out.substr(start, out.find('\n', start) - start);
}

}  // namespace

TEST(load, fifty_launches_at_once_stay_apart) {
    std::wstring temp = make_temp_folder(L"vsys_load_");
    std::string listing = expected_listing();
    std::wstring launcher = quote_argument(fixture_path(L"app.exe"));
    launch_options options;
    use_temp_folder(options, temp);

    for (int round = 0; round < soak_factor(); ++round) {
        std::vector<started_process> runs(launches_at_once);
        std::vector<std::vector<std::wstring>> arguments(launches_at_once);
        // All are started before any is waited for, so that their unpacking and cleanup can
        // overlap.
        for (int i = 0; i < launches_at_once; ++i) {
            std::wstring n = std::to_wstring(i);
            // Launch 7 passes a space, a backslash before a quote, a trailing backslash and
            // non-ASCII letters, which quoting or conversion could spoil.
            arguments[i] = {L"run " + n, L"q\"" + n + L"\\\"", L"tail\\" + n + L"\\", L"\u00e9\u65e5" + n};
            // The exit code asked for is different for each launch, so one passed on from another
            // run shows.
            std::wstring line = launcher + L" echo " + std::to_wstring(1000 + i);
            for (const std::wstring& a : arguments[i]) line += L" " + quote_argument(a);
            std::string error;
            runs[i] = start_process(line, options, &error);
            ASSERT_NE(runs[i].process, nullptr) << error;
        }

        std::set<std::string> folders;
        for (int i = 0; i < launches_at_once; ++i) {
            DWORD pid = runs[i].pid;
            process_result result = finish_process(runs[i], run_timeout_ms);
            SCOPED_TRACE("launch " + std::to_string(i));
            EXPECT_EQ(result.exit_code, static_cast<DWORD>(1000 + i));
            EXPECT_EQ(result.err, "");
            std::string expected_arguments;
            for (const std::wstring& a : arguments[i]) expected_arguments += "arg=" + narrow(a) + "\n";
            EXPECT_NE(result.out.find(expected_arguments), std::string::npos) << result.out;
            // The file lines must come last in the output, as everything from the first one on is
            // compared.
            size_t files_at = result.out.find("file=");
            EXPECT_EQ(files_at == std::string::npos ? "" : result.out.substr(files_at), listing) << "bytes lost";

            std::string library = line_value(result.out, "library");
            std::string prefix = narrow(temp) + "\\";
            // This must end the test on failure: with a library path shorter than the prefix,
            // substr below would throw.
            ASSERT_EQ(library.rfind(prefix, 0), 0u) << library;
            // The folder is the path component right after temp: onefile_x in
            // temp\onefile_x\app.dll.
            std::string folder = library.substr(prefix.size(), library.find('\\', prefix.size()) - prefix.size());
            EXPECT_TRUE(is_run_folder_of(widen(folder), pid)) << folder;
            EXPECT_EQ(line_value(result.out, "parent"), std::to_string(pid));
            folders.insert(folder);
        }
        // The set merges equal names, so two runs sharing a folder would make it smaller.
        EXPECT_EQ(folders.size(), static_cast<size_t>(launches_at_once));
        std::vector<std::wstring> left = list_names(temp);
        EXPECT_EQ(left.size(), 0u) << (left.empty() ? "" : narrow(left[0]));
    }
    remove_tree(temp);
}
