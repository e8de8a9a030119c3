// The names of the DLLs that an x86-64 PE32+ image imports, from its import
// directory and its delay-load import directory, read through a callback
// so that a large DLL is never read whole: only its headers, descriptors and
// names. Every offset is bounds-checked; nothing is loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vastel::pack {

// The bytes of the file at offset, fewer than size (or none) past its end.
using read_range = std::function<std::string(uint64_t offset, size_t size)>;

struct pe_import_names {
    bool x64_image = false;              // an x86-64 PE32+ image at all
    std::vector<std::string> imports;    // as the image spells them
    std::vector<std::string> delay_imports;
};

// Fills names. Returns "" (also for a file that is no x86-64 PE32+ image,
// which has x64_image false) or why the image's import tables cannot be
// read.
std::string read_pe_imports(const read_range& read, pe_import_names& names);

}  // namespace vastel::pack
