// The cache mode of packed launchers under Wine: cold and warm starts in one
// process, folders that fail verification (a deleted, truncated or altered
// file, a planted DLL, a forged or stale completion record), many first
// starts at once, starts while old versions are removed, a cache location
// where nothing can be written, products and versions side by side, and a
// temp cleaner at work while the application runs. Each test moves {TEMP},
// below which most of these launchers keep their cache, to a folder of its
// own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/system/system_support.h"

namespace {

constexpr DWORD run_timeout_ms = 120000;
const std::wstring company = L"Vastel Tests";

std::string value(const std::string& out, const std::string& key) {
    std::vector<std::string> found = reported_values(out, key);
    return found.size() == 1 ? found[0] : "<" + std::to_string(found.size()) + " values>";
}

// The folder the application's library was loaded from.
std::wstring library_folder(const process_result& result) {
    std::wstring library = widen(value(result.out, "library"));
    return library.substr(0, library.rfind(L'\\'));
}

std::wstring leaf(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

bool is_payload_id(const std::wstring& name) {
    return name.size() == 32 && std::all_of(name.begin(), name.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
           });
}

// The application's own files as it lists them, without the cache folder's
// two files of its own.
std::vector<std::string> app_files(const process_result& result) {
    std::vector<std::string> files;
    for (const std::string& line : reported_values(result.out, "file")) {
        if (line.rfind(".onefile_", 0) != 0) files.push_back(line);
    }
    return files;
}

class cache_mode : public run_folder_test {
protected:
    cache_mode() : run_folder_test(L"vcache_") {}

    std::wstring product_folder(const wchar_t* product) const {
        return temp + L"\\cache\\" + company + L"\\" + product;
    }

    std::wstring command(const wchar_t* fixture, const std::wstring& arguments = L"echo 0 a \"b c\"") const {
        return quote_argument(fixture_path(fixture)) + L" " + arguments;
    }

    process_result run(const wchar_t* fixture, const std::wstring& arguments = L"echo 0 a \"b c\"") {
        return run_launch(command(fixture, arguments), options, run_timeout_ms);
    }

    // Runs fixture until it has created a READY file, and leaves it waiting
    // there for release().
    started_process start_waiting(const wchar_t* fixture, const std::wstring& ready) {
        started_process waiting = start_process(command(fixture, L"wait " + quote_argument(ready)), options);
        EXPECT_TRUE(wait_until([&] { return path_exists(ready); }, run_timeout_ms)) << "the application never got going";
        return waiting;
    }
    void release(started_process& waiting, const std::wstring& ready) {
        write_file(ready + L".go", "");
        EXPECT_EQ(finish_process(waiting, run_timeout_ms).exit_code, 0u);
    }

    // With waiting running from folder, which no start may use any more: the
    // next start runs from a fresh copy under the next name while folder
    // stays, and the start after waiting has ended removes it.
    void repaired_while_in_use(const wchar_t* fixture, const std::wstring& folder, started_process& waiting,
                               const std::wstring& ready) {
        process_result repaired = run(fixture);
        ASSERT_EQ(repaired.exit_code, 0u) << repaired.err;
        EXPECT_EQ(library_folder(repaired), folder + L"~1");
        EXPECT_EQ(app_files(repaired).size(), 6u);
        EXPECT_TRUE(path_exists(folder)) << "still in use";
        release(waiting, ready);

        process_result later = run(fixture);
        ASSERT_EQ(later.exit_code, 0u) << later.err;
        EXPECT_EQ(library_folder(later), folder + L"~1");
        EXPECT_FALSE(path_exists(folder));
    }

