// The two forms of `vastel-pack info`: lines for people, and JSON for
// scripts, whose keys README.md lists and which change only by adding keys.
#pragma once

#include "pack/info.h"

#include <string>

namespace vastel::pack {

// shown_name is the file as the user named it, in host bytes.
std::string info_text(const std::string& shown_name, const payload_fields& fields);
std::string info_json(const std::string& shown_name, const payload_fields& fields);

}  // namespace vastel::pack
