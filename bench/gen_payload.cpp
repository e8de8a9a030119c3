// Writes the benchmark's application folder: 977 files shaped like the
// reference payload (names, folders, sizes, how well the content compresses),
// the main library first. Everything comes from one fixed seed, so every
// machine builds byte-identical files and the same compressed frame.
//
//   gen_payload --dll PATH --out DIR
//
// PATH is the compiled main library; it becomes the first entry, padded with
// code-like bytes after its last section up to the reference size (the loader
// never maps a PE overlay). DIR is emptied first. The shape is checked before
// anything is written; a miss is a bug here and ends with exit code 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The reference payload's shape.
constexpr int file_count = 977;
constexpr uint64_t content_total = 89'422'114;
constexpr uint64_t main_size = 45'581'312;
constexpr int directory_count = 48;
constexpr int names_per_depth[5] = {34, 52, 316, 547, 28};  // by backslash count
constexpr int name_min = 8;
constexpr int name_max = 57;
constexpr uint64_t name_units_total = 22'202;  // gives a stream of 89,476,290 bytes
constexpr int large_count = 71;                 // files above 32 KiB, main library included
constexpr uint64_t small_limit = 32'768;
constexpr int odd_name_offsets = 489;
constexpr const char* main_name = "vastelapp.dll";

// Directories per depth; they sum to directory_count.
constexpr int folders_per_depth[4] = {5, 13, 24, 6};

