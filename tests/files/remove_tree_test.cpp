// remove_tree: the launcher's own removal of a folder tree, which never
// leaves the tree through a link, clears read-only attributes, goes on past
// what it cannot delete, and stops when asked.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "files/remove_tree.h"
#include "tests/launcher/launcher_test_support.h"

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
