// How file bytes are made, so that each kind of file compresses like its
// real counterpart: machine code, string tables, pointer tables, source
// text, packed resources and noise, mixed per extension. The mix is tuned so
// that the whole stream compresses about 3.85 times at level 19 with a 2^27
// window. Content depends only on the file's index, extension and size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Machine code: a shared table of instruction shapes and of idioms (short
// runs of whole instructions such as prologues, epilogues and call
// sequences), both picked with a skewed distribution; operands come from
// small per-file pools, as the addresses of one program's globals and
// functions repeat through its code.
struct instruction {
    uint8_t bytes[6];
    uint8_t length;
    uint8_t operand;  // 0 none, 1 one byte, 4 four bytes
};

struct code_model {
    std::vector<instruction> shapes;
    std::vector<double> shape_cumulative;
    std::vector<std::string> idioms;
    std::vector<double> idiom_cumulative;
};

// The one model every file's code is drawn from, made from its own seed.
code_model make_code_model();

// The size bytes of the file at index (its place in the stream) with
// extension ext, e.g. ".dll".
std::string make_content(const code_model& model, size_t index, const std::string& ext, uint64_t size);

}  // namespace bench
