// The rules an entry name must keep, both those of the payload format (what
// the launcher can carry) and those of Windows (what it can create), and the
// fixed order of entries in the stream.
#pragma once

#include "format/payload_format.h"

#include <string>
#include <string_view>

namespace vastel::pack {

// The longest name the launcher's name buffer takes, without its zero unit.
constexpr size_t entry_name_max_units = entry_name_capacity - 1;

// The longest target_dir, backslash and name that the launcher joins.
constexpr size_t entry_path_max_units = entry_path_capacity - 1;

// A generous per-run directory below a typical %TEMP%
// ("C:\Users\<long user name>\AppData\Local\Temp\onefile_<pid>_<us>_<random>").
constexpr size_t typical_target_dir_units = 195;

// Above this many units in total, a name is reported as a risk.
constexpr size_t entry_path_warn_units = 3900;

// Turns a path given with '/' or '\' separators into an entry name.
std::u16string to_entry_name(std::u16string_view path);

// Why the format cannot carry this name (empty, leading or trailing '\',
// a drive, an empty, "." or ".." component, too long), or "" if it can.
std::string format_problem(std::u16string_view name);

// Why Windows cannot create a file or folder of this one component
// (reserved device name, forbidden character, control character, trailing
// dot or space) or can only create as some other file's short name, or ""
// if it can.
std::string windows_component_problem(std::u16string_view component);

// True if the name, below a typical per-run directory, is longer than the
// launcher's paths comfortably allow.
bool exceeds_typical_path(std::u16string_view name);

// The stream order after the main library: a folder's own files first, in
// order of their UTF-16 code units, then its subfolders in the same order,
// each with all of its contents. Files of one folder stay together.
bool entry_order_less(std::u16string_view a, std::u16string_view b);

}  // namespace vastel::pack
