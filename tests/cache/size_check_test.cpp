// The check by sizes shared among threads, over a real folder of more
// entries than one thread takes at a time: on one thread and on three, an
// intact folder passes and a damaged entry fails wherever it lies in the
// plan (the first, one in a later share, the last); with the search path
// alone, damage elsewhere is left alone and damage there is found.
#include "cache/size_check.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "format/cache_plan_format.h"
#include "tests/support/child_process.h"
#include "tests/support/plan_bytes.h"

using namespace vastel;

namespace {

namespace format = cache_plan_format;

constexpr int entry_count = 100;

// The main library in bin\, a few entries beside it, the rest in two other
// folders; entry i holds i bytes.
std::wstring entry_name(int i) {
    if (i == 0) return L"bin\\app.dll";
    if (i < 5) return L"bin\\part" + std::to_wstring(i) + L".dll";
    return (i % 2 ? L"odd\\" : L"even\\") + std::to_wstring(i) + L".dat";
}

std::vector<unsigned char> sizes_plan() {
    std::vector<unsigned char> b(format::magic, format::magic + 4);
    std::wstring spec = L"{TEMP}\\c\\{PAYLOAD_ID}";
    std::wstring id(format::payload_id_units, L'a');
    b.push_back(format::mode_cache);
    b.push_back(format::verify_sizes);
    put_little(b, spec.size(), 2);
    put_little(b, id.size(), 2);
    put_little(b, format::digest_none, 2);
    put_little(b, entry_count, 4);
    put_text(b, spec);
    put_text(b, id);
    for (int i = 0; i < entry_count; ++i) {
        std::wstring name = entry_name(i);
        put_little(b, name.size(), 2);
        put_text(b, name);
        put_little(b, i, 8);
    }
    return b;
}

class size_check : public testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        size_check_threads_forced = GetParam();
        root = make_temp_folder(L"vsizes_");
        block = sizes_plan();
        ASSERT_TRUE(read_cache_plan(block.data(), block.size(), plan));
    }
    void TearDown() override {
        size_check_threads_forced = 0;
        remove_tree(root);
    }
    void lay_out() {
        remove_tree(root + L"\\f");
        for (const wchar_t* folder : {L"\\f", L"\\f\\bin", L"\\f\\odd", L"\\f\\even"}) {
            CreateDirectoryW((root + folder).c_str(), nullptr);
        }
        for (int i = 0; i < entry_count; ++i) write_file(at(i), std::string(i, 'x'));
    }
    std::wstring at(int i) { return root + L"\\f\\" + entry_name(i); }
    bool check(bool search_path_only) {
        std::wstring folder = root + L"\\f";
        start_size_check(folder.c_str(), plan, search_path_only, search_path_only ? 5 : entry_count);
        return finish_size_check(false);
    }

    std::wstring root;
    std::vector<unsigned char> block;
    cache_plan_info plan;
};

TEST_P(size_check, finds_damage_wherever_it_lies_in_the_plan) {
    struct damage {
        const char* label;
        int entry;
        std::function<void(const std::wstring&)> apply;
    } damages[] = {
        {"the main library missing", 0, [](const std::wstring& p) { DeleteFileW(p.c_str()); }},
        {"one beside it a byte longer", 3, [](const std::wstring& p) { write_file(p, "xxxx"); }},
        {"one in a later share a byte shorter", 37, [](const std::wstring& p) { write_file(p, std::string(36, 'x')); }},
        {"a folder in the last one's place", entry_count - 1,
         [](const std::wstring& p) {
             DeleteFileW(p.c_str());
             CreateDirectoryW(p.c_str(), nullptr);
         }},
    };
    lay_out();
    EXPECT_TRUE(check(false));
    EXPECT_TRUE(check(true));
    for (const damage& d : damages) {
        SCOPED_TRACE(d.label);
        lay_out();
        d.apply(at(d.entry));
        EXPECT_FALSE(check(false));
        EXPECT_EQ(check(true), d.entry >= 5) << "only the main library's folder is on the search path";
        lay_out();
        EXPECT_TRUE(check(false)) << "a check after a failed one starts clean";
        start_size_check((root + L"\\f").c_str(), plan, false, entry_count);
        EXPECT_FALSE(finish_size_check(true)) << "given up";
    }
}

INSTANTIATE_TEST_SUITE_P(threads, size_check, testing::Values(1u, 3u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "_threads";
                         });

}  // namespace