struct rng {
    uint64_t s[4];
    explicit rng(uint64_t seed) {
        for (auto& word : s) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t next() {
        uint64_t result = rotl(s[1] * 5, 7) * 9;
        uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    int range(int lo, int hi) { return lo + int(below(uint64_t(hi - lo + 1))); }
    double unit() { return double(next() >> 11) / double(1ull << 53); }
    bool chance(double p) { return unit() < p; }
};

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
    return w.size() == 4 && (w.compare(0, 3, "com") == 0 || w.compare(0, 3, "lpt") == 0) && w[3] >= '0' && w[3] <= '9';
}

std::string word(rng& r, size_t length) {
    std::string out;
    do {
        out.clear();
        while (out.size() < length) out += syllables[r.below(syllable_count)];
        out.resize(length);
    } while (is_device_name(out));
    return out;
}

// ---------------------------------------------------------------- names

struct planned_file {
    std::string folder;  // "" or "a\b", no trailing backslash
    std::string ext;
    int depth;
    std::string name;  // full entry name
};

struct folder {
    std::string path;
    int depth;  // number of components
};

std::vector<folder> plan_folders(rng& r) {
    static const char* const top[] = {"lib", "plugins", "share", "resources", "data"};
    std::vector<folder> folders;
    std::set<std::string> used;
    std::vector<std::vector<int>> by_depth(5);
    for (int i = 0; i < folders_per_depth[0]; ++i) {
        folders.push_back({top[i], 1});
        used.insert(top[i]);
        by_depth[1].push_back(int(folders.size()) - 1);
    }
    for (int depth = 2; depth <= 4; ++depth) {
        const auto& parents = by_depth[depth - 1];
        for (int i = 0; i < folders_per_depth[depth - 1]; ++i) {
            // Spread the first children over all parents so that every
            // deeper level has room, then pick parents at random.
            int parent = i < int(parents.size()) && depth < 4 ? parents[i] : parents[r.below(parents.size())];
            std::string path;
            do {
                path = folders[parent].path + "\\" + word(r, size_t(r.range(3, depth == 4 ? 5 : 8)));
            } while (!used.insert(path).second);
            folders.push_back({path, depth});
            by_depth[depth].push_back(int(folders.size()) - 1);
        }
    }
    return folders;
}

// Big files are libraries and data; pictures and sources stay small.
const char* pick_ext(rng& r, int depth, uint64_t size) {
    static const char* const top[] = {".dll", ".dll", ".dll", ".pyd", ".dat", ".txt", ".json", ".exe"};
    static const char* const big[] = {".dll", ".dll", ".pyd", ".pyd", ".so", ".dat", ".dll", ".exe"};
    static const char* const deep[] = {".pyc", ".pyc", ".pyc", ".pyc", ".py", ".pyd", ".dll", ".png",
                                       ".txt", ".json", ".qm", ".dat", ".xml", ".ico", ".pyc", ".so"};
    if (size > small_limit) return big[r.below(8)];
    if (depth == 0) return top[r.below(8)];
    return deep[r.below(16)];
}

bool plan_names(rng& r, const std::vector<uint64_t>& sizes, std::vector<planned_file>& files) {
    std::vector<folder> folders = plan_folders(r);
    // Every folder holds files of its own depth, so each one shows up in
    // the names; the rest of each depth's files go to random folders.
    std::vector<std::vector<int>> by_depth(5);
    for (size_t i = 0; i < folders.size(); ++i) by_depth[folders[i].depth].push_back(int(i));
    std::vector<std::vector<planned_file>> groups(folders.size() + 1);  // last: top level
    for (int depth = 0; depth <= 4; ++depth) {
        for (int i = 0; i < names_per_depth[depth]; ++i) {
            planned_file f;
            f.depth = depth;
            if (depth == 0) {
                groups.back().push_back(f);
                continue;
            }
            const auto& pool = by_depth[depth];
            int index = i < int(pool.size()) ? pool[i] : pool[r.below(pool.size())];
            f.folder = folders[index].path;
            groups[index].push_back(f);
        }
    }
    // Files of a folder stay together; the top level comes first.
    files.clear();
    for (auto& f : groups.back()) files.push_back(f);
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        for (auto& f : groups[i]) files.push_back(f);
    for (size_t i = 0; i < files.size(); ++i) files[i].ext = pick_ext(r, files[i].depth, sizes[i]);

    // Target lengths, then small corrections until the total is exact.
    std::vector<int> length(files.size());
    auto floor_of = [&](size_t i) {
        int prefix = files[i].folder.empty() ? 0 : int(files[i].folder.size()) + 1;
        return std::max(name_min, prefix + int(files[i].ext.size()) + 3);
    };
    for (size_t i = 0; i < files.size(); ++i) {
        int prefix = files[i].folder.empty() ? 0 : int(files[i].folder.size()) + 1;
        int stem = r.range(4, 14);
        length[i] = std::clamp(prefix + stem + int(files[i].ext.size()), floor_of(i), name_max);
    }
    length[0] = int(std::strlen(main_name));
    files[0].ext = ".dll";
    // One name at each end of the range.
    size_t shortest = 1, longest = files.size() - 1;
    length[shortest] = name_min;
    files[shortest].ext = ".dll";
    length[longest] = name_max;
    if (floor_of(shortest) > name_min || floor_of(longest) > name_max) return false;
    uint64_t sum = 0;
    for (int l : length) sum += uint64_t(l);
    while (sum != name_units_total) {
        size_t i = 2 + r.below(files.size() - 3);
        if (sum < name_units_total && length[i] < name_max) {
            ++length[i];
            ++sum;
        } else if (sum > name_units_total && length[i] > floor_of(i)) {
            --length[i];
            --sum;
        }
    }

    std::set<std::string> used;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string prefix = files[i].folder.empty() ? "" : files[i].folder + "\\";
        size_t stem = size_t(length[i]) - prefix.size() - files[i].ext.size();
        for (;;) {
            std::string name = i == 0 ? main_name : prefix + word(r, stem) + files[i].ext;
            // Names are compared as the file system does, ignoring case;
            // words are lower case already.
            if (used.insert(name).second) {
                files[i].name = name;
                break;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- sizes

bool plan_sizes(rng& r, std::vector<uint64_t>& sizes) {
    const size_t n = file_count;
    sizes.assign(n, 0);
    sizes[0] = main_size;
    // Large files at random places after the main library.
    std::vector<size_t> order;
    for (size_t i = 1; i < n; ++i) order.push_back(i);
    for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[r.below(i + 1)]);
    std::vector<bool> large(n, false);
    large[0] = true;
    for (int i = 0; i < large_count - 1; ++i) large[order[size_t(i)]] = true;

    auto log_uniform = [&](double lo, double hi) {
        return uint64_t(lo * std::exp(std::log(hi / lo) * r.unit()));
    };
    uint64_t small_sum = 0;
    for (size_t i = 1; i < n; ++i)
        if (!large[i]) {
            sizes[i] = std::clamp<uint64_t>(log_uniform(120, double(small_limit) * 1.15), 1, small_limit);
            small_sum += sizes[i];
        }
    std::vector<double> weight(n, 0);
    double weight_sum = 0;
    for (size_t i = 1; i < n; ++i)
        if (large[i]) {
            weight[i] = double(log_uniform(40'000, 4'000'000));
            weight_sum += weight[i];
        }
    const uint64_t large_budget = content_total - main_size - small_sum;
    for (size_t i = 1; i < n; ++i)
        if (large[i]) sizes[i] = std::max<uint64_t>(small_limit + 1, uint64_t(double(large_budget) * weight[i] / weight_sum));

    // Size parities decide which names start at an odd offset: name k starts
    // at an odd offset when the sizes before it add up to an odd number.
    std::vector<bool> odd(n + 1, false);
    {
        std::vector<size_t> pick;
        for (size_t k = 2; k < n; ++k) pick.push_back(k);  // name 1 follows the even main library
        for (size_t i = pick.size() - 1; i > 0; --i) std::swap(pick[i], pick[r.below(i + 1)]);
        for (int i = 0; i < odd_name_offsets; ++i) odd[pick[size_t(i)]] = true;
    }
    for (size_t k = 0; k + 1 < n; ++k) {
        bool want_odd_size = odd[k] != odd[k + 1];
        if (bool(sizes[k] & 1) == want_odd_size) continue;
        if (k == 0) return false;  // the main library's size is fixed and even
        if (large[k] || sizes[k] < small_limit) ++sizes[k];
        else --sizes[k];
    }
    // The largest file after the main library takes up what is left in an
    // even step, the last entry the odd byte, so every planned parity holds.
    uint64_t sum = 0;
    for (auto s : sizes) sum += s;
    int64_t rest = int64_t(content_total) - int64_t(sum);
    size_t biggest = 1;
    for (size_t i = 1; i < n; ++i)
        if (large[i] && sizes[i] > sizes[biggest]) biggest = i;
    int64_t even = rest & ~int64_t(1);
    if (rest < 0) even = -((-rest + 1) & ~int64_t(1));
    sizes[biggest] = uint64_t(int64_t(sizes[biggest]) + even);
    rest -= even;
    size_t last = n - 1;
    sizes[last] = uint64_t(int64_t(sizes[last]) + rest);
    if (sizes[last] == 0 || (!large[last] && sizes[last] > small_limit)) return false;
    return true;
}

// ---------------------------------------------------------------- content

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

size_t pick(rng& r, const std::vector<double>& cumulative) {
    size_t i = size_t(std::lower_bound(cumulative.begin(), cumulative.end(), r.unit()) - cumulative.begin());
    return std::min(i, cumulative.size() - 1);
}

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
            ins.bytes[j] = kind < 3 ? leads[r.below(sizeof leads)] : kind < 8 ? ops[r.below(sizeof ops)] : uint8_t(r.next());
        }
        ins.length = uint8_t(n);
        uint64_t kind = r.below(10);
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
            for (int b = 0; b < ins.operand; ++b) idiom.push_back(char(r.below(4) ? r.below(64) : r.next()));
        }
        model.idioms.push_back(idiom);
    }
    model.idiom_cumulative = zipf(model.idioms.size(), 0.9);
    return model;
}

struct content_writer {
    rng r;
    std::string out;
    const code_model& model;
    std::vector<uint32_t> addresses;
    std::vector<std::string> identifiers;

