// The payload section as the launcher finds it: in this test program's own
// image (tests/support/test_resources.S), and in small images laid out here,
// each damaged in one way.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "resources/build_settings.h"

using namespace vastel;

namespace {

// The section starts one page into the image, well past the DOS, NT and section headers that
// fake_image writes from offset 0. Section offsets in the tests are added to this.
constexpr uint32_t section_rva = 0x1000;

// Writes the low four bytes of value, lowest first, and drops the rest. The image must already be
// long enough, since nothing here grows it. Taking 64 bits lets size_t and pointer-sized offsets
// pass without a cast.
void put32(std::vector<unsigned char>& image, size_t at, uint64_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
void put64(std::vector<unsigned char>& image, size_t at, uint64_t value) {
    put32(image, at, value & 0xFFFFFFFFu);
    put32(image, at + 4, value >> 32);
}

// A mapped image of one payload section: settings "A", "BB", "", "1.2.3.4",
// "5.6.7.8", an 8-byte cache plan at offset 136 and a 40-byte blob at offset
// 144 of the section; the cleanup-walk flag set.
struct fake_image {
    // Value-initialised to zero, which the texts rely on: only the low byte of each character is
    // stored later, so the high bytes and the closing zero units come from here. The 256 bytes
    // leave room beyond the 184 that the section header declares.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(section_rva + 256);
    size_t section_header = 0;
    const unsigned char* base() const { return bytes.data(); }
    unsigned char* section() { return bytes.data() + section_rva; }

    // Builds headers first, then the section. The fixed part of the section is 88 bytes: signature
    // at 0, format version at 8, flags at 12, blob offset and length at 16 and 24, five offset and
    // length pairs from 32, plan offset and length at 72 and 80. A change of layout here must be
    // carried into the offsets that the damage tests patch.
    fake_image() {
        bytes[0] = 'M';
        bytes[1] = 'Z';
        // The DOS header keeps the offset of the NT headers at 0x3C.
        put32(bytes, 0x3C, 0x40);
        IMAGE_NT_HEADERS64 nt{};
        nt.Signature = IMAGE_NT_SIGNATURE;
        nt.FileHeader.NumberOfSections = 1;
        nt.FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
        memcpy(bytes.data() + 0x40, &nt, sizeof nt);
        // The section table starts right after the optional header, whose size is given in
        // SizeOfOptionalHeader. The full 64-bit structure was copied, so the end of nt is that
        // place.
        section_header = 0x40 + sizeof nt;
        IMAGE_SECTION_HEADER header{};
        memcpy(header.Name, ".vpay", 5);
        // The blob starts at 144 and has 40 bytes, so 184 is the exact end of the section and one
        // byte more is out of bounds.
        header.Misc.VirtualSize = 184;
        header.VirtualAddress = section_rva;
        memcpy(bytes.data() + section_header, &header, sizeof header);

        size_t at = section_rva;
        memcpy(&bytes[at], "VONEFILE", 8);
        put32(bytes, at + 8, 2);
        put32(bytes, at + 12, payload_flag_cleanup_walk);
        put64(bytes, at + 16, 144);
        put64(bytes, at + 24, 40);
        put64(bytes, at + 72, 136);
        put64(bytes, at + 80, 8);
        memcpy(&bytes[at + 136], "PLANPLAN", 8);
        const char* texts[] = {"A", "BB", "", "1.2.3.4", "5.6.7.8"};
        // Texts follow the 88-byte header as 16-bit units. Each takes two bytes per character and
        // two for its zero, so they start at 88, 92, 98, 100 and 116 and end at 132, before the
        // plan at 136.
        size_t text_at = 88;
        for (int i = 0; i < 5; ++i) {
            put32(bytes, at + 32 + 8 * i, text_at);
            // The length counts units without the closing zero, so "BB" is stored as 2.
            put32(bytes, at + 36 + 8 * i, strlen(texts[i]));
            for (const char* c = texts[i]; *c; ++c, text_at += 2) bytes[at + text_at] = *c;
            text_at += 2;
        }
        for (int i = 0; i < 40; ++i) bytes[at + 144 + i] = static_cast<unsigned char>(i + 1);
    }
    // VirtualSize follows the 8-byte name in the section header. Only the declared size changes;
    // the bytes stay allocated, so a reader that ignores the size would still find intact data.
    void set_virtual_size(uint32_t size) { put32(bytes, section_header + 8, size); }
};

TEST(build_settings, this_program_finds_its_own_section) {
    uint64_t length = 0;
    const unsigned char* blob = payload_blob(&length);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(length, 29u) << "magic, the 15-byte frame, padding and trailer";
    EXPECT_EQ(memcmp(blob, "ZUB\x28\xb5\x2f\xfd", 7), 0);
    EXPECT_STREQ(build_setting_text(build_setting_company_name), L"Test Company");
    EXPECT_STREQ(build_setting_text(build_setting_product_name), L"TestProduct");
    EXPECT_STREQ(build_setting_text(build_setting_version), L"1.2.3.4");
    EXPECT_STREQ(build_setting_text(build_setting_file_version), L"5.6.7.8");
    EXPECT_STREQ(build_setting_text(build_setting_product_version), L"9.10.11.12");
    uint64_t plan_length = 99;
    EXPECT_EQ(cache_plan_bytes(&plan_length), nullptr) << "no cache plan: a per-run folder";
    EXPECT_EQ(plan_length, 0u);
    EXPECT_FALSE(build_cleanup_walk());
    EXPECT_FALSE(build_dll_search_classic());
}

TEST(build_settings, a_sound_section_gives_blob_and_settings) {
    fake_image image;
    uint64_t length = 0;
    EXPECT_EQ(payload_blob_in(image.base(), &length), image.section() + 144);
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(cache_plan_bytes_in(image.base(), &length), image.section() + 136);
    EXPECT_EQ(length, 8u);
    EXPECT_TRUE(build_cleanup_walk_in(image.base()));
    EXPECT_FALSE(build_dll_search_classic_in(image.base()));
    EXPECT_STREQ(build_setting_text_in(image.base(), build_setting_company_name), L"A");
    EXPECT_STREQ(build_setting_text_in(image.base(), build_setting_product_name), L"BB");
    EXPECT_STREQ(build_setting_text_in(image.base(), build_setting_version), L"");
    EXPECT_STREQ(build_setting_text_in(image.base(), build_setting_product_version), L"5.6.7.8");
}

// Each flag bit answers its own question, whatever the others say; the
// unpack threads are the number in bits 8 to 11, 15 read as the maximum.
TEST(build_settings, each_flag_is_read_on_its_own) {
    const struct {
        uint32_t flags;
        bool walk, classic;
        unsigned threads;
    } rows[] = {{0, false, false, 0},     {1, true, false, 0},    {2, false, true, 0},
                {3, true, true, 0},       {0x101, true, false, 1}, {0x802, false, true, 8},
                {0xF00, false, false, 8}, {0x1000, false, false, 0}};
    for (const auto& r : rows) {
        fake_image image;
        put32(image.bytes, section_rva + 12, r.flags);
        EXPECT_EQ(build_cleanup_walk_in(image.base()), r.walk) << r.flags;
        EXPECT_EQ(build_dll_search_classic_in(image.base()), r.classic) << r.flags;
        EXPECT_EQ(build_unpack_threads_in(image.base()), r.threads) << r.flags;
    }
}

// Each damage leaves no blob (null, length 0) and every setting empty.
TEST(build_settings, a_missing_or_foreign_section_gives_nothing) {
    struct damage {
        const char* what;
        void (*apply)(fake_image&);
    };
    const damage cases[] = {
        {"another section name", [](fake_image& i) { i.bytes[i.section_header + 1] = 'x'; }},
        {"no sections", [](fake_image& i) { i.bytes[0x40 + 6] = 0; }},
        {"another signature", [](fake_image& i) { i.section()[7] = 'X'; }},
        {"another format version", [](fake_image& i) { i.section()[8] = 1; }},
        {"a section smaller than its header", [](fake_image& i) { i.set_virtual_size(87); }},
    };
    for (const damage& d : cases) {
        fake_image image;
        d.apply(image);
        uint64_t length = 99;
        EXPECT_EQ(payload_blob_in(image.base(), &length), nullptr) << d.what;
        EXPECT_EQ(length, 0u) << d.what;
        EXPECT_STREQ(build_setting_text_in(image.base(), build_setting_company_name), L"") << d.what;
        EXPECT_EQ(cache_plan_bytes_in(image.base(), &length), nullptr) << d.what;
        EXPECT_FALSE(build_cleanup_walk_in(image.base())) << d.what;
        EXPECT_FALSE(build_dll_search_classic_in(image.base())) << d.what;
    }
}

TEST(build_settings, a_blob_beyond_the_section_is_refused) {
    // The section ends at 184. 144 + 41 gives 185; 185 + 0 is refused for its start alone, though
    // it holds no bytes; and 2^64 - 8 plus 16 wraps to 8, which would pass a check that only
    // compared the sum with the size.
    const std::pair<uint64_t, uint64_t> places[] = {
        {144, 41},                        // one byte past the mapped size
        {185, 0},                         // starting past it
        {~uint64_t(0) - 7, 16},           // a sum that wraps around
    };
    for (const auto& [offset, size] : places) {
        fake_image image;
        put64(image.bytes, section_rva + 16, offset);
        put64(image.bytes, section_rva + 24, size);
        uint64_t length = 99;
        EXPECT_EQ(payload_blob_in(image.base(), &length), nullptr) << offset << "+" << size;
        EXPECT_EQ(length, 0u);
        EXPECT_STREQ(build_setting_text_in(image.base(), build_setting_company_name), L"A") << "settings unharmed";
    }
    fake_image image;
    // With the offset still 144, a zero length lies within bounds and yields a real pointer.
    // Callers tell a refused blob by the null pointer, not by the length.
    put64(image.bytes, section_rva + 24, 0);
    uint64_t length = 99;
    EXPECT_EQ(payload_blob_in(image.base(), &length), image.section() + 144) << "an empty blob at the end";
}

// A cache plan out of the section's bounds is no plan; the rest stands.
TEST(build_settings, a_plan_beyond_the_section_is_refused) {
    // The same three kinds of damage as for the blob: 136 + 49 ends at 185, 185 starts past the
    // end, and 2^64 - 4 plus 8 wraps to 4.
    const std::pair<uint64_t, uint64_t> places[] = {{136, 49}, {185, 1}, {~uint64_t(0) - 3, 8}};
    for (const auto& [offset, size] : places) {
        fake_image image;
        put64(image.bytes, section_rva + 72, offset);
        put64(image.bytes, section_rva + 80, size);
        uint64_t length = 99;
        EXPECT_EQ(cache_plan_bytes_in(image.base(), &length), nullptr) << offset << "+" << size;
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(payload_blob_in(image.base(), &length), image.section() + 144) << "the blob unharmed";
    }
}

TEST(build_settings, a_damaged_setting_reads_as_empty) {
    struct damage {
        const char* what;
        uint32_t offset, units;
    };
    // The zero must stand exactly at the stated length. From 88, unit 2 is the B at 92; from 92,
    // unit 1 is the second B. One unit at 182 fits, but its zero would lie at 184, past the end.
    // For 0xFFFFFFFF, adding one for the zero in 32 bits gives 0.
    const damage cases[] = {
        {"an odd offset", 89, 0},
        {"a length past its zero", 88, 2},
        {"a length short of its zero", 92, 1},      // "BB" said to be one unit
        {"past the section", 182, 1},
        {"a length that wraps", 88, 0xFFFFFFFFu},
    };
    for (const damage& d : cases) {
        fake_image image;
        // Overwrites the first pair of the table, the company name. The product name's pair at 40
        // is left alone, so it must still read as "BB".
        put32(image.bytes, section_rva + 32, d.offset);
        put32(image.bytes, section_rva + 36, d.units);
        EXPECT_STREQ(build_setting_text_in(image.base(), build_setting_company_name), L"") << d.what;
        EXPECT_STREQ(build_setting_text_in(image.base(), build_setting_product_name), L"BB") << d.what;
    }
    fake_image image;
    // Five is one past the last index. Its pair would lie at 32 + 8 * 5 = 72, where the plan
    // offset is, so the index has to be checked before the table is read.
    EXPECT_STREQ(build_setting_text_in(image.base(), static_cast<build_setting>(5)), L"");
    EXPECT_STREQ(build_setting_text_in(nullptr, build_setting_company_name), L"");
}

}  // namespace
