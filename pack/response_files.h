// Response files, as MSVC and gcc take them: an argument "@FILE" stands for
// the arguments that FILE holds, one per line. Lines end in "\n" or "\r\n",
// a line is taken whole (spaces and quotes included, so no quoting is
// needed), empty lines are skipped and a leading UTF-8 byte order mark is
// dropped. The file's own lines are never expanded again: "@x" in a
// response file is the argument "@x".
#pragma once

#include <string>
#include <vector>

namespace vastel::pack {

// Replaces each "@FILE" of arguments, the first (the program) left out,
// with FILE's lines. Returns "" or why a file cannot be used, naming it (a
// missing one included: an "@" argument is never taken as it stands).
std::string expand_response_files(std::vector<std::string>& arguments);

}  // namespace vastel::pack