    content_writer(uint64_t seed, const code_model& m) : r(seed), model(m) {
        for (int i = 0; i < 96; ++i) addresses.push_back(uint32_t(r.next()) & 0x003FFFF0u);
        for (int i = 0; i < 160; ++i) identifiers.push_back(identifier());
    }

    std::string identifier() {
        std::string s;
        int parts = r.range(1, 3);
        for (int i = 0; i < parts; ++i) {
            if (i) s += r.chance(0.5) ? "_" : "";
            std::string w = word(r, size_t(r.range(3, 9)));
            if (r.chance(0.4)) w[0] = char(w[0] - 32);
            s += w;
        }
        return s;
    }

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
                    out += model.idioms[pick(r, model.idiom_cumulative)];
                    continue;
                }
                const instruction& ins = model.shapes[pick(r, model.shape_cumulative)];
                out.append(reinterpret_cast<const char*>(ins.bytes), ins.length);
                if (ins.operand == 1) {
                    out.push_back(char(r.chance(0.6) ? uint8_t(8 * r.below(8)) : uint8_t(r.next())));
                } else if (ins.operand == 4) {
                    uint32_t v = r.chance(pooled) ? addresses[r.below(addresses.size())]
                                                  : uint32_t(r.next()) & (r.chance(0.5) ? 0xFFFFu : 0xFFFFFu);
                    u32(v);
                }
            }
            out.push_back(char(0xC3));
            while (out.size() % 16) out.push_back(char(0xCC));
        }
        out.resize(end);
    }

    void strings(size_t bytes, bool wide) {
        const size_t end = out.size() + bytes;
        while (out.size() < end) {
            const std::string& s = r.chance(0.7) ? identifiers[r.below(identifiers.size())] : identifier();
            for (char c : s) {
                out.push_back(c);
                if (wide) out.push_back('\0');
            }
            out.push_back('\0');
            if (wide) out.push_back('\0');
        }
        out.resize(end);
    }

    void pointers(size_t bytes) {
        const size_t end = out.size() + bytes;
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
                out += r.chance(0.55) ? std::string(words[r.below(25)]) : identifiers[r.below(identifiers.size())];
                if (r.chance(0.15)) out += r.chance(0.5) ? "(" : "):";
            }
            out.push_back('\n');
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

