/*
 * Produces the bytes of each generated file from pseudo-random draws. A code model is built once
 * from a fixed seed, then make_content sets up a content_writer with a seed of its own for each
 * file and picks sections by extension. The section methods append to the writer's one output
 * string and share its generator, so the order of draws is part of the result: adding, dropping or
 * moving a draw changes the bytes after it. Most sections write whole items past their end and
 * then cut back to the exact size.
 */
#include "bench/payload_content.h"

#include "bench/payload_random.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// Running sums of 1/rank^exponent, divided by their total so that the last entry is 1. For n = 3
// and exponent 1 the weights 1, 0.5 and 0.333 give about 0.545, 0.818 and 1.
std::vector<double> zipf(size_t n, double exponent) {
    std::vector<double> cumulative;
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
        total += 1.0 / std::pow(double(i + 1), exponent);
        cumulative.push_back(total);
    }
    for (auto& c : cumulative) c /= total;
    return cumulative;
}

// Finds the first entry not below the draw, so an index comes up as often as its step in the table
// is wide: with 0.545, 0.818, 1 a draw of 0.6 gives index 1. The table must not be empty.
size_t pick(rng& r, const std::vector<double>& cumulative) {
    size_t i = size_t(std::lower_bound(cumulative.begin(), cumulative.end(), r.unit()) - cumulative.begin());
    // Keeps the index valid should the draw lie above the last entry.
    return std::min(i, cumulative.size() - 1);
}

}  // namespace

code_model make_code_model() {
    rng r(0xC0DEull);
    static const uint8_t leads[] = {0x48, 0x4C, 0x49, 0x4D, 0x0F, 0x66, 0x41, 0x44, 0x45, 0xF3, 0xF2};
    static const uint8_t ops[] = {0x89, 0x8B, 0x8D, 0x83, 0x85, 0x31, 0x33, 0x39, 0x3B, 0x01, 0x29, 0xC7,
                                  0xFF, 0x84, 0x10, 0x11, 0x28, 0x29, 0xB6, 0xB7, 0xAF, 0xE8, 0xE9, 0x74,
                                  0x75, 0xEB, 0x50, 0x53, 0x55, 0x56, 0x57, 0x5B, 0x5D, 0x5E, 0x5F, 0xC3};
    code_model model;
    for (int i = 0; i < 768; ++i) {
        instruction ins{};
        int n = r.range(1, 4);
        for (int j = 0; j < n; ++j) {
            uint64_t kind = r.below(10);
            // Three draws in ten take a lead byte, five an opcode from the table and two any byte
            // at all.
            ins.bytes[j] = kind < 3 ? leads[r.below(sizeof leads)] : kind < 8 ? ops[r.below(sizeof ops)] : uint8_t(r.next());
        }
        ins.length = uint8_t(n);
        uint64_t kind = r.below(10);
        // Four shapes in ten have no operand, three have one byte and three have four.
        ins.operand = kind < 4 ? 0 : kind < 7 ? 1 : 4;
        model.shapes.push_back(ins);
    }
    model.shape_cumulative = zipf(model.shapes.size(), 1.05);
    for (int i = 0; i < 1024; ++i) {
        std::string idiom;
        int n = r.range(2, 9);
        for (int k = 0; k < n; ++k) {
            const instruction& ins = model.shapes[pick(r, model.shape_cumulative)];
            idiom.append(reinterpret_cast<const char*>(ins.bytes), ins.length);
            // Operand bytes are fixed here as part of the idiom, so each reuse repeats them too
            // and gives a compressor a longer match. Three in four are below 64.
            for (int b = 0; b < ins.operand; ++b) idiom.push_back(char(r.below(4) ? r.below(64) : r.next()));
        }
        model.idioms.push_back(idiom);
    }
    model.idiom_cumulative = zipf(model.idioms.size(), 0.9);
    return model;
}