    // The per-run folders left in temp: none, after any start.
    std::vector<std::wstring> run_folders() const {
        std::vector<std::wstring> found;
        for (const std::wstring& name : list_names(temp)) {
            if (name != L"cache") found.push_back(name);
        }
        return found;
    }

};

// A cold start unpacks and publishes the folder and hosts the library in its
// own process, with the arguments and variables a child run would see; a
// warm start reuses that same folder.
TEST_F(cache_mode, cold_start_publishes_warm_start_reuses) {
    process_result cold = run(L"cached_v1.exe");
    ASSERT_EQ(cold.exit_code, 0u) << cold.err;
    std::wstring folder = library_folder(cold);
    EXPECT_TRUE(is_payload_id(leaf(folder))) << narrow(folder);
    EXPECT_EQ(folder, product_folder(L"Cached") + L"\\" + leaf(folder));
    EXPECT_EQ(reported_values(cold.out, "arg"), (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(value(cold.out, "argv0"), narrow(fixture_path(L"cached_v1.exe")));
    EXPECT_EQ(value(cold.out, "directory"), narrow(self_folder() + L"\\fixtures"));
    EXPECT_EQ(value(cold.out, "parent"), "<unset>") << "a parent run would have named itself";
    std::vector<std::string> files = app_files(cold);
    EXPECT_EQ(files.size(), 6u) << cold.out;
    EXPECT_EQ(list_names(product_folder(L"Cached")), std::vector<std::wstring>{leaf(folder)});
    EXPECT_TRUE(run_folders().empty());

    // A file beside the folders the plan names, not beside the library: it
    // stays, which shows that the warm start used the same folder.
    write_file(folder + L"\\data\\warm.marker", "");
    // Without quotes the C runtime's own split serves; with them,
    // CommandLineToArgvW's (the cold start above).
    process_result warm = run(L"cached_v1.exe", L"echo 7 back\\slash\\ \ttab  \u00e9t\u00e9");
    ASSERT_EQ(warm.exit_code, 7u) << warm.err;
    EXPECT_EQ(reported_values(warm.out, "arg"),
              (std::vector<std::string>{"back\\slash\\", "tab", narrow(L"\u00e9t\u00e9")}));
    EXPECT_EQ(library_folder(warm), folder);
    EXPECT_TRUE(path_exists(folder + L"\\data\\warm.marker"));
    EXPECT_EQ(list_names(product_folder(L"Cached")), std::vector<std::wstring>{leaf(folder)});
}

struct damage_case {
    const char* label;
    const wchar_t* fixture;
    void (*damage)(const std::wstring& folder);
    bool detected;
    bool main_below = false;  // the main library in bin\, below the cache folder's top
};

void delete_file(const std::wstring& folder) { DeleteFileW((folder + L"\\data\\notes.txt").c_str()); }
void truncate_file(const std::wstring& folder) {
    std::string content = read_file(folder + L"\\data\\deep\\nested\\two_chunks.bin");
    write_file(folder + L"\\data\\deep\\nested\\two_chunks.bin", content.substr(0, content.size() - 1));
}
void plant_dll(const std::wstring& folder) { write_file(folder + L"\\version.dll", "MZ planted"); }
void plant_beside_main(const std::wstring& folder) { write_file(folder + L"\\bin\\version.dll", "MZ planted"); }
void alter_content(const std::wstring& folder) {
    std::string content = read_file(folder + L"\\data\\notes.txt");
    content[0] ^= 0x20;
    write_file(folder + L"\\data\\notes.txt", content);
}

// A folder that fails is left as it is while a fresh copy goes under the
// next name; the failed one goes once nobody uses it (here, at once).
TEST_F(cache_mode, failing_folder_is_replaced_under_another_name) {
    const damage_case cases[] = {
        {"deleted file, sizes", L"cached_v1.exe", delete_file, true},
        {"deleted file, full", L"cached_full.exe", delete_file, true},
        {"truncated file, sizes", L"cached_v1.exe", truncate_file, true},
        {"truncated file, full", L"cached_full.exe", truncate_file, true},
        {"planted DLL, sizes", L"cached_v1.exe", plant_dll, true},
        {"planted DLL, full", L"cached_full.exe", plant_dll, true},
        {"planted DLL, quick", L"cached_quick.exe", plant_dll, true},
        // The top is on the DLL search path wherever the main library is.
        {"DLL planted at the top, main library below, sizes", L"cached_below.exe", plant_dll, true, true},
        {"DLL planted at the top, main library below, full", L"cached_below_full.exe", plant_dll, true, true},
        {"DLL planted at the top, main library below, quick", L"cached_below_quick.exe", plant_dll, true, true},
        {"DLL planted beside the main library below, quick", L"cached_below_quick.exe", plant_beside_main, true,
         true},
        {"same size, other content, full", L"cached_full.exe", alter_content, true},
        {"same size, other content, sizes", L"cached_v1.exe", alter_content, false},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.label);
        remove_tree(temp + L"\\cache");
        auto cache_folder = [&](const process_result& result) {
            std::wstring library = library_folder(result);
            return c.main_below ? library.substr(0, library.rfind(L'\\')) : library;
        };
        process_result cold = run(c.fixture);
        ASSERT_EQ(cold.exit_code, 0u) << cold.err;
        std::wstring folder = cache_folder(cold);
        c.damage(folder);

        process_result next = run(c.fixture);
        ASSERT_EQ(next.exit_code, 0u) << next.err;
        if (!c.detected) {
            EXPECT_NE(app_files(next), app_files(cold)) << "the altered file was the one in use";
            EXPECT_EQ(cache_folder(next), folder) << "sizes alone do not look at content";
            continue;
        }
        EXPECT_EQ(app_files(next), app_files(cold));
        EXPECT_EQ(cache_folder(next), folder + L"~1");
        EXPECT_FALSE(path_exists(folder)) << "the failed folder, unused, is removed";
        EXPECT_EQ(list_names(folder.substr(0, folder.rfind(L'\\'))), std::vector<std::wstring>{leaf(folder) + L"~1"});
        EXPECT_TRUE(run_folders().empty());
    }
}

// An intact folder passes at every level and is used again: with full
// verification, the launcher's digests of the files agree with those the
// packer wrote into the plan.
TEST_F(cache_mode, warm_start_reuses_an_intact_folder_at_every_level) {
    for (const wchar_t* fixture : {L"cached_full.exe", L"cached_below_full.exe", L"cached_quick.exe"}) {
        SCOPED_TRACE(narrow(fixture));
        process_result cold = run(fixture);
        ASSERT_EQ(cold.exit_code, 0u) << cold.err;
        process_result warm = run(fixture);
        ASSERT_EQ(warm.exit_code, 0u) << warm.err;
        EXPECT_EQ(library_folder(warm), library_folder(cold));
        EXPECT_EQ(app_files(warm), app_files(cold));
    }
}

// At the quick level a file outside the DLL search path's folders is
// checked while the application runs: the start that finds it damaged runs
// all the same, from that folder, and drops its completion record; the next
// start publishes a fresh copy, and the damaged folder goes once its
// instance has ended.
TEST_F(cache_mode, quick_level_finds_damage_below_while_the_application_runs) {
    process_result cold = run(L"cached_quick.exe");
    ASSERT_EQ(cold.exit_code, 0u) << cold.err;
    std::wstring folder = library_folder(cold);
    truncate_file(folder);

    std::wstring ready = root + L"\\ready";
    started_process waiting = start_waiting(L"cached_quick.exe", ready);
    EXPECT_EQ(widen(read_file(ready)), folder) << "run from the damaged folder";
    EXPECT_TRUE(wait_until([&] { return !path_exists(folder + L"\\.onefile_complete"); }, run_timeout_ms))
        << "the check of the rest drops the record";

    repaired_while_in_use(L"cached_quick.exe", folder, waiting, ready);
    EXPECT_TRUE(path_exists(folder + L"~1\\.onefile_complete")) << "an intact folder keeps its record";
}

// The completion record is looked at, but never trusted: a folder made to
// look finished, or a finished one of another payload, fails all the same.
TEST_F(cache_mode, forged_or_stale_completion_record_never_passes) {
    process_result first = run(L"cached_v1.exe");
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    std::wstring folder = library_folder(first);
    std::string record = read_file(folder + L"\\.onefile_complete");
    ASSERT_EQ(record.size(), 64u);

    // Forged: the right record and in-use file, and nothing else.
    remove_tree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    write_file(folder + L"\\.onefile_complete", record);
    write_file(folder + L"\\.onefile_in_use", "");
    process_result forged = run(L"cached_v1.exe");
    ASSERT_EQ(forged.exit_code, 0u) << forged.err;
    EXPECT_EQ(library_folder(forged), folder + L"~1");
    EXPECT_EQ(app_files(forged), app_files(first));

    // Stale: a whole folder whose record is another payload's.
    process_result v2 = run(L"cached_v2.exe");
    ASSERT_EQ(v2.exit_code, 0u) << v2.err;
    std::wstring v2_folder = library_folder(v2);
    write_file(v2_folder + L"\\.onefile_complete", read_file(folder + L"~1\\.onefile_complete"));
    process_result stale = run(L"cached_v2.exe");
    ASSERT_EQ(stale.exit_code, 0u) << stale.err;
    EXPECT_EQ(library_folder(stale), v2_folder + L"~1");
}

// A folder under each of the ten names, each failing: those nobody runs from
// are removed and the cache is used again; with all ten in use, the start
// runs from a per-run folder and leaves the ten as they are.
TEST_F(cache_mode, every_name_taken_by_a_failing_folder) {
    process_result first = run(L"cached_v1.exe");
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    std::wstring folder = library_folder(first);
    std::string record = read_file(folder + L"\\.onefile_complete");
    std::vector<std::wstring> names;
    for (int i = 0; i < 10; ++i) names.push_back(i == 0 ? folder : folder + L"~" + std::to_wstring(i));
    const int held_name = 3;

    for (bool all_held : {false, true}) {
        SCOPED_TRACE(all_held ? "all ten in use" : "one in use");
        std::vector<HANDLE> holds;
        for (size_t i = 0; i < names.size(); ++i) {
            remove_tree(names[i]);
            ASSERT_TRUE(CreateDirectoryW(names[i].c_str(), nullptr));
            write_file(names[i] + L"\\.onefile_complete", record);
            write_file(names[i] + L"\\.onefile_in_use", "");
            if (!all_held && static_cast<int>(i) != held_name) continue;
            // The claim a running instance holds.
            holds.push_back(CreateFileW((names[i] + L"\\.onefile_in_use").c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(holds.back(), INVALID_HANDLE_VALUE);
        }
        process_result result = run(L"cached_v1.exe");
        for (HANDLE hold : holds) CloseHandle(hold);
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        EXPECT_EQ(app_files(result), app_files(first));
        EXPECT_TRUE(run_folders().empty());
        std::vector<std::wstring> left = list_names(product_folder(L"Cached"));
        if (all_held) {
            EXPECT_NE(value(result.out, "parent"), "<unset>") << "a child run of a per-run start";
            EXPECT_EQ(left.size(), 10u);
            continue;
        }
        EXPECT_EQ(value(result.out, "parent"), "<unset>") << "hosted from the cache";
        EXPECT_EQ(library_folder(result), folder);
        EXPECT_EQ(left, (std::vector<std::wstring>{leaf(folder), leaf(names[held_name])}));
    }
}

// Fifty first starts at once: every one runs, exactly one folder is
// published, and the losers' copies are gone.
TEST_F(cache_mode, fifty_simultaneous_first_starts) {
    const int starts = 50 * soak_factor();
    std::vector<started_process> running;
    for (int i = 0; i < starts; ++i) {
        std::string error;
        running.push_back(start_process(command(L"cached_v1.exe", L"echo 5"), options, &error));
        ASSERT_NE(running.back().process, nullptr) << error;
    }
    std::vector<std::wstring> folders;
    for (started_process& p : running) {
        process_result result = finish_process(p, run_timeout_ms);
        EXPECT_EQ(result.exit_code, 5u) << result.err;
        EXPECT_EQ(app_files(result).size(), 6u) << result.out;
        folders.push_back(library_folder(result));
    }
    std::vector<std::wstring> published = list_names(product_folder(L"Cached"));
    ASSERT_EQ(published.size(), 1u) << narrow(published.empty() ? L"" : published.back());
    for (const std::wstring& folder : folders) EXPECT_EQ(leaf(folder), published[0]);
    EXPECT_TRUE(run_folders().empty());
}

// A new version's first start removes the old version's folder when nobody
// uses it, and leaves it when an instance runs from it. Other products, and
// the new version, stay side by side.
TEST_F(cache_mode, two_products_and_two_versions_side_by_side) {
    process_result v1 = run(L"cached_v1.exe");
    process_result other = run(L"other_product.exe");
    ASSERT_EQ(v1.exit_code, 0u) << v1.err;
    ASSERT_EQ(other.exit_code, 0u) << other.err;
    EXPECT_EQ(leaf(library_folder(v1)), leaf(library_folder(other))) << "one payload, one id";
    EXPECT_NE(library_folder(v1), library_folder(other));

    std::wstring ready = root + L"\\ready";
    started_process waiting = start_waiting(L"cached_v1.exe", ready);
    process_result v2 = run(L"cached_v2.exe");
    ASSERT_EQ(v2.exit_code, 0u) << v2.err;
    EXPECT_NE(leaf(library_folder(v2)), leaf(library_folder(v1)));
    EXPECT_TRUE(path_exists(library_folder(v1))) << "in use by the waiting instance";
    release(waiting, ready);
    EXPECT_TRUE(path_exists(library_folder(other)));

    // Once nobody uses it, the next publication removes it.
    remove_tree(library_folder(v2));
    process_result again = run(L"cached_v2.exe");
    ASSERT_EQ(again.exit_code, 0u) << again.err;
    EXPECT_EQ(list_names(product_folder(L"Cached")), std::vector<std::wstring>{leaf(library_folder(v2))});
    EXPECT_TRUE(path_exists(library_folder(other))) << "another product's folder is not an old version";
}

// Starts of an old version while a new version's first start removes the old
// folder (about 1,200 files): each either keeps the folder in use or finds it
// gone and unpacks again, and runs from a whole folder either way.
TEST_F(cache_mode, start_while_old_version_is_removed) {
    const int rounds = 4 * soak_factor();
    size_t expected_files = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        process_result seed = run(L"bulk_v1.exe", L"echo 0");
        ASSERT_EQ(seed.exit_code, 0u) << seed.err;
        if (expected_files == 0) expected_files = app_files(seed).size();
        std::wstring v2_folder = product_folder(L"Bulk");
        for (const std::wstring& name : list_names(v2_folder)) {
            if (name != leaf(library_folder(seed))) remove_tree(v2_folder + L"\\" + name);
        }
        started_process remover = start_process(command(L"bulk_v2.exe", L"echo 0"), options);
        std::vector<started_process> old_starts;
        for (int i = 0; i < 3; ++i) old_starts.push_back(start_process(command(L"bulk_v1.exe", L"echo 0"), options));
        process_result removed = finish_process(remover, run_timeout_ms);
        EXPECT_EQ(removed.exit_code, 0u) << removed.err;
        for (started_process& p : old_starts) {
            process_result result = finish_process(p, run_timeout_ms);
            EXPECT_EQ(result.exit_code, 0u) << result.err;
            EXPECT_EQ(app_files(result).size(), expected_files);
        }
    }
    EXPECT_GT(expected_files, 1200u);
    EXPECT_TRUE(run_folders().empty());
}

// A folder as a start leaves it (a part of the payload and the in-use file)
// or, without cache_files, a user's folder of notes.
void make_folder_aged(const std::wstring& folder, bool old, bool cache_files = true) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    if (cache_files) {
        write_file(folder + L"\\part.bin", "unfinished");
        write_file(folder + L"\\.onefile_in_use", "");
    } else {
        write_file(folder + L"\\notes.txt", "the user's");
    }
    if (!old) return;
    HANDLE handle = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER hour_ago{{now.dwLowDateTime, now.dwHighDateTime}};
    hour_ago.QuadPart -= 3600ull * 10000000;
    FILETIME then{hour_ago.LowPart, hour_ago.HighPart};
    EXPECT_TRUE(SetFileTime(handle, &then, &then, &then));
    CloseHandle(handle);
}

// A publication, and a warm start, sweep what crashed starts left unfinished (once old
// enough that no live start can still be about to rename it) and the
// folders of other payloads; anything else in the product's folder stays,
// a user's folder named like an unfinished one too. An unfinished folder is
// "<name>.new-" and 11 base64url characters, with the in-use file in it.
TEST_F(cache_mode, starts_sweep_unfinished_and_other_payload_folders) {
    process_result first = run(L"cached_v1.exe");
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    std::wstring folder = library_folder(first);
    std::wstring id = leaf(folder);
    std::wstring product = product_folder(L"Cached");
    const std::wstring other = L"0123456789abcdef0123456789abcdef";
    remove_tree(folder);
    make_folder_aged(product + L"\\" + id + L".new-crashed0001", true);
    make_folder_aged(product + L"\\" + id + L".new-young000001", false);
    make_folder_aged(product + L"\\" + other, false);
    make_folder_aged(product + L"\\" + other + L"~2", false);
    make_folder_aged(product + L"\\" + other + L".new-crashed0002", true);
    make_folder_aged(product + L"\\keep-me", true);
    make_folder_aged(product + L"\\FEDCBA9876543210FEDCBA9876543210", true);
    const std::vector<std::wstring> kept_by_rule = {
        id + L".new-my-notes",     // a user's, no cache folder's file in it
        id + L".new-myNotes2024",  // a user's, the name's shape is no proof
        id + L".new-copy",         // the in-use file, but not a name a start gives
        other + L".new-copy",
    };
    make_folder_aged(product + L"\\" + kept_by_rule[0], true, false);
    make_folder_aged(product + L"\\" + kept_by_rule[1], true, false);
    make_folder_aged(product + L"\\" + kept_by_rule[2], true);
    make_folder_aged(product + L"\\" + kept_by_rule[3], true);

    process_result again = run(L"cached_v1.exe");
    ASSERT_EQ(again.exit_code, 0u) << again.err;
    EXPECT_EQ(library_folder(again), folder);
    std::vector<std::wstring> expected = {L"FEDCBA9876543210FEDCBA9876543210", id, id + L".new-young000001",
                                          L"keep-me"};
    expected.insert(expected.end(), kept_by_rule.begin(), kept_by_rule.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_names(product), expected);
    EXPECT_EQ(read_file(product + L"\\" + kept_by_rule[0] + L"\\notes.txt"), "the user's");

    // A start killed while it unpacked, after the folder was published (or
    // an old version in use at the publication): the warm starts that follow
    // remove it all the same.
    make_folder_aged(product + L"\\" + id + L".new-killed00001", true);
    make_folder_aged(product + L"\\00000000000000000000000000000000", true);
    process_result warm = run(L"cached_v1.exe");
    ASSERT_EQ(warm.exit_code, 0u) << warm.err;
    EXPECT_EQ(library_folder(warm), folder);
    EXPECT_EQ(list_names(product), expected);
}

// Where the payload id's folder sits directly in a shared folder ({TEMP}
// here), a sibling that merely has a payload id's name is no cache folder
// and stays whole; one of another payload goes.
TEST_F(cache_mode, shared_parent_keeps_folders_the_launcher_never_made) {
    std::wstring foreign = temp + L"\\0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(CreateDirectoryW(foreign.c_str(), nullptr));
    write_file(foreign + L"\\precious.txt", "another program's");
    std::wstring other_payload = temp + L"\\fedcba9876543210fedcba9876543210";
    make_folder_aged(other_payload, false);

    process_result cold = run(L"shared_parent.exe");
    ASSERT_EQ(cold.exit_code, 0u) << cold.err;
    EXPECT_TRUE(is_payload_id(leaf(library_folder(cold)))) << narrow(library_folder(cold));
    EXPECT_EQ(read_file(foreign + L"\\precious.txt"), "another program's");
    EXPECT_FALSE(path_exists(other_payload));
    process_result warm = run(L"shared_parent.exe");
    ASSERT_EQ(warm.exit_code, 0u) << warm.err;
    EXPECT_EQ(read_file(foreign + L"\\precious.txt"), "another program's");
}

// A spec that names a folder already there with other files in it ({TEMP}
// itself here): the folder fails, as it is no cache folder, and stays whole;
// the cache goes under the next name.
TEST_F(cache_mode, existing_folder_of_other_files_is_never_removed) {
    write_file(temp + L"\\precious.txt", "the user's");
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        process_result result = run(L"existing_folder.exe");
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        EXPECT_EQ(library_folder(result), temp + L"~1");
        EXPECT_EQ(read_file(temp + L"\\precious.txt"), "the user's");
    }
}

// Removing a failed folder deletes a link inside it as the link it is and
// never what it points to. Wine reports a directory symbolic link as a
// directory reparse point, as Windows reports a junction.
TEST_F(cache_mode, removal_never_follows_a_link_out_of_the_folder) {
    process_result first = run(L"cached_v1.exe");
    ASSERT_EQ(first.exit_code, 0u) << first.err;
    std::wstring folder = library_folder(first);
    std::wstring outside = root + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    write_file(outside + L"\\keep.txt", "not the cache's");
    std::wstring link = folder + L"\\data\\escape";
    if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        GTEST_SKIP() << "no directory links here (error " << GetLastError() << ")";
    }
    ASSERT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    delete_file(folder);