std::string make_content(const code_model& model, size_t index, const std::string& ext, uint64_t size) {
    content_writer w(0x5EED0000ull + index, model);
    w.out.reserve(size_t(size));
    if (ext == ".png" || ext == ".ico") {
        w.out.append("\x89PNG\r\n\x1a\n", 8);
        w.noise(size_t(size));
    } else if (ext == ".py" || ext == ".txt" || ext == ".json" || ext == ".xml") {
        w.text(size_t(size));
    } else if (ext == ".pyc" || ext == ".qm" || ext == ".dat") {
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
    return std::move(w.out);
}

bool check_shape(const std::vector<planned_file>& files, const std::vector<uint64_t>& sizes, std::string& why) {
    int depth_count[5] = {};
    std::set<std::string> folders;
    std::set<std::string> names;
    uint64_t total = 0, units = 0, offset = 0;
    int large = 0, odd = 0;
    size_t lo = 1000, hi = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i].name;
        int slashes = int(std::count(name.begin(), name.end(), '\\'));
        if (slashes > 4) return why = "too deep: " + name, false;
        ++depth_count[slashes];
        for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
            folders.insert(name.substr(0, at));
        if (!names.insert(name).second) return why = "repeated name " + name, false;
        lo = std::min(lo, name.size());
        hi = std::max(hi, name.size());
        units += name.size();
        if (sizes[i] == 0) return why = "empty file", false;
        if (sizes[i] > small_limit) ++large;
        if (offset & 1) ++odd;
        offset += 2 * name.size() + 10 + sizes[i];
        total += sizes[i];
    }
    for (int d = 0; d < 5; ++d)
        if (depth_count[d] != names_per_depth[d]) return why = "backslash counts differ", false;
    if (files.size() != size_t(file_count)) return why = "file count", false;
    if (int(folders.size()) != directory_count) return why = "folder count " + std::to_string(folders.size()), false;
    if (lo != size_t(name_min) || hi != size_t(name_max)) return why = "name length range", false;
    if (units != name_units_total) return why = "name units", false;
    if (total != content_total) return why = "content total " + std::to_string(total), false;
    if (large != large_count) return why = "large files " + std::to_string(large), false;
    if (odd != odd_name_offsets) return why = "odd offsets " + std::to_string(odd), false;
    if (sizes[0] != main_size || files[0].depth != 0) return why = "main library", false;
    for (size_t i = 1; i < sizes.size(); ++i)
        if (sizes[i] >= sizes[0]) return why = "main library not the largest", false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dll_path, out_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--dll") dll_path = argv[i + 1];
        else if (flag == "--out") out_dir = argv[i + 1];
    }
    if (dll_path.empty() || out_dir.empty()) {
        std::fprintf(stderr, "usage: gen_payload --dll PATH --out DIR\n");
        return 2;
    }
    std::ifstream dll_in(dll_path, std::ios::binary);
    std::string dll((std::istreambuf_iterator<char>(dll_in)), std::istreambuf_iterator<char>());
    if (dll.size() < 2 || dll.compare(0, 2, "MZ") != 0 || dll.size() > main_size) {
        std::fprintf(stderr, "gen_payload: %s is not a library that fits\n", dll_path.c_str());
        return 2;
    }

    rng r(20261220);
    std::vector<planned_file> files;
    std::vector<uint64_t> sizes;
    std::string why;
    if (!plan_sizes(r, sizes) || !plan_names(r, sizes, files) || !check_shape(files, sizes, why)) {
        std::fprintf(stderr, "gen_payload: the plan misses the reference shape: %s\n", why.c_str());
        return 1;
    }

    const code_model model = make_code_model();
    fs::remove_all(out_dir);
    for (size_t i = 0; i < files.size(); ++i) {
        std::string content;
        if (i == 0) {
            content = dll;
            content += make_content(model, i, ".dll", main_size - dll.size());
        } else {
            content = make_content(model, i, files[i].ext, sizes[i]);
        }
        std::string rel = files[i].name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        fs::path path = fs::path(out_dir) / rel;
        fs::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary);
        file.write(content.data(), std::streamsize(content.size()));
        if (!file) {
            std::fprintf(stderr, "gen_payload: cannot write %s\n", path.c_str());
            return 2;
        }
    }
    std::printf("%s %s\n", main_name, out_dir.c_str());
    return 0;
}
