// The in-use protocol and the removal of cache folders, in process: a claim
// keeps a remover out, a remover finishes what an earlier one left,
// removal takes read-only files and leaves nothing behind, and a folder
// another account owns, or one without a cache folder's own files, is left
// alone.
#include "cache/cache_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "files/security_library.h"
#include "tests/launcher/import_swap.h"
#include "tests/support/child_process.h"
#include "tests/support/foreign_owner.h"

using namespace vastel;

namespace {

class cache_folder : public testing::Test {
protected:
    void SetUp() override {
        root = make_temp_folder(L"vcachefolder_");
        folder = root + L"\\folder";
    }
    void TearDown() override { remove_tree(root); }

    // A finished folder: its in-use file, a nested file, a read-only one.
    void make_folder() {
        ASSERT_TRUE(begin_staging(folder.c_str()));
        end_staging();
        CreateDirectoryW((folder + L"\\a").c_str(), nullptr);
        CreateDirectoryW((folder + L"\\a\\b").c_str(), nullptr);
        write_file(folder + L"\\a\\b\\deep.txt", "deep");
        write_file(folder + L"\\ro.txt", "read-only");
        SetFileAttributesW((folder + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    }

    std::wstring root, folder;
};

TEST_F(cache_folder, claim_keeps_a_remover_out_until_it_ends) {
    make_folder();
    HANDLE claim = claim_cache_folder(folder.c_str());
    ASSERT_NE(claim, INVALID_HANDLE_VALUE);
    HANDLE second = claim_cache_folder(folder.c_str());
    EXPECT_NE(second, INVALID_HANDLE_VALUE) << "instances share a folder";
    CloseHandle(second);

    EXPECT_FALSE(remove_unused_cache_folder(folder.c_str()));
    EXPECT_EQ(read_file(folder + L"\\a\\b\\deep.txt"), "deep") << "nothing is touched while claimed";
    EXPECT_FALSE(DeleteFileW((folder + L"\\.onefile_in_use").c_str())) << "no delete sharing";

    CloseHandle(claim);
    EXPECT_TRUE(remove_unused_cache_folder(folder.c_str()));
    EXPECT_FALSE(path_exists(folder));
}

// A folder whose in-use file is gone (a removal that stopped half-way,
// which kept the record) is never claimed, and the next removal finishes it.
TEST_F(cache_folder, without_in_use_file_no_claim_but_removal) {
    make_folder();
    write_file(folder + L"\\.onefile_complete", "record");
    ASSERT_TRUE(DeleteFileW((folder + L"\\.onefile_in_use").c_str()));
    EXPECT_EQ(claim_cache_folder(folder.c_str()), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(remove_unused_cache_folder(folder.c_str()));
    EXPECT_FALSE(path_exists(folder));
}

// A removal that cannot finish (a file held open, by a helper the
// application left running, say) leaves the folder still known for a cache
// folder, so that the next removal finishes it: a finished folder keeps its
// completion record and loses its in-use file, so no start claims it; a
// staging folder, which has no record yet, gets its in-use file back.
TEST_F(cache_folder, unfinished_removal_leaves_the_folder_known_for_the_next) {
    for (bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished folder" : "staging folder");
        make_folder();
        if (finished) write_file(folder + L"\\.onefile_complete", "record");
        HANDLE held = CreateFileW((folder + L"\\a\\b\\deep.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(remove_unused_cache_folder(folder.c_str()));
        EXPECT_FALSE(path_exists(folder + L"\\ro.txt")) << "the rest goes";
        EXPECT_EQ(path_exists(folder + L"\\.onefile_complete"), finished);
        EXPECT_EQ(path_exists(folder + L"\\.onefile_in_use"), !finished);
        if (finished) {
            EXPECT_EQ(claim_cache_folder(folder.c_str()), INVALID_HANDLE_VALUE) << "no in-use file, no claim";
        }
        CloseHandle(held);
        EXPECT_TRUE(remove_unused_cache_folder(folder.c_str()));
        EXPECT_FALSE(path_exists(folder));
    }
}

// Only a folder with one of a cache folder's own files is ever removed: a
// user's folder that has a cache folder's name, or the name of one being
// filled, stays whole whatever is in it.
TEST_F(cache_folder, removal_leaves_a_folder_without_the_cache_files) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    write_file(folder + L"\\notes.txt", "the user's");
    EXPECT_FALSE(remove_unused_cache_folder(folder.c_str()));
    EXPECT_EQ(read_file(folder + L"\\notes.txt"), "the user's");
    EXPECT_FALSE(path_exists(folder + L"\\.onefile_in_use")) << "no in-use file made for it either";
}

// Staging holds its in-use file, so a sweep leaves a folder being filled
// alone; the record holds the payload id and nothing else.
TEST_F(cache_folder, staging_is_held_and_the_record_is_the_id) {
    ASSERT_TRUE(begin_staging(folder.c_str()));
    EXPECT_FALSE(begin_staging(folder.c_str())) << "a staging folder is always new";
    EXPECT_FALSE(remove_unused_cache_folder(folder.c_str()));
    const wchar_t id[] = L"0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(write_completion_record(folder.c_str(), id));
    EXPECT_FALSE(write_completion_record(folder.c_str(), id)) << "written once";
    end_staging();
    std::string record = read_file(folder + L"\\.onefile_complete");
    EXPECT_EQ(record, std::string(reinterpret_cast<const char*>(id), 64));
    EXPECT_TRUE(remove_unused_cache_folder(folder.c_str()));
}

// A folder another account made, where the spec's place lets others make
// folders, is never emptied: its owner could swap a folder in it for a link
// to this user's files while the walk goes.
TEST_F(cache_folder, removal_leaves_a_folder_another_account_owns) {
    make_folder();
    {
        scoped_import owner(reinterpret_cast<void**>(&get_kernel_object_security_call),
                            reinterpret_cast<void*>(&owned_by_system));
        EXPECT_FALSE(remove_unused_cache_folder(folder.c_str()));
    }
    EXPECT_EQ(read_file(folder + L"\\a\\b\\deep.txt"), "deep");
    HANDLE claim = claim_cache_folder(folder.c_str());
    EXPECT_NE(claim, INVALID_HANDLE_VALUE) << "its in-use file is as it was";
    CloseHandle(claim);
    EXPECT_TRUE(remove_unused_cache_folder(folder.c_str())) << "this user's own goes";
    EXPECT_FALSE(path_exists(folder));
}

TEST_F(cache_folder, owner_only_parents_are_made_top_down) {
    std::wstring deep = root + L"\\x\\y\\z\\final";
    EXPECT_TRUE(create_owner_only_parents(deep.c_str()));
    EXPECT_TRUE(path_exists(root + L"\\x\\y\\z"));
    EXPECT_FALSE(path_exists(deep)) << "the folder itself is the rename's to make";
    EXPECT_TRUE(create_owner_only_parents(deep.c_str())) << "again, with everything there";
    write_file(root + L"\\file", "");
    EXPECT_FALSE(create_owner_only_parents((root + L"\\file\\below\\final").c_str()));
}

}  // namespace

// A cache folder its user moved away and replaced by a link: Wine opens the
// link as the folder it leads to, attributes and all, and the user's files
// there (in-use file included) must stay as they are.
TEST_F(cache_folder, removal_never_empties_what_a_link_in_its_place_leads_to) {
    make_folder();
    std::wstring moved = root + L"\\moved";
    ASSERT_TRUE(MoveFileW(folder.c_str(), moved.c_str()));
    write_file(moved + L"\\mine.txt", "mine");
    std::vector<std::wstring> before = list_tree(moved);
    ASSERT_TRUE(make_directory_link(folder, moved));
    EXPECT_FALSE(remove_unused_cache_folder(folder.c_str()));
    EXPECT_EQ(list_tree(moved), before);
    EXPECT_EQ(read_file(moved + L"\\mine.txt"), "mine");
    remove_directory_link(folder);
}

// A link to a file elsewhere, planted under the in-use file's name: the
// remover's hold on that name must not delete the file it leads to.
TEST_F(cache_folder, removal_never_deletes_what_a_linked_in_use_name_leads_to) {
    make_folder();
    std::wstring elsewhere = root + L"\\elsewhere.txt";
    write_file(elsewhere, "not ours");
    ASSERT_TRUE(DeleteFileW((folder + L"\\.onefile_in_use").c_str()));
    ASSERT_TRUE(make_file_link(folder + L"\\.onefile_in_use", elsewhere));
    remove_unused_cache_folder(folder.c_str());
    EXPECT_EQ(read_file(elsewhere), "not ours");
    remove_directory_link(folder + L"\\.onefile_in_use");
}
