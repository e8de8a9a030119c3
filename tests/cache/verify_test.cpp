// Verification of a cache folder against the plan, over a real folder: an
// intact folder passes and every kind of damage fails, at every level, with
// full verification's two workers and with the main thread alone, for a
// drive path and for a "\\?\" one, with the main library at the top and in
// a folder below; a check after a failed one starts clean; a folder another
// account owns fails. At the quick level a damage in a folder on the DLL
// search path fails before the application would run, and any other is
// found by the check in the background, which drops the completion record.
#include "cache/verify.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "cache/background_check.h"
#include "cache/content_check.h"
#include "cache/cache_folder.h"
#include "files/security_library.h"
#include "format/cache_plan_format.h"
#include "tests/launcher/import_swap.h"
#include "tests/support/child_process.h"
#include "tests/support/foreign_owner.h"
#include "tests/support/plan_bytes.h"

#include <common/xxhash.h>

using namespace vastel;

IMPORT_SLOT(GetVolumeInformationByHandleW);

namespace {

namespace format = cache_plan_format;

const std::wstring payload_id(32, L'a');

struct file {
    std::wstring name;
    std::string bytes;
};

std::string pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed + i / 241) % 241);
    return bytes;
}

// The main library first (at the top, or in a folder of its own below);
// then empty, exactly one piece, a part piece past two, and many pieces.
std::vector<file> folder_files(const std::wstring& main_folder) {
    return {{main_folder + L"app.dll", pattern(1000, 1)},
            {L"empty.txt", ""},
            {L"exact.bin", pattern(content_read_piece_size, 2)},
            {L"big\\data.bin", pattern(2 * content_read_piece_size + content_read_piece_size / 2 + 3, 3)},
            {L"big\\more.bin", pattern(3 * 1024 * 1024 + 1, 4)}};
}

// A cache plan with every entry's size and digest.
std::vector<unsigned char> full_plan(const std::vector<file>& files) {
    std::vector<unsigned char> b(format::magic, format::magic + 4);
    auto little = [&](uint64_t v, int width) { put_little(b, v, width); };
    auto text = [&](const std::wstring& t) { put_text(b, t); };
    std::wstring spec = L"{TEMP}\\c\\{PAYLOAD_ID}";
    b.push_back(format::mode_cache);
    b.push_back(format::verify_full);
    little(spec.size(), 2);
    little(payload_id.size(), 2);
    little(format::digest_xxh64, 2);
    little(files.size(), 4);
    text(spec);
    text(payload_id);
    for (const file& f : files) {
        little(f.name.size(), 2);
        text(f.name);
        little(f.bytes.size(), 8);
        little(XXH64(f.bytes.data(), f.bytes.size(), format::xxh64_seed), format::digest_size);
    }
    return b;
}

enum level { by_sizes, full_two_workers, full_main_thread_alone, quick };

class verify : public testing::TestWithParam<std::tuple<level, bool, bool>> {
protected:
    void SetUp() override {
        level_ = std::get<0>(GetParam());
        content_check_on_one_thread = level_ == full_main_thread_alone;
        root = make_temp_folder(L"vverify_");
        folder = (std::get<1>(GetParam()) ? L"\\\\?\\" : L"") + root + L"\\f";
        main_folder = std::get<2>(GetParam()) ? L"bin\\" : L"";
        files = folder_files(main_folder);
        block = full_plan(files);
        ASSERT_TRUE(read_cache_plan(block.data(), block.size(), plan));
        lay_out();
    }
    void TearDown() override {
        content_check_on_one_thread = false;
        remove_tree(root);
    }

    void lay_out() {
        remove_tree(root + L"\\f");
        CreateDirectoryW((root + L"\\f").c_str(), nullptr);
        CreateDirectoryW((root + L"\\f\\big").c_str(), nullptr);
        CreateDirectoryW((root + L"\\f\\bin").c_str(), nullptr);
        for (const file& f : files) write_file(at(f.name), f.bytes);
        write_record(payload_id);
    }

    void write_record(const std::wstring& id) {
        write_file(at(completion_record_name), std::string(reinterpret_cast<const char*>(id.data()), 2 * id.size()));
    }

    std::wstring at(const std::wstring& name) { return root + L"\\f\\" + name; }

    verify_level level_asked() const {
        return level_ == by_sizes ? verify_by_sizes : level_ == quick ? verify_search_path_by_sizes : verify_in_full;
    }

    // The check before the application would run.
    bool check() { return verify_cache_folder(folder.c_str(), plan, level_asked()); }

    // The quick level's rest, as a start runs it once check() has passed.
    bool check_rest() {
        EXPECT_TRUE(check_sizes_in_background(folder.c_str(), plan));
        return wait_for_background_check();
    }

    level level_;
    std::wstring root, folder;
    std::wstring main_folder;  // "" for the top, or "bin\\"
    std::vector<file> files;
    std::vector<unsigned char> block;
    cache_plan_info plan;
};

