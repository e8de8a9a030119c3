// Full verification's content check over a real folder: an intact folder
// passes and every kind of damage fails, with the hasher on its own thread
// and on the main thread alone, and a check after a failed one starts clean.
#include "payload/content_check.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "payload/content_hash.h"
#include "resources/cache_plan_format.h"
#include "tests/support/child_process.h"

namespace {

namespace format = cache_plan_format;

struct file {
    std::wstring name;
    std::string bytes;
};

// Each row of 241 bytes is the row before it plus one (mod 241), so the bytes repeat only after
// 241 * 241 = 58081. Identical stretches would hide pieces hashed in the wrong order. With seed 1,
// byte 0 is 1, byte 1 is 14 and byte 241 is 2.
std::string pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed + i / 241) % 241);
    return bytes;
}

// Empty, one piece, exactly one piece, a part piece past two, and more
// pieces than the ring holds.
std::vector<file> folder_files() {
    // lay_out makes only the subfolder big, so a name below any other folder needs a line there
    // too.
    return {{L"app.dll", pattern(1000, 1)},
            {L"empty.txt", ""},
            {L"exact.bin", pattern(content_piece_size, 2)},
            {L"big\\data.bin", pattern(2 * content_piece_size + content_piece_size / 2 + 3, 3)},
            {L"big\\more.bin", pattern(3 * 1024 * 1024 + 1, 4)}};
}

// Writes the block that read_cache_plan takes: a header with the lengths and the file count, the
// two texts, then a record for each file. The literal 32 in the header must stay equal to the
// number of units in the id text below.
std::vector<unsigned char> full_plan(const std::vector<file>& files) {
    std::vector<unsigned char> b(format::magic, format::magic + 4);
    // Least significant byte first: the 21 units of spec go out in two bytes as 15 00 in hex.
    auto little = [&](uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // The closing zero is written but not counted in the length that goes before the text.
    auto text = [&](const std::wstring& t) {
        for (wchar_t c : t) little(c, 2);
        little(0, 2);
    };
    std::wstring spec = L"{TEMP}\\c\\{PAYLOAD_ID}";
    b.push_back(format::mode_cache);
    b.push_back(format::verify_full);
    little(spec.size(), 2);
    little(32, 2);
    little(0, 2);
    little(files.size(), 4);
    text(spec);
    text(std::wstring(32, L'a'));
    for (const file& f : files) {
        little(f.name.size(), 2);
        text(f.name);
        little(f.bytes.size(), 8);
        content_hash_run run;
        unsigned char digest[sha256_size];
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return the block.
        EXPECT_TRUE(content_hash_begin(run, hash_with_bcrypt));
        EXPECT_TRUE(content_hash_add(run, reinterpret_cast<const unsigned char*>(f.bytes.data()), f.bytes.size()));
        EXPECT_TRUE(content_hash_end(run, digest));
        b.insert(b.end(), digest, digest + sha256_size);
    }
    return b;
}

class content_check : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The switch is global, so TearDown puts it back to false for the tests that follow in
        // this process.
        content_check_on_one_thread = GetParam();
        root = make_temp_folder(L"vcontentcheck_");
        files = folder_files();
        block = full_plan(files);
        ASSERT_TRUE(read_cache_plan(block.data(), block.size(), plan));
        lay_out();
    }
    void TearDown() override {
        content_check_on_one_thread = false;
        remove_tree(root);
    }

    // Starts from nothing, so that a folder in a file's place or a changed byte from the previous
    // damage cannot carry over.
    void lay_out() {
        remove_tree(root + L"\\f");
        CreateDirectoryW((root + L"\\f").c_str(), nullptr);
        CreateDirectoryW((root + L"\\f\\big").c_str(), nullptr);
        for (const file& f : files) write_file(at(f.name), f.bytes);
    }

    std::wstring at(const std::wstring& name) { return root + L"\\f\\" + name; }

    bool check() { return contents_match_plan((root + L"\\f").c_str(), plan, 4096); }

    std::wstring root;
    std::vector<file> files;
    std::vector<unsigned char> block;
    cache_plan_info plan;
};

TEST_P(content_check, passes_an_intact_folder) {
    EXPECT_TRUE(check());
    EXPECT_TRUE(check());
}

TEST_P(content_check, fails_every_kind_of_damage_and_starts_clean_afterwards) {
    // XOR with a value other than zero changes whatever byte is there and keeps the size, so only
    // the content can give the damage away.
    auto replace_byte = [&](const std::wstring& name, size_t offset) {
        std::string bytes = read_file(at(name));
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5a);
        write_file(at(name), bytes);
    };
    struct damage {
        const char* label;
        std::function<void()> apply;
    } damages[] = {
        {"last byte of a file of many pieces", [&] { replace_byte(L"big\\more.bin", 3 * 1024 * 1024); }},
        {"first byte of a file of exactly one piece", [&] { replace_byte(L"exact.bin", 0); }},
        {"a byte in the main library", [&] { replace_byte(L"app.dll", 500); }},
        {"an entry missing", [&] { DeleteFileW(at(L"exact.bin").c_str()); }},
        {"a file one byte longer", [&] { write_file(at(L"big\\data.bin"), read_file(at(L"big\\data.bin")) + "x"); }},
        {"a file one byte shorter",
         [&] {
             std::string bytes = read_file(at(L"big\\data.bin"));
             write_file(at(L"big\\data.bin"), bytes.substr(0, bytes.size() - 1));
         }},
        {"an empty file with a byte", [&] { write_file(at(L"empty.txt"), "x"); }},
        {"a folder in a file's place",
         [&] {
             DeleteFileW(at(L"exact.bin").c_str());
             CreateDirectoryW(at(L"exact.bin").c_str(), nullptr);
         }},
    };
    for (const damage& d : damages) {
        lay_out();
        d.apply();
        EXPECT_FALSE(check()) << d.label;
        // The folder is intact again, so a failure now could only come from state the failed check
        // left behind.
        lay_out();
        EXPECT_TRUE(check()) << "after " << d.label;
    }
}

TEST_P(content_check, fails_a_path_that_does_not_fit) {
    EXPECT_FALSE(contents_match_plan((root + L"\\f").c_str(), plan, root.size() + 8));
}

INSTANTIATE_TEST_SUITE_P(hasher, content_check, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // These become part of the test names, which gtest limits to letters,
                             // digits and underscores and wants unique.
                             return info.param ? "on_the_main_thread" : "on_its_own_thread";
                         });

}  // namespace
