// The import tables read from real MinGW images, damaged ones refused, and
// the list of Windows' own DLLs as data.
#include "pack/pe_imports.h"
#include "pack/system_dlls.h"
#include "pack_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

using namespace vastel;

namespace pack_test {
namespace {

using namespace vastel::pack;

std::string imports_of(const std::string& bytes, pe_import_names& names) {
    return read_pe_imports([&](uint64_t offset, size_t size) {
        return offset < bytes.size() ? bytes.substr(offset, size) : std::string();
    }, names);
}

uint32_t u32_at(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

void put_u32(std::string& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(pe_imports, names_the_imported_and_delay_loaded_dlls) {
    pe_import_names names;
    ASSERT_EQ(imports_of(read_file(needs_absent_library()), names), "");
    EXPECT_TRUE(names.x64_image);
    EXPECT_EQ(names.imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll", "vastel_absent.dll"}));
    EXPECT_EQ(names.delay_imports, std::vector<std::string>{"vastel_delayed.dll"});
    ASSERT_EQ(imports_of(read_file(needs_absent_program()), names), "");
    EXPECT_TRUE(std::count(names.imports.begin(), names.imports.end(), "vastel_absent.dll"));
    EXPECT_TRUE(names.delay_imports.empty());
}

TEST(pe_imports, refuses_damaged_tables_and_skips_what_is_no_image) {
    const std::string good = read_file(needs_absent_library());
    const size_t optional = u32_at(good, 0x3C) + 24;
    const size_t import_directory = optional + 112 + 8;
    std::string outside = good;
    put_u32(outside, import_directory, 0x7FFFFFF0);
    std::string cut = good.substr(0, 0x600);
    const struct {
        const char* what;
        std::string bytes;
        bool image;
        const char* why;  // a part of it
    } rows[] = {
        {"an import table outside every section", outside, true, "outside every section"},
        {"cut short after the headers", cut, true, "import table"},
        {"text", "MZ but nothing more", false, ""},
        {"empty", "", false, ""},
        {"a PE header that is not x86-64", [&] {
             std::string other = good;
             other[u32_at(good, 0x3C) + 4] = 0x4C;  // IMAGE_FILE_MACHINE_I386
             other[u32_at(good, 0x3C) + 5] = 0x01;
             return other;
         }(), false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        pe_import_names names;
        std::string why = imports_of(row.bytes, names);
        EXPECT_EQ(names.x64_image, row.image);
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
        if (!*row.why) EXPECT_EQ(why, "");
        if (*row.why) EXPECT_NE(why, "");
    }
}

TEST(system_dlls, windows_own_dlls_and_api_sets_only) {
    const std::pair<const char*, bool> rows[] = {
        {"kernel32.dll", true},
        {"KERNEL32.dll", true},
        {"User32.DLL", true},
        {"ntdll.dll", true},
        {"msvcrt.dll", true},
        {"ucrtbase.dll", true},
        {"shell32.dll", true},
        {"ws2_32.dll", true},
        {"winspool.drv", true},
        {"api-ms-win-crt-runtime-l1-1-0.dll", true},
        {"API-MS-WIN-CORE-SYNCH-L1-2-0.DLL", true},
        {"ext-ms-win-gdi-draw-l1-1-0.dll", true},
        // The Visual C++ redistributable, older runtimes, MinGW's runtime,
        // the DirectX SDK's and drivers' DLLs: none is on a clean Windows.
        {"vcruntime140.dll", false},
        {"VCRUNTIME140_1.dll", false},
        {"msvcp140.dll", false},
        {"msvcr120.dll", false},
        {"libstdc++-6.dll", false},
        {"libgcc_s_seh-1.dll", false},
        {"libwinpthread-1.dll", false},
        {"d3dx9_43.dll", false},
        {"xinput1_3.dll", false},
        {"opencl.dll", false},
        {"vulkan-1.dll", false},
        // Prefixes and names are whole.
        {"api-ms-win", false},
        {"api-ms-wine.dll", false},
        {"kernel32", false},
        {"kernel32.dll.bak", false},
        {"mykernel32.dll", false},
        {"", false},
    };
    for (const auto& [name, system] : rows) EXPECT_EQ(is_system_dll(name), system) << name;
}

TEST(system_dlls, the_list_is_lower_case_names_once_each) {
    const std::vector<std::string> names = listed_system_dlls();
    EXPECT_GT(names.size(), 100u);
    std::set<std::string> seen;
    for (const std::string& name : names) {
        EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
        bool lower = std::none_of(name.begin(), name.end(), [](char c) { return std::isupper(uint8_t(c)) || c == ' '; });
        EXPECT_TRUE(lower) << name;
        std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
        EXPECT_TRUE(extension == ".dll" || extension == ".drv") << name;
    }
}

}  // namespace
}  // namespace pack_test