TEST_P(verify, passes_an_intact_folder) {
    EXPECT_TRUE(check());
    EXPECT_TRUE(check());
    if (level_ != quick) return;
    EXPECT_TRUE(check_rest());
    EXPECT_TRUE(path_exists(at(completion_record_name)));
}

TEST_P(verify, fails_every_kind_of_damage_and_starts_clean_afterwards) {
    auto replace_byte = [&](const std::wstring& name, size_t offset) {
        std::string bytes = read_file(at(name));
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5a);
        write_file(at(name), bytes);
    };
    auto shorten = [&](const std::wstring& name) {
        std::string bytes = read_file(at(name));
        write_file(at(name), bytes.substr(0, bytes.size() - 1));
    };
    struct damage {
        const char* label;
        bool found_by_sizes;
        bool on_search_path;  // in the top folder or the main library's, or of the folder itself
        std::function<void()> apply;
    } damages[] = {
        {"last byte of a file of many pieces", false, false,
         [&] { replace_byte(L"big\\more.bin", 3 * 1024 * 1024); }},
        {"first byte of a file of exactly one piece", false, true, [&] { replace_byte(L"exact.bin", 0); }},
        {"a byte in the main library", false, true, [&] { replace_byte(main_folder + L"app.dll", 500); }},
        {"an entry missing", true, true, [&] { DeleteFileW(at(L"exact.bin").c_str()); }},
        {"an entry below missing", true, false, [&] { DeleteFileW(at(L"big\\more.bin").c_str()); }},
        {"a file one byte longer", true, false,
         [&] { write_file(at(L"big\\data.bin"), read_file(at(L"big\\data.bin")) + "x"); }},
        {"a file one byte shorter", true, false, [&] { shorten(L"big\\data.bin"); }},
        {"the main library one byte shorter", true, true, [&] { shorten(main_folder + L"app.dll"); }},
        {"an empty file with a byte", true, true, [&] { write_file(at(L"empty.txt"), "x"); }},
        {"a folder in a file's place", true, true,
         [&] {
             DeleteFileW(at(L"exact.bin").c_str());
             CreateDirectoryW(at(L"exact.bin").c_str(), nullptr);
         }},
        {"a DLL planted beside the main library", true, true,
         [&] { write_file(at(main_folder + L"version.dll"), "MZ"); }},
        // The top is on the search path wherever the main library is.
        {"a DLL planted at the top", true, true, [&] { write_file(at(L"version.dll"), "MZ"); }},
        {"a stale completion record", true, true, [&] { write_record(std::wstring(32, L'b')); }},
        {"no completion record", true, true, [&] { DeleteFileW(at(completion_record_name).c_str()); }},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.label);
        if ((level_ == by_sizes || level_ == quick) && !d.found_by_sizes) continue;
        lay_out();
        d.apply();
        if (level_ == quick && !d.on_search_path) {
            EXPECT_TRUE(check()) << "outside the search path, left for the rest";
            EXPECT_FALSE(check_rest());
            EXPECT_FALSE(path_exists(at(completion_record_name))) << "the record is dropped";
            EXPECT_FALSE(check()) << "a folder without its record";
        } else {
            EXPECT_FALSE(check());
        }
        lay_out();
        EXPECT_TRUE(check()) << "after the damage";
        if (level_ == quick) {
            EXPECT_TRUE(check_rest()) << "after the damage";
        }
    }
}

// FAT's answer: names kept in their case and in Unicode, but no ACLs and so
// no owners.
BOOL WINAPI volume_without_owners(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags, LPWSTR, DWORD) {
    *flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    return TRUE;
}

// A folder that another account made, with everything the plan asks for in
// it, fails; where the volume keeps no owners there is nothing to tell, and
// it passes.
TEST_P(verify, fails_a_folder_another_account_owns_where_owners_are_kept) {
    {
        scoped_import owner(reinterpret_cast<void**>(&get_kernel_object_security_call),
                            reinterpret_cast<void*>(&owned_by_system));
        EXPECT_FALSE(check());
        scoped_import volume(&__imp_GetVolumeInformationByHandleW, reinterpret_cast<void*>(&volume_without_owners));
        EXPECT_TRUE(check());
    }
    EXPECT_TRUE(check());
}

TEST_P(verify, fails_a_path_that_does_not_fit) {
    std::wstring deep = folder;
    while (deep.size() < verify_path_capacity - 4) deep += L"\\x";
    EXPECT_FALSE(verify_cache_folder(deep.c_str(), plan, level_asked()));
}

std::string case_name(const testing::TestParamInfo<std::tuple<level, bool, bool>>& info) {
    static const char* const names[] = {"by_sizes", "full_two_workers", "full_main_thread_alone", "quick"};
    return std::string(names[std::get<0>(info.param)]) + (std::get<1>(info.param) ? "_long_form" : "_drive_form") +
           (std::get<2>(info.param) ? "_main_below" : "_main_at_top");
}

INSTANTIATE_TEST_SUITE_P(levels, verify,
                         testing::Combine(testing::Values(by_sizes, full_two_workers, full_main_thread_alone, quick),
                                          testing::Bool(), testing::Bool()),
                         case_name);

}  // namespace
