// open_mapped_image_file: the executable's file is opened only when it is
// the very file whose image is mapped, whatever file the path names by now,
// and its bytes at image_file_offset_in are the image's.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "files/image_file.h"
#include "paths/exe_path.h"
#include "resources/build_settings.h"
#include "tests/support/child_process.h"

using namespace vastel;

namespace {

// Bytes of this program's read-only data, to find again in its file.
const char marker[] = "image_file_test: these bytes are in the image and in the file";

std::string read_at(HANDLE file, uint64_t offset, size_t length) {
    std::string bytes(length, '\0');
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(length), &got, &position)) return "";
    bytes.resize(got);
    return bytes;
}

}  // namespace

TEST(image_file, the_running_file_opens_and_reads_as_the_image) {
    uint64_t offset = 0;
    ASSERT_TRUE(image_file_offset_in(own_image(), reinterpret_cast<const unsigned char*>(marker), sizeof marker,
                                     &offset));
    HANDLE file = open_own_image_file(marker);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_at(file, offset, sizeof marker), std::string(marker, sizeof marker));
    CloseHandle(file);
}

TEST(image_file, any_other_file_is_refused) {
    std::wstring folder = make_temp_folder(L"vimage_");
    const std::wstring copy = folder + L"\\copy.exe";
    ASSERT_TRUE(CopyFileW(get_own_exe_path(false), copy.c_str(), TRUE));
    write_file(folder + L"\\other.bin", std::string(100000, 'x'));
    std::string on_the_heap(64, 'h');
    struct refusal_case {
        const char* label;
        std::wstring path;
        const void* inside_image;
    } cases[] = {
        // What a renamed executable leaves at its path: the same bytes, but
        // another file.
        {"a byte-for-byte copy of the executable", copy, marker},
        {"another file", folder + L"\\other.bin", marker},
        {"a path that names nothing", folder + L"\\missing.exe", marker},
        {"the executable, asked about memory outside any image", get_own_exe_path(false), on_the_heap.data()},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(open_mapped_image_file(c.path.c_str(), c.inside_image), INVALID_HANDLE_VALUE);
    }
    // Nothing is left open: the folder goes.
    EXPECT_TRUE(DeleteFileW(copy.c_str()));
    remove_tree(folder);
}

TEST(image_file, offsets_are_given_within_a_section_s_file_bytes_only) {
    const unsigned char* base = own_image();
    const IMAGE_NT_HEADERS64* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* text = IMAGE_FIRST_SECTION(nt);
    const unsigned char* start = base + text->VirtualAddress;
    uint64_t in_file = std::min<uint64_t>(text->SizeOfRawData, text->Misc.VirtualSize);
    const IMAGE_SECTION_HEADER* bss = nullptr;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        if (text[i].SizeOfRawData == 0 && text[i].Misc.VirtualSize != 0) bss = &text[i];
    }
    ASSERT_NE(bss, nullptr) << "a section with no bytes in the file";
    struct offset_case {
        const char* label;
        const unsigned char* at;
        uint64_t length;
        bool found;
        uint64_t offset;
    } cases[] = {
        {"a section's first byte", start, 1, true, text->PointerToRawData},
        {"its last byte in the file", start + in_file - 1, 1, true, text->PointerToRawData + in_file - 1},
        {"past its file bytes", start + in_file - 1, 2, false, 0},
        {"the headers", base + 16, 4, false, 0},
        {"a section the file holds nothing of", base + bss->VirtualAddress, 1, false, 0},
        {"before the image", base - 4096, 1, false, 0},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(c.label);
        uint64_t offset = 7;
        EXPECT_EQ(image_file_offset_in(base, c.at, c.length, &offset), c.found);
        EXPECT_EQ(offset, c.offset);
    }
}