    process_result next = run(L"cached_v1.exe");
    ASSERT_EQ(next.exit_code, 0u) << next.err;
    EXPECT_EQ(library_folder(next), folder + L"~1");
    EXPECT_FALSE(path_exists(folder));
    EXPECT_EQ(read_file(outside + L"\\keep.txt"), "not the cache's");
}

// Where the cache cannot be created the start falls back to a per-run
// folder under {TEMP}, as a launcher without the cache mode would run.
TEST_F(cache_mode, read_only_cache_location_falls_back_to_per_run) {
    wchar_t full[MAX_PATH];
    ASSERT_GT(GetFullPathNameW((self_folder() + L"\\..\\system\\mounts").c_str(), MAX_PATH, full, nullptr), 0u);
    std::wstring mounts = full;
    if (path_exists(mounts + L"\\unavailable")) GTEST_SKIP() << read_file(mounts + L"\\unavailable");
    ASSERT_TRUE(path_exists(mounts + L"\\readonly"));
    std::wstring mounted_temp = mounts + L"\\temp_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(mounted_temp.c_str(), nullptr));
    use_temp_folder(options, mounted_temp);
    process_result result = run(L"readonly.exe", L"echo 3 x");
    std::vector<std::wstring> left = list_names(mounted_temp);
    remove_tree(mounted_temp);
    ASSERT_EQ(result.exit_code, 3u) << result.err;
    std::wstring folder = library_folder(result);
    EXPECT_EQ(folder.rfind(mounted_temp + L"\\onefile_", 0), 0u) << narrow(folder);
    EXPECT_NE(value(result.out, "parent"), "<unset>") << "a child run of a parent run";
    EXPECT_EQ(reported_values(result.out, "arg"), std::vector<std::string>{"x"});
    EXPECT_TRUE(left.empty()) << narrow(left[0]);
    EXPECT_TRUE(list_names(mounts + L"\\readonly").empty());
}

