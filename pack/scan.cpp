#include "pack/scan.h"

#include "pack/files.h"
#include "pack/names.h"
#include "pack/pe_exports.h"
#include "pack/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

struct walker {
    fs::path app_dir;
    fs::path root;            // app_dir resolved, once a link needs it
    std::string shown_root;   // as the user wrote it
    scan_result result;

    // For messages only: the relative path keeps the host's spelling, while the entry name in the
    // stream is built separately in UTF-16.
    std::string shown(const std::string& relative) const {
        return shown_root + shown_separator + bytes_to_display(relative);
    }

    void problem(const std::string& relative, const std::string& why) {
        result.problems.push_back(shown(relative) + ": " + why);
    }

    // Returns the UTF-16 form of one component, or nothing after reporting.
    bool convert_component(const std::string& relative, const fs::path& component, std::u16string& out) {
        // The Windows naming rules are tested on UTF-16 units, so a component without such a form
        // is refused first and gets just that one report.
        auto wide = path_units(component);
        if (!wide) {
            problem(relative, path_units_problem);
            return false;
        }
        std::string why = windows_component_problem(*wide);
        if (!why.empty()) {
            problem(relative, why);
            return false;
        }
        out = *wide;
        return true;
    }

    // The folder is resolved only when a link asks: a walk without links
    // needs no final path, which Wine, unlike Windows, cannot give for a
    // folder past the classic limit.
    bool inside_root(const fs::path& target, std::error_code& ec) {
        if (root.empty()) root = resolved_path(app_dir, ec);
        if (ec) return false;
        // Compares whole components, not characters: with the root /a/app, the target /a/app2/x
        // differs at the last component of the root and counts as outside. A target shorter than
        // the root leaves root_end before the end and is outside too.
        auto [root_end, target_end] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
        return root_end == root.end();
    }

    // The name and the shown path come from the place in the tree, while source may be the target
    // of a link.
    void add_file(const std::string& relative, const std::u16string& name, const fs::path& source) {
        std::error_code ec;
        uint64_t size = size_of(source, ec);
        if (ec) {
            problem(relative, "cannot read its size: " + ec.message());
            return;
        }
        // Opened only as a test, so that an unreadable file is reported together with the other
        // problems.
        if (!open_file(source, "rb")) {
            problem(relative, std::string("cannot be opened for reading: ") + std::strerror(errno));
            return;
        }
        result.entries.push_back(entry{name, source, size, shown(relative)});
    }

    // Returns how many files were found at or below dir. A folder that
    // cannot be listed counts as one: its problem is reported, and neither it
    // nor a folder above it is empty for all the walk knows.
    size_t walk(const fs::path& dir, const std::string& relative, const std::u16string& prefix) {
        std::error_code ec;
        std::vector<fs::path> children = folder_children(dir, ec);
        if (ec) {
            problem(relative, "cannot list the folder: " + ec.message());
            return 1;
        }
        // The walk order fixes the order of the reports, never of the stream.
        std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
            return a.filename().native() < b.filename().native();
        });
        size_t files = 0;
        std::vector<std::string> empty_children;
        for (const auto& child : children) {
            std::string component = path_text(child.filename());
            std::string child_relative = relative.empty() ? component : relative + shown_separator + component;
            std::u16string wide;
            bool name_ok = convert_component(child_relative, child.filename(), wide);
            std::u16string name = prefix.empty() ? wide : prefix + u"\\" + wide;
            file_kind kind = kind_of(child, false, ec);
            if (ec) {
                problem(child_relative, "cannot be examined: " + ec.message());
                continue;
            }
            if (kind == file_kind::folder) {
                size_t below = walk(child, child_relative, name);
                if (below == 0) empty_children.push_back(child_relative);
                files += below;
                continue;
            }
            ++files;
            fs::path source = child;
            if (kind == file_kind::link) {
                fs::path target = resolved_path(child, ec);
                if (ec) {
                    problem(child_relative, "symbolic link whose target cannot be reached: " + ec.message());
                    continue;
                }
                bool inside = inside_root(target, ec);
                if (ec) {
                    problem(child_relative, "symbolic link whose folder cannot be resolved: " + ec.message());
                    continue;
                }
                if (!inside) {
                    problem(child_relative, "symbolic link to " + bytes_to_display(path_text(target)) +
                                                ", outside the folder");
                    continue;
                }
                if (kind_of(target, false, ec) != file_kind::file || ec) {
                    problem(child_relative, "symbolic link to something that is not a file "
                                            "(only links to files inside the folder are followed)");
                    continue;
                }
                source = target;
            } else if (kind != file_kind::file) {
                problem(child_relative, "not a regular file (a device, pipe or socket)");
                continue;
            }
            if (name_ok) add_file(child_relative, name, source);
        }
        // A folder with nothing to carry is reported once, at its top.
        if (files > 0 || relative.empty()) {
            for (const auto& empty : empty_children) {
                result.warnings.push_back(shown(empty) + ": empty folder, the payload cannot carry it");
            }
        }
        return files;
    }
};

