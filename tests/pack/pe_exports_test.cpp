// The main library check against real MinGW-built images and damaged copies.
#include "pack/pe_exports.h"

#include "pack_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace vastel;

namespace vastel::pack {
namespace {

using pack_test::read_file;

// An empty result means the image is accepted; otherwise it is the reason for refusal, which the
// tests compare word for word.
std::string problem_of(const std::string& image) { return main_library_problem(image); }

TEST(main_library, accepts_a_dll_exporting_run_code) {
    EXPECT_EQ(problem_of(read_file(pack_test::main_library())), "");
}

TEST(main_library, refuses_other_images) {
    EXPECT_EQ(problem_of(read_file(pack_test::other_library())), "does not export run_code");
    EXPECT_EQ(problem_of(read_file(pack_test::windows_program())), "not a DLL (an executable program)");
    EXPECT_EQ(problem_of("#!/bin/sh\necho not a library\n"), "not a Windows executable image (no PE header)");
    EXPECT_EQ(problem_of(""), "not a Windows executable image (no PE header)");
}

TEST(main_library, refuses_another_machine) {
    std::string image = read_file(pack_test::main_library());
    // Offset 0x3C holds the PE header's position. Only its low two bytes are read, which is enough
    // for a header below 65536. The machine field follows the four-byte signature, low byte first,
    // so 0x4C, 0x01 store 0x014C.
    size_t header = uint8_t(image[0x3C]) | uint8_t(image[0x3D]) << 8;
    image[header + 4] = 0x4C;  // IMAGE_FILE_MACHINE_I386
    image[header + 5] = 0x01;
    EXPECT_EQ(problem_of(image), "not an x86-64 image");
}

// Places the bytes so that they end right at an inaccessible page: reading
// one byte too far faults instead of going unnoticed.
class guarded_copy {
public:
    // Rounds the size up to whole pages and adds one guard page. With 4096-byte pages, 5000 bytes
    // take two data pages, and the data starts at 8192 - 5000 = 3192. Empty input maps the guard
    // page alone, with data_ pointing at it.
    explicit guarded_copy(const std::string& bytes) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t data_pages = (bytes.size() + page - 1) / page;
        mapped_size_ = (data_pages + 1) * page;
        base_ = static_cast<char*>(mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + data_pages * page, page, PROT_NONE);
        data_ = base_ + data_pages * page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    ~guarded_copy() { munmap(base_, mapped_size_); }
    std::string_view view() const { return std::string_view(data_, size_); }

private:
    char* base_;
    char* data_;
    size_t size_;
    size_t mapped_size_;
};

TEST(main_library, reads_no_byte_beyond_a_cut_short_image) {
    std::string image = read_file(pack_test::main_library());
    ASSERT_GT(image.size(), 1024u);
    // Tries each length short of the full image. Cuts below 512 bytes must be refused; longer ones
    // may get either answer, as long as reading them does not fault.
    for (size_t cut = 0; cut < image.size(); ++cut) {
        guarded_copy part(image.substr(0, cut));
        std::string problem = main_library_problem(part.view());
        if (cut < 512) {
            EXPECT_NE(problem, "") << cut;
        }
    }
}

}  // namespace
}  // namespace vastel::pack