// A temp cleaner deletes a file while the application runs: the running
// instance keeps its folder, the next start runs from a repaired copy, and
// the damaged folder goes once its instance has ended.
TEST_F(cache_mode, temp_cleaner_while_running_and_the_next_start_repairs) {
    std::wstring ready = root + L"\\ready";
    started_process waiting = start_waiting(L"cached_v1.exe", ready);
    std::vector<std::wstring> published = list_names(product_folder(L"Cached"));
    ASSERT_EQ(published.size(), 1u);
    std::wstring folder = product_folder(L"Cached") + L"\\" + published[0];
    ASSERT_TRUE(DeleteFileW((folder + L"\\data\\notes.txt").c_str()));
    EXPECT_FALSE(DeleteFileW((folder + L"\\.onefile_in_use").c_str())) << "held by the running instance";

    repaired_while_in_use(L"cached_v1.exe", folder, waiting, ready);
}

// The default spec, below the profile's local application data.
TEST_F(cache_mode, default_spec_below_local_app_data) {
    wchar_t local[MAX_PATH];
    ASSERT_TRUE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) > 0 ||
                ExpandEnvironmentStringsW(L"%USERPROFILE%\\AppData\\Local", local, MAX_PATH) > 0);
    process_result result = run(L"default_spec.exe", L"echo 0");
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    std::wstring folder = library_folder(result);
    std::wstring product = folder.substr(0, folder.rfind(L'\\'));
    remove_tree(product);
    EXPECT_TRUE(is_payload_id(leaf(folder))) << narrow(folder);
    EXPECT_EQ(_wcsicmp(product.c_str(), (std::wstring(local) + L"\\" + company + L"\\VastelCacheDefaultSpec").c_str()), 0)
        << narrow(product);
}

// A per-run spec of one's own is used by both runs and removed at the end.
TEST_F(cache_mode, custom_per_run_spec) {
    process_result result = run(L"custom_run.exe", L"echo 4");
    ASSERT_EQ(result.exit_code, 4u) << result.err;
    std::wstring folder = library_folder(result);
    EXPECT_EQ(folder.rfind(temp + L"\\custom_", 0), 0u) << narrow(folder);
    EXPECT_NE(value(result.out, "parent"), "<unset>");
    EXPECT_TRUE(list_names(temp).empty());
}

}  // namespace
