/*
 * Makes lower case pseudo-words of an exact length by joining random syllables, cutting the result
 * and drawing again when it is a reserved device name.
 */
#include "bench/payload_random.h"

namespace bench {

namespace {

// Entries must stay lower case, since the device name check compares case exactly. A repeated
// entry such as "io" is drawn more often.
const char* const syllables[] = {
    "ab", "ac", "ad", "al", "am", "an", "ap", "ar", "as", "at", "ba", "be", "bi", "bo", "ca", "ce", "ci", "co",
    "cu", "da", "de", "di", "do", "du", "el", "em", "en", "er", "es", "ex", "fa", "fe", "fi", "fo", "ga", "ge",
    "gi", "go", "ha", "he", "hi", "ho", "ic", "id", "il", "im", "in", "io", "ir", "is", "it", "ka", "ke", "la",
    "le", "li", "lo", "lu", "ma", "me", "mi", "mo", "mu", "na", "ne", "ni", "no", "nu", "ob", "od", "ol", "om",
    "on", "op", "or", "os", "ot", "pa", "pe", "pi", "po", "pu", "qu", "ra", "re", "ri", "ro", "ru", "sa", "se",
    "si", "so", "su", "ta", "te", "ti", "to", "tu", "ul", "um", "un", "up", "ur", "us", "ut", "va", "ve", "vi",
    "vo", "wa", "we", "xa", "xe", "ya", "yo", "za", "ze", "zo", "str", "con", "pro", "tion", "ment", "ing",
    "able", "core", "util", "data", "type", "list", "map", "set", "get", "io", "net", "ui", "gfx", "sql",
};
constexpr int syllable_count = sizeof syllables / sizeof syllables[0];

// Windows opens a device, not a file, for these names whatever follows them.
bool is_device_name(const std::string& w) {
    static const char* const devices[] = {"con", "prn", "aux", "nul"};
    for (const char* d : devices)
        if (w == d) return true;
    // Also matches com0 to com9 and lpt0 to lpt9.
    return w.size() == 4 && (w.compare(0, 3, "com") == 0 || w.compare(0, 3, "lpt") == 0) && w[3] >= '0' && w[3] <= '9';
}

}  // namespace

// Length 0 gives an empty string without a draw.
std::string word(rng& r, size_t length) {
    std::string out;
    do {
        out.clear();
        while (out.size() < length) out += syllables[r.below(syllable_count)];
        // The cut can itself form a device name: "co" and "ne" at length 3 become "con", so the
        // check comes after it.
        out.resize(length);
    } while (is_device_name(out));
    return out;
}

}  // namespace bench
