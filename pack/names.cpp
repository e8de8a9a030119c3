#include "pack/names.h"

#include "format/entry_names.h"
#include "pack/utf.h"

#include <cstdio>

namespace vastel::pack {

std::u16string to_entry_name(std::u16string_view path) {
    std::u16string name(path);
    for (char16_t& unit : name) {
        if (unit == u'/') unit = u'\\';
    }
    return name;
}

std::string format_problem(std::u16string_view name) {
    if (name.empty()) return "empty name";
    if (name.size() > entry_name_max_units) {
        return "name of " + std::to_string(name.size()) + " UTF-16 units, more than the " +
               std::to_string(entry_name_max_units) + " the launcher can read";
    }
    if (name.size() >= 2 && name[1] == u':' &&
        ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'))) {
        return "name begins with a drive";
    }
    if (name.front() == u'\\') return "name begins with a backslash";
    if (name.back() == u'\\') return "name ends with a backslash";
    size_t start = 0;
    // The bound includes name.size(), yet no empty tail is examined, because a trailing backslash
    // was refused above. For "a\b" start goes 0, 2, 4, and 4 exceeds the size of 3.
    while (start <= name.size()) {
        size_t end = name.find(u'\\', start);
        if (end == std::u16string_view::npos) end = name.size();
        std::u16string_view component = name.substr(start, end - start);
        if (component.empty()) return "name has an empty component";
        if (component == u"." || component == u"..") return "name has a \".\" or \"..\" component";
        start = end + 1;
    }
    for (char16_t unit : name) {
        if (unit == 0) return "name contains a zero unit";
    }
    return "";
}

std::string windows_component_problem(std::u16string_view component) {
    if (component.empty()) return "empty name";
    for (char16_t unit : component) {
        if (unit < 0x20) {
            char text[64];
            std::snprintf(text, sizeof text, "name contains the control character U+%04X", unsigned(unit));
            return text;
        }
        if (std::u16string_view(u"<>:\"|?*\\/").find(unit) != std::u16string_view::npos) {
            std::string shown(1, static_cast<char>(unit));
            return "name contains '" + shown + "', which Windows does not allow";
        }
    }
    if (component.back() == u'.') return "name ends with a dot, which Windows drops";
    if (component.back() == u' ') return "name ends with a space, which Windows drops";
    if (names_a_device(component.data(), component.data() + component.size())) return "name is a reserved Windows device name";
    if (has_short_name_form(component.data(), component.data() + component.size())) {
        return "name has the form of a Windows short name (like PROGRA~1), which may open another file or folder "
               "beside it";
    }
    return "";
}

bool exceeds_typical_path(std::u16string_view name) {
    // The 1 is the joining backslash. With 195 and 3900, a name of 3704 units just fits and one of
    // 3705 is reported.
    return typical_target_dir_units + 1 + name.size() > entry_path_warn_units;
}

bool entry_order_less(std::u16string_view a, std::u16string_view b) {
    for (;;) {
        size_t a_end = a.find(u'\\');
        size_t b_end = b.find(u'\\');
        bool a_is_file = a_end == std::u16string_view::npos;
        bool b_is_file = b_end == std::u16string_view::npos;
        if (a_is_file != b_is_file) return a_is_file;
        std::u16string_view a_head = a.substr(0, a_end);
        std::u16string_view b_head = b.substr(0, b_end);
        // Whole components are compared, not raw strings: "a\z" comes before "a-b\c", although '-'
        // sorts below the backslash. Equal folder heads are stripped and the loop goes on, while
        // two files end it here. Identical names give false, as a sort's strict ordering requires.
        if (a_head != b_head || a_is_file) return a_head < b_head;
        a.remove_prefix(a_end + 1);
        b.remove_prefix(b_end + 1);
    }
}

}  // namespace vastel::pack