namespace {

struct content_writer {
    rng r;
    std::string out;
    // Held by reference: the model must outlive the writer.
    const code_model& model;
    std::vector<uint32_t> addresses;
    std::vector<std::string> identifiers;

    content_writer(uint64_t seed, const code_model& m) : r(seed), model(m) {
        // The mask keeps addresses below 4 MiB and on multiples of 16: 0x12345678 becomes
        // 0x00345670.
        for (int i = 0; i < 96; ++i) addresses.push_back(uint32_t(r.next()) & 0x003FFFF0u);
        for (int i = 0; i < 160; ++i) identifiers.push_back(identifier());
    }

    std::string identifier() {
        std::string s;
        int parts = r.range(1, 3);
        for (int i = 0; i < parts; ++i) {
            if (i) s += r.chance(0.5) ? "_" : "";
            std::string w = word(r, size_t(r.range(3, 9)));
            // Subtracting 32 makes an ASCII letter upper case; this relies on words starting with
            // a lower case letter.
            if (r.chance(0.4)) w[0] = char(w[0] - 32);
            s += w;
        }
        return s;
    }

    // Least significant byte first: 0x00345670 is written as 70 56 34 00.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
    }

    void code(size_t bytes) {
        // The share of idioms sets how well code compresses; 0.6 brings the
        // whole stream to about 3.85 times at level 19 with a 2^27 window.
        constexpr double idiom_share = 0.6;
        constexpr double pooled = 0.75;
        const size_t end = out.size() + bytes;
        while (out.size() < end) {
            // A function: up to a few hundred instructions, then padding to 16.
            int count = r.range(12, 180);
            for (int k = 0; k < count && out.size() < end; ++k) {
                if (r.chance(idiom_share)) {
                    // An idiom counts as one step of the function however many instructions it
                    // holds, and may run past end.
                    out += model.idioms[pick(r, model.idiom_cumulative)];
                    continue;
                }
                const instruction& ins = model.shapes[pick(r, model.shape_cumulative)];
                out.append(reinterpret_cast<const char*>(ins.bytes), ins.length);
                if (ins.operand == 1) {
                    // Six in ten one-byte operands are multiples of 8 from 0 to 56, the rest any
                    // byte.
                    out.push_back(char(r.chance(0.6) ? uint8_t(8 * r.below(8)) : uint8_t(r.next())));
                } else if (ins.operand == 4) {
                    // Three quarters of the four-byte operands repeat one of this file's 96
                    // addresses; the others are fresh values of at most 16 or 20 bits.
                    uint32_t v = r.chance(pooled) ? addresses[r.below(addresses.size())]
                                                  : uint32_t(r.next()) & (r.chance(0.5) ? 0xFFFFu : 0xFFFFFu);
                    u32(v);
                }
            }
            // A return instruction closes the function. The padding counts from the start of the
            // file's output, not from the start of this section.
            out.push_back(char(0xC3));
            while (out.size() % 16) out.push_back(char(0xCC));
        }
        // Cuts what the last idiom or padding wrote past end, so a section can stop in the middle
        // of an instruction.
        out.resize(end);
    }

    void strings(size_t bytes, bool wide) {
        const size_t end = out.size() + bytes;
        while (out.size() < end) {
            // The two arms give a string by value, so the reference holds a temporary that lives
            // until the end of this pass.
            const std::string& s = r.chance(0.7) ? identifiers[r.below(identifiers.size())] : identifier();
            for (char c : s) {
                out.push_back(c);
                // A zero after each ASCII character makes UTF-16 little endian: "ab" becomes 61 00
                // 62 00, then a two-byte terminator.
                if (wide) out.push_back('\0');
            }
            out.push_back('\0');
            if (wide) out.push_back('\0');
        }
        out.resize(end);
    }