// Finds names that Windows cannot keep apart. The map catches a file against a file, the set a
// file against a folder taken from another entry's path: Data and data\x.dll clash because both
// the file and the folder fold to DATA.
void check_collisions(walker& w) {
    std::map<std::u32string, const entry*> seen;
    std::set<std::u32string> folders;
    std::vector<const entry*> sorted;
    for (const auto& e : w.result.entries) sorted.push_back(&e);
    // Sorting pointers leaves the entries in place and makes the reports independent of the walk
    // order.
    std::sort(sorted.begin(), sorted.end(), [](const entry* a, const entry* b) { return a->name < b->name; });
    for (const entry* e : sorted) {
        std::u32string folded = fold_case(e->name);
        auto [it, fresh] = seen.emplace(folded, e);
        if (!fresh) {
            w.result.problems.push_back(e->shown + ": same name as " + it->second->shown +
                                        " when case is ignored, as Windows does");
        }
        // Adds each folder above the file: A\B\C.DLL gives A and then A\B.
        for (size_t cut = folded.find(U'\\'); cut != std::u32string::npos; cut = folded.find(U'\\', cut + 1)) {
            folders.insert(folded.substr(0, cut));
        }
    }
    // Needs a second pass, because a file can sort before the entry that brings in the folder, as
    // Data does before data\x.dll.
    for (const entry* e : sorted) {
        if (folders.count(fold_case(e->name))) {
            w.result.problems.push_back(e->shown + ": a file whose name is also a folder's when case is "
                                                   "ignored, so Windows cannot create both");
        }
    }
}

// A name gets a problem or a warning, never both, since the warning is only considered for a name
// that can be stored.
void check_lengths(walker& w) {
    for (const auto& e : w.result.entries) {
        std::string why = format_problem(e.name);
        if (!why.empty()) {
            w.result.problems.push_back(e.shown + ": " + why);
        } else if (exceeds_typical_path(e.name)) {
            w.result.warnings.push_back(e.shown + ": name of " + std::to_string(e.name.size()) +
                                        " UTF-16 units leaves little room for the temporary folder (at most " +
                                        std::to_string(entry_path_max_units) + " units in all)");
        }
    }
}

// Checks the main library and moves it to the front; reports it otherwise.
void place_main_library(walker& w, const std::string& main_name) {
    std::string shown_main = "--main " + bytes_to_display(main_name);
    auto wide = utf8_to_utf16(main_name);
    if (!wide) {
        w.result.problems.push_back(shown_main + ": name is not valid UTF-8");
        return;
    }
    std::u16string name = to_entry_name(*wide);
    std::string why = format_problem(name);
    if (!why.empty()) {
        w.result.problems.push_back(shown_main + ": " + why);
        return;
    }
    auto& entries = w.result.entries;
    auto found = std::find_if(entries.begin(), entries.end(), [&](const entry& e) { return e.name == name; });
    if (found == entries.end()) {
        std::string path = w.shown_root + shown_separator + bytes_to_display(main_name);
        std::replace(path.begin(), path.end(), shown_separator == '/' ? '\\' : '/', shown_separator);
        // The payload carries the name as given and the launcher loads it
        // by that name, so a case-only match is a hint, never a match: the
        // same folder and options must pack alike on every system.
        std::u32string folded = fold_case(name);
        auto near = std::find_if(entries.begin(), entries.end(),
                                 [&](const entry& e) { return fold_case(e.name) == folded; });
        std::string hint = near == entries.end() ? "" : "; did you mean " + utf16_to_display(near->name) + "?";
        w.result.problems.push_back(path + ": main library not found among the folder's files" + hint);
        return;
    }
    std::string image;
    if (!read_whole_file(found->source, image).empty()) {
        w.result.problems.push_back(found->shown + ": main library cannot be read");
        return;
    }
    why = main_library_problem(image);
    if (!why.empty()) {
        w.result.problems.push_back(found->shown + ": main library " + why);
        return;
    }
    std::rotate(entries.begin(), found, found + 1);
    w.result.main_found = true;
}

}  // namespace

// Two bytes for each unit of the name and for one unit more, then eight bytes: a.dll has 5 units
// and gives 2 * (5 + 1) + 8 = 20.
uint64_t entry_header_size(const std::u16string& name) {
    return 2 * (uint64_t(name.size()) + 1) + 8;
}

scan_result scan_app_folder(const fs::path& app_dir, const std::string& main_name) {
    walker w;
    w.shown_root = path_text(app_dir);
    // shown() adds its own separator, so those at the end are dropped. The size test keeps a bare
    // "/" from becoming empty.
    while (w.shown_root.size() > 1 && (w.shown_root.back() == '/' || w.shown_root.back() == '\\')) {
        w.shown_root.pop_back();
    }
    std::error_code ec;
    if (kind_of(app_dir, true, ec) != file_kind::folder || ec) {
        w.result.problems.push_back(bytes_to_display(path_text(app_dir)) + ": not a folder");
        return w.result;
    }
    w.app_dir = app_dir;
    w.walk(app_dir, "", u"");
    check_lengths(w);
    check_collisions(w);
    auto& entries = w.result.entries;
    std::sort(entries.begin(), entries.end(),
              [](const entry& a, const entry& b) { return entry_order_less(a.name, b.name); });
    place_main_library(w, main_name);
    // Starts with the end marker. One entry a.dll with 100 bytes of content makes 2 + 20 + 100 =
    // 122.
    w.result.stream_size = 2;
    for (const auto& e : entries) w.result.stream_size += entry_header_size(e.name) + e.size;
    return w.result;
}

}  // namespace vastel::pack
