#include "pack/dll_dependencies.h"

#include "pack/files.h"
#include "pack/pe_imports.h"
#include "pack/system_dlls.h"
#include "pack/utf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace vastel::pack {

namespace {

std::u32string folded_folder(const std::u16string& name) {
    size_t cut = name.rfind(u'\\');
    return cut == std::u16string::npos ? std::u32string() : fold_case(name.substr(0, cut + 1));
}

bool has_extension(const std::u16string& name, const char16_t* extension) {
    return fold_case(name.size() >= 4 ? name.substr(name.size() - 4) : name) == fold_case(extension);
}

// The name an import table spells, as the loader compares it.
std::u32string folded_import(const std::string& name) {
    if (auto wide = utf8_to_utf16(name)) return fold_case(*wide);
    return fold_case(std::u16string(name.begin(), name.end()));
}

// Where to get each runtime that a build commonly leaves out.
std::string runtime_hint(const std::string& dll) {
    std::string lower;
    for (char c : dll) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* prefix : {"libstdc++", "libgcc_s", "libwinpthread"}) {
        if (lower.rfind(prefix, 0) == 0) return "; it is MinGW's runtime: link with -static, or add it to the folder";
    }
    for (const char* prefix : {"vcruntime", "msvcp1", "concrt"}) {
        if (lower.rfind(prefix, 0) == 0) {
            return "; it is the Visual C++ runtime, which a clean Windows lacks: link with /MT, or add it to the folder";
        }
    }
    return "";
}

std::string read_at(std::FILE* file, uint64_t offset, size_t size) {
#ifdef _WIN32
    if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return "";
#else
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return "";
#endif
    std::string bytes(size, '\0');
    bytes.resize(std::fread(bytes.data(), 1, size, file));
    return bytes;
}

}  // namespace

void check_dll_imports(const std::vector<entry>& entries, bool strict, std::vector<std::string>& problems,
                       std::vector<std::string>& warnings) {
    if (entries.empty()) return;
    std::set<std::u32string> payload;
    for (const entry& e : entries) payload.insert(fold_case(e.name));
    const std::u32string main_folder = folded_folder(entries[0].name);
    for (const entry& e : entries) {
        bool program = has_extension(e.name, u".exe");
        if (!program && !has_extension(e.name, u".dll")) continue;
        file_handle file = open_file(e.source, "rb");
        if (!file) {
            warnings.push_back(e.shown + ": cannot be read for its imports: " + std::strerror(errno));
            continue;
        }
        pe_import_names names;
        std::string why = read_pe_imports(
            [&](uint64_t offset, size_t size) { return read_at(file.get(), offset, size); }, names);
        if (!why.empty()) {
            warnings.push_back(e.shown + ": its imports cannot be checked: " + why);
            continue;
        }
        const std::u32string own_folder = folded_folder(e.name);
        auto met = [&](const std::string& dll) {
            if (is_system_dll(dll)) return true;
            std::u32string name = folded_import(dll);
            if (payload.count(own_folder + name)) return true;
            return !program && (payload.count(name) || payload.count(main_folder + name));
        };
        std::string where = "found neither beside it";
        if (!program && !own_folder.empty()) where += ", at the payload's top";
        if (!program && main_folder != own_folder && !main_folder.empty()) where += ", beside the main library";
        where += " nor among Windows' own DLLs";
        std::set<std::u32string> reported;
        for (bool delayed : {false, true}) {
            for (const std::string& dll : delayed ? names.delay_imports : names.imports) {
                if (met(dll) || !reported.insert(folded_import(dll)).second) continue;
                std::string report = e.shown + (delayed ? ": delay-loads " : ": imports ") + bytes_to_display(dll) +
                                     ", " + where + runtime_hint(dll);
                (strict && !delayed ? problems : warnings).push_back(report);
            }
        }
    }
}

}  // namespace vastel::pack