    void pointers(size_t bytes) {
        const size_t end = out.size() + bytes;
        // Address 0x345670 gives the base 0x183456700. The entries then rise in small multiples of
        // 8, so their upper bytes hardly change from one to the next.
        uint64_t base = 0x180000000ull + (uint64_t(addresses[r.below(addresses.size())]) << 4);
        while (out.size() < end) {
            base += 8 * uint64_t(r.range(1, 40));
            for (int i = 0; i < 8; ++i) out.push_back(char(base >> (8 * i)));
        }
        out.resize(end);
    }

    void text(size_t bytes) {
        static const char* const words[] = {"the", "return", "self", "def", "import", "from", "if", "else",
                                            "for", "in", "None", "True", "False", "value", "name", "class",
                                            "with", "as", "raise", "not", "and", "or", "is", "data", "path"};
        const size_t end = out.size() + bytes;
        int indent = 0;
        while (out.size() < end) {
            out.append(size_t(indent * 4), ' ');
            int count = r.range(2, 9);
            for (int i = 0; i < count; ++i) {
                if (i) out.push_back(' ');
                // The literal 25 is the number of entries in words; change both together.
                out += r.chance(0.55) ? std::string(words[r.below(25)]) : identifiers[r.below(identifiers.size())];
                if (r.chance(0.15)) out += r.chance(0.5) ? "(" : "):";
            }
            out.push_back('\n');
            // Moves by at most one level per line and stays within 0 to 4, which is 16 spaces at
            // most.
            indent = std::clamp(indent + r.range(-1, 1), 0, 4);
        }
        out.resize(end);
    }

    void noise(size_t bytes) {
        const size_t end = out.size() + bytes;
        while (out.size() < end) {
            uint64_t v = r.next();
            for (int i = 0; i < 8; ++i) out.push_back(char(v >> (8 * i)));
        }
        out.resize(end);
    }

    void zeros(size_t bytes) { out.append(bytes, '\0'); }

    // A program file: code, read-only data, tables, a packed resource now
    // and then, as sections of a real library are laid out.
    void program(size_t bytes) {
        const size_t end = out.size() + bytes;
        while (out.size() < end) {
            size_t left = end - out.size();
            size_t piece = std::min(left, size_t(r.range(2'000, 60'000)));
            uint64_t kind = r.below(100);
            // The percentages are shares of draws, not of bytes: zeros stop at 4,096 and noise
            // takes half its piece. With one byte left noise appends nothing, and the loop draws
            // again.
            if (kind < 58) code(piece);
            else if (kind < 70) strings(piece, false);
            else if (kind < 75) strings(piece, true);
            else if (kind < 85) pointers(piece);
            else if (kind < 88) zeros(std::min(piece, size_t(4'096)));
            else noise(piece / 2);
        }
        out.resize(end);
    }
};

}  // namespace

std::string make_content(const code_model& model, size_t index, const std::string& ext, uint64_t size) {
    content_writer w(0x5EED0000ull + index, model);
    w.out.reserve(size_t(size));
    if (ext == ".png" || ext == ".ico") {
        // The explicit length gives the eight signature bytes. Noise of the full size follows, so
        // the final resize drops the excess.
        w.out.append("\x89PNG\r\n\x1a\n", 8);
        w.noise(size_t(size));
    } else if (ext == ".py" || ext == ".txt" || ext == ".json" || ext == ".xml") {
        w.text(size_t(size));
    } else if (ext == ".pyc" || ext == ".qm" || ext == ".dat") {
        // Pieces are at least 64 bytes, so even a quarter of one moves the loop forward; the last
        // may pass size.
        while (w.out.size() < size) {
            size_t piece = size_t(w.r.range(64, 2'048));
            uint64_t kind = w.r.below(10);
            if (kind < 4) w.strings(piece, ext == ".qm");
            else if (kind < 7) w.code(piece / 2);
            else if (kind < 9) w.pointers(piece / 4);
            else w.noise(piece / 4);
        }
    } else {
        w.program(size_t(size));
    }
    w.out.resize(size_t(size));
    // A member of a local object is not moved implicitly on return; without the move the whole
    // content would be copied.
    return std::move(w.out);
}

}  // namespace bench
