// remove_tree: the launcher's own removal of a folder tree, which never
// leaves the tree through a link (even one the system shows as a plain
// entry), never changes a file through another of its names, clears
// read-only attributes, goes on past what it cannot delete, and stops when
// asked.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "files/remove_tree.h"
#include "tests/launcher/launcher_test_support.h"

using namespace vastel;

namespace {

tree_walk walk;

// Nested folders, a read-only folder holding a read-only file, hidden and
// system files: nothing that a plain DeleteFileW loop would get through.
void fill_tree(const std::wstring& root) {
    CreateDirectoryW((root + L"\\a").c_str(), nullptr);
    CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr);
    CreateDirectoryW((root + L"\\a\\b\\c").c_str(), nullptr);
    CreateDirectoryW((root + L"\\locked").c_str(), nullptr);
    write_file(root + L"\\main.dll", "MZ");
    write_file(root + L"\\a\\b\\c\\deep.bin", std::string(40000, 'd'));
    write_file(root + L"\\locked\\frozen.txt", "read-only");
    write_file(root + L"\\a\\hidden.txt", "hidden");
    write_file(root + L"\\a\\system.txt", "system");
    SetFileAttributesW((root + L"\\locked\\frozen.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((root + L"\\locked").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((root + L"\\a\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW((root + L"\\a\\system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
}

int entries_allowed;
bool allow_some_entries() {
    return entries_allowed-- > 0;
}

}  // namespace

TEST(remove_tree, removes_a_tree_whatever_its_attributes) {
    std::wstring root = make_temp_folder(L"vrt_full_");
    fill_tree(root);
    SetFileAttributesW(root.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(remove_tree(walk, root.c_str(), nullptr));
    EXPECT_FALSE(path_exists(root));
    EXPECT_FALSE(walk.stopped);
    // Gone already is done.
    EXPECT_TRUE(remove_tree(walk, root.c_str(), nullptr));
}

// Windows removes the link itself. Wine's RemoveDirectoryW follows a Linux
// link to its folder and refuses (not empty): the link then stays, alone,
// and its folder stays with it. Either way nothing behind the link is
// touched, which is what this test is about.
TEST(remove_tree, never_follows_a_link_out_of_the_tree) {
    std::wstring root = make_temp_folder(L"vrt_link_");
    std::wstring outside = make_temp_folder(L"vrt_outside_");
    fill_tree(outside);
    std::vector<std::wstring> before = list_tree(outside);
    CreateDirectoryW((root + L"\\inner").c_str(), nullptr);
    write_file(root + L"\\inner\\own.txt", "own");
    ASSERT_TRUE(make_directory_link(root + L"\\inner\\way_out", outside));

    bool gone = remove_tree(walk, root.c_str(), nullptr);
    EXPECT_EQ(list_tree(outside), before);
    if (!gone) {
        EXPECT_EQ(list_names(root), std::vector<std::wstring>{L"inner"});
        EXPECT_EQ(list_names(root + L"\\inner"), std::vector<std::wstring>{L"way_out"});
    }
    remove_tree(root);
    remove_tree(outside);
}

namespace {

// A unit that takes a path past the classic 260-unit limit in two steps.
const std::wstring long_name(150, L'n');

// What lies outside the tree, with every file's content.
std::vector<std::string> snapshot(const std::wstring& folder) {
    std::vector<std::string> seen;
    for (const std::wstring& entry : list_tree(folder)) {
        std::string line = narrow(entry);
        if (entry.back() != L'\\') line += "=" + read_file(folder + L"\\" + entry);
        seen.push_back(line);
    }
    return seen;
}

}  // namespace

// Under Wine a Linux link to a file is a plain file to every Win32 call, and
// deleting it, by name or by a handle opened on the link, deletes its target;
// RemoveDirectoryW on a link to an empty folder removes that folder. Each
// row plants one such way out; what it leads to must stay as it was, and
// what else the tree held goes. Where the link can only be removed by
// following it (under Wine), it stays, and so do the folders above it; on
// Windows it is removed as itself.
TEST(remove_tree, never_reaches_through_a_link_that_looks_like_a_plain_entry) {
    const struct {
        const char* label;
        const wchar_t* link;  // below the tree's root; "" for the root itself
        bool to_folder;       // a link to the empty folder outside, else to the marker file
        bool empty_only;      // empty_tree_but instead of remove_tree
    } rows[] = {
        {"a file link among files", L"a\\link", false, false},
        {"a link to an empty folder", L"a\\empty_link", true, false},
        {"a file link deeper than 260 units", L"long\\long\\link", false, false},
        {"the folder itself a link", L"", true, false},
        {"the folder emptied in place is a link", L"", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::wstring base = make_temp_folder(L"vrt_seeming_");
        std::wstring outside = base + L"\\outside";
        std::wstring empty = base + L"\\empty";
        CreateDirectoryW(outside.c_str(), nullptr);
        CreateDirectoryW(empty.c_str(), nullptr);
        write_file(outside + L"\\marker.txt", "must survive");
        write_file(outside + L"\\other.txt", "also");

        std::wstring link_text = row.link;
        // The folders on the way to the link, relative to the root, as
        // list_tree shows them; "long" stands for long_name.
        std::vector<std::wstring> on_the_way;
        std::wstring relative;
        size_t at = 0;
        for (size_t next; (next = link_text.find(L'\\', at)) != std::wstring::npos; at = next + 1) {
            std::wstring part = link_text.substr(at, next - at);
            relative += (part == L"long" ? long_name : part) + L"\\";
            on_the_way.push_back(relative);
        }
        relative += link_text.substr(at);
        std::wstring root = base + L"\\tree";
        std::wstring link = link_text.empty() ? root : root + L"\\" + relative;
        if (!link_text.empty()) {
            CreateDirectoryW(root.c_str(), nullptr);
            fill_tree(root);
            for (const std::wstring& folder : on_the_way) {
                CreateDirectoryW((root + L"\\" + folder).c_str(), nullptr);
                write_file(root + L"\\" + folder + L"own.txt", "own");
            }
        }
        ASSERT_TRUE(row.to_folder ? make_directory_link(link, link_text.empty() ? outside : empty)
                                  : make_file_link(link, outside + L"\\marker.txt"));
        ASSERT_GT(link.size(), link_text.find(L"long") != std::wstring::npos ? 260u : 0u);
        std::vector<std::string> before = snapshot(outside);

        bool gone = row.empty_only ? empty_tree_but(walk, root.c_str(), L"keep.txt") : remove_tree(walk, root.c_str(), nullptr);

        EXPECT_EQ(snapshot(outside), before);
        EXPECT_TRUE(directory_exists(empty));
        if (!link_text.empty() && gone) {
            EXPECT_FALSE(path_exists(root));
        } else if (!link_text.empty()) {
            // Only the link is left, and the folders on the way to it.
            std::vector<std::wstring> expected = on_the_way;
            expected.push_back(relative + (row.to_folder ? L"\\" : L""));
            EXPECT_EQ(list_tree(root), expected);
        }
        if (path_exists(link)) remove_directory_link(link);
        remove_tree(base);
    }
}

// A second name of a file outside the tree may go (that removes only this
// name), but a read-only one stays: clearing the attribute would change the
// file under its other name too.
TEST(remove_tree, unlinks_a_second_name_but_never_changes_the_file) {
    std::wstring base = make_temp_folder(L"vrt_hard_");
    std::wstring outside = base + L"\\outside";
    std::wstring root = base + L"\\tree";
    CreateDirectoryW(outside.c_str(), nullptr);
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\a").c_str(), nullptr);
    write_file(outside + L"\\shared.txt", "shared");
    write_file(outside + L"\\frozen.txt", "frozen");
    SetFileAttributesW((outside + L"\\frozen.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CreateHardLinkW((root + L"\\a\\shared.txt").c_str(), (outside + L"\\shared.txt").c_str(), nullptr));
    ASSERT_TRUE(CreateHardLinkW((root + L"\\frozen.txt").c_str(), (outside + L"\\frozen.txt").c_str(), nullptr));

    EXPECT_FALSE(remove_tree(walk, root.c_str(), nullptr));
    EXPECT_EQ(list_tree(root), std::vector<std::wstring>{L"frozen.txt"});
    EXPECT_EQ(read_file(outside + L"\\shared.txt"), "shared");
    EXPECT_EQ(read_file(outside + L"\\frozen.txt"), "frozen");
    EXPECT_EQ(GetFileAttributesW((outside + L"\\frozen.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    SetFileAttributesW((outside + L"\\frozen.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    remove_tree(base);
}

// Wine's GetFinalPathNameByHandleW gives up past about 260 units; the walk's
// own check must not.
TEST(remove_tree, removes_a_tree_whose_paths_pass_the_classic_limit) {
    std::wstring root = make_temp_folder(L"vrt_long_");
    std::wstring deep = root + L"\\" + long_name + L"\\" + long_name;
    CreateDirectoryW((root + L"\\" + long_name).c_str(), nullptr);
    CreateDirectoryW(deep.c_str(), nullptr);
    fill_tree(deep);
    ASSERT_GT(deep.size(), 300u);
    EXPECT_TRUE(remove_tree(walk, root.c_str(), nullptr));
    EXPECT_FALSE(path_exists(root));
}

TEST(remove_tree, goes_on_past_a_file_held_open_and_finishes_once_it_is_free) {
    std::wstring root = make_temp_folder(L"vrt_held_");
    fill_tree(root);
    HANDLE held = CreateFileW((root + L"\\a\\b\\c\\deep.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(remove_tree(walk, root.c_str(), nullptr));
    EXPECT_EQ(list_tree(root), (std::vector<std::wstring>{L"a\\", L"a\\b\\", L"a\\b\\c\\", L"a\\b\\c\\deep.bin"}));
    CloseHandle(held);
    EXPECT_TRUE(remove_tree(walk, root.c_str(), nullptr));
    EXPECT_FALSE(path_exists(root));
}

TEST(remove_tree, stops_when_asked_and_a_later_call_takes_it_up) {
    std::wstring root = make_temp_folder(L"vrt_stop_");
    fill_tree(root);
    size_t entries = list_tree(root).size();
    // Enough for the deepest file and one more entry: the walk asks before
    // each entry, on its way down too.
    entries_allowed = 5;
    EXPECT_FALSE(remove_tree(walk, root.c_str(), allow_some_entries));
    EXPECT_TRUE(walk.stopped);
    size_t left = list_tree(root).size();
    EXPECT_LT(left, entries);
    EXPECT_GT(left, 0u);

    int turns = 0;
    do {
        entries_allowed = 5;
        ++turns;
    } while (!remove_tree(walk, root.c_str(), allow_some_entries) && turns < 20);
    EXPECT_FALSE(path_exists(root));
}
