#include "resources/build_settings.h"

#include <string.h>
#include <windows.h>

namespace vastel {

namespace {

uint32_t u32_at(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t u64_at(const unsigned char* p) { return uint64_t(u32_at(p)) | uint64_t(u32_at(p + 4)) << 32; }

// The section table of the image mapped at image_base and its length; null
// and 0 when the image's headers are not a PE image's.
const IMAGE_SECTION_HEADER* section_table(const unsigned char* image_base, WORD* count) {
    *count = 0;
    if (image_base == nullptr) return nullptr;
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image_base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const IMAGE_NT_HEADERS64* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image_base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    *count = nt->FileHeader.NumberOfSections;
    return IMAGE_FIRST_SECTION(nt);
}

// The payload section of the image mapped at image_base and its size in
// memory, once its signature and format version are right; null otherwise.
const unsigned char* find_section(const unsigned char* image_base, uint64_t* size) {
    *size = 0;
    WORD count = 0;
    const IMAGE_SECTION_HEADER* sections = section_table(image_base, &count);
    for (WORD i = 0; i < count; ++i) {
        if (memcmp(sections[i].Name, payload_section_name, sizeof payload_section_name) != 0) continue;
        // The loader maps VirtualSize bytes; beyond the raw data they read
        // as zero, so the header's bounds are checked against that size.
        uint64_t mapped = sections[i].Misc.VirtualSize;
        const unsigned char* section = image_base + sections[i].VirtualAddress;
        if (mapped < payload_header_size) return nullptr;
        if (memcmp(section, payload_section_signature, sizeof payload_section_signature) != 0) return nullptr;
        if (u32_at(section + payload_header_version_at) != payload_section_version) return nullptr;
        *size = mapped;
        return section;
    }
    return nullptr;
}

// The bytes that the header's u64 pair at offset_at and length_at names in
// the section, and their length; null and 0 when they leave the section.
const unsigned char* region_in(const unsigned char* image_base, uint32_t offset_at, uint32_t length_at,
                               uint64_t* length) {
    *length = 0;
    uint64_t size = 0;
    const unsigned char* section = find_section(image_base, &size);
    if (section == nullptr) return nullptr;
    uint64_t offset = u64_at(section + offset_at);
    uint64_t region_length = u64_at(section + length_at);
    // Written so that no sum can wrap around.
    if (offset > size || region_length > size - offset) return nullptr;
    *length = region_length;
    return section + offset;
}

// The header's flags word; 0 with no valid section.
uint32_t flags_in(const unsigned char* image_base) {
    uint64_t size = 0;
    const unsigned char* section = find_section(image_base, &size);
    return section != nullptr ? u32_at(section + payload_header_flags_at) : 0;
}

bool flag_in(const unsigned char* image_base, uint32_t flag) { return (flags_in(image_base) & flag) != 0; }

}  // namespace

const unsigned char* own_image() { return reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr)); }

bool image_file_offset_in(const unsigned char* image_base, const unsigned char* at, uint64_t length,
                          uint64_t* offset) {
    *offset = 0;
    if (image_base == nullptr || at < image_base) return false;
    WORD count = 0;
    const IMAGE_SECTION_HEADER* sections = section_table(image_base, &count);
    const uint64_t rva = uint64_t(at - image_base);
    for (WORD i = 0; i < count; ++i) {
        // The loader maps VirtualSize bytes of the section, of which only
        // the first SizeOfRawData come from the file.
        uint64_t in_file = sections[i].SizeOfRawData;
        uint64_t mapped = sections[i].Misc.VirtualSize;
        if (mapped != 0 && mapped < in_file) in_file = mapped;
        uint64_t start = sections[i].VirtualAddress;
        if (rva < start || rva - start > in_file || length > in_file - (rva - start)) continue;
        *offset = sections[i].PointerToRawData + (rva - start);
        return true;
    }
    return false;
}

const unsigned char* payload_blob_in(const unsigned char* image_base, uint64_t* length) {
    return region_in(image_base, payload_header_blob_offset_at, payload_header_blob_length_at, length);
}

const wchar_t* build_setting_text_in(const unsigned char* image_base, build_setting which) {
    uint64_t size = 0;
    const unsigned char* section = find_section(image_base, &size);
    if (section == nullptr || which < 0 || which >= build_setting_count) return L"";
    const unsigned char* slot = section + payload_header_settings_at + payload_header_setting_size * which;
    uint64_t offset = u32_at(slot);
    uint64_t units = u32_at(slot + 4);
    if (offset % 2 != 0 || offset > size || (units + 1) * 2 > size - offset) return L"";
    const wchar_t* text = reinterpret_cast<const wchar_t*>(section + offset);
    if (text[units] != L'\0' || wcslen(text) != units) return L"";
    return text;
}

const unsigned char* cache_plan_bytes_in(const unsigned char* image_base, uint64_t* length) {
    const unsigned char* plan =
        region_in(image_base, payload_header_plan_offset_at, payload_header_plan_length_at, length);
    // An empty plan is no plan.
    return *length != 0 ? plan : nullptr;
}

bool build_cleanup_walk_in(const unsigned char* image_base) {
    return flag_in(image_base, payload_flag_cleanup_walk);
}

bool build_dll_search_classic_in(const unsigned char* image_base) {
    return flag_in(image_base, payload_flag_dll_search_classic);
}

bool build_error_dialog_never_in(const unsigned char* image_base) {
    return flag_in(image_base, payload_flag_error_dialog_never);
}

unsigned build_unpack_threads_in(const unsigned char* image_base) {
    return payload_unpack_threads_of(flags_in(image_base));
}

const unsigned char* payload_blob(uint64_t* length) { return payload_blob_in(own_image(), length); }

const unsigned char* cache_plan_bytes(uint64_t* length) { return cache_plan_bytes_in(own_image(), length); }

bool build_cleanup_walk() { return build_cleanup_walk_in(own_image()); }

bool build_dll_search_classic() { return build_dll_search_classic_in(own_image()); }

const wchar_t* build_setting_text(build_setting which) { return build_setting_text_in(own_image(), which); }

unsigned build_unpack_threads() { return build_unpack_threads_in(own_image()); }

}  // namespace vastel
