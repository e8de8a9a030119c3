# Writes a C++ source that holds one file's bytes as a std::string_view
# returned by a function: cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=... -P
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time.
#include <string_view>

namespace vastel::pack {

static const char ${FUNCTION}_bytes[] = {
    ${bytes}
};

std::string_view ${FUNCTION}() { return std::string_view(${FUNCTION}_bytes, ${byte_count}); }

}  // namespace vastel::pack
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
