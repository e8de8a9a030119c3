#include "blob_builder.h"

namespace {

void put_le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

constexpr uint64_t prime1 = 11400714785074694791ULL;
constexpr uint64_t prime2 = 14029467366897019727ULL;
constexpr uint64_t prime3 = 1609587929392839161ULL;
constexpr uint64_t prime4 = 9650029242287828579ULL;
constexpr uint64_t prime5 = 2870177450012600261ULL;

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t read_le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

uint64_t xxh_round(uint64_t acc, uint64_t input) {
    acc += input * prime2;
    return rotl(acc, 31) * prime1;
}

uint64_t xxh_merge(uint64_t acc, uint64_t value) {
    acc ^= xxh_round(0, value);
    return acc * prime1 + prime4;
}

}  // namespace

uint64_t xxh64(const std::string& data) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* end = p + data.size();
    uint64_t h;
    if (data.size() >= 32) {
        uint64_t v1 = prime1 + prime2, v2 = prime2, v3 = 0, v4 = 0 - prime1;
        for (; end - p >= 32; p += 32) {
            v1 = xxh_round(v1, read_le(p, 8));
            v2 = xxh_round(v2, read_le(p + 8, 8));
            v3 = xxh_round(v3, read_le(p + 16, 8));
            v4 = xxh_round(v4, read_le(p + 24, 8));
        }
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = xxh_merge(h, v1);
        h = xxh_merge(h, v2);
        h = xxh_merge(h, v3);
        h = xxh_merge(h, v4);
    } else {
        h = prime5;
    }
    h += data.size();
    for (; end - p >= 8; p += 8) {
        h ^= xxh_round(0, read_le(p, 8));
        h = rotl(h, 27) * prime1 + prime4;
    }
    if (end - p >= 4) {
        h ^= read_le(p, 4) * prime1;
        h = rotl(h, 23) * prime2 + prime3;
        p += 4;
    }
    for (; p < end; ++p) {
        h ^= *p * prime5;
        h = rotl(h, 11) * prime1;
    }
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    h ^= h >> 32;
    return h;
}

std::string entry_stream(const std::vector<test_entry>& entries, bool end_marker) {
    std::string out;
    for (const test_entry& e : entries) {
        for (wchar_t unit : e.name) put_le(out, static_cast<uint16_t>(unit), 2);
        put_le(out, 0, 2);
        put_le(out, e.content.size(), 8);
        out += e.content;
    }
    if (end_marker) put_le(out, 0, 2);
    return out;
}

std::string raw_frame(const std::string& content, const frame_options& options) {
    std::string out;
    put_le(out, 0xFD2FB528, 4);
    // Frame header descriptor: no content size, not single segment; bit 2
    // announces the checksum, bits 0-1 the size of a dictionary ID.
    int descriptor = options.checksum == checksum_kind::none ? 0x00 : 0x04;
    if (options.dictionary_id != 0) descriptor |= 0x01;
    out.push_back(static_cast<char>(descriptor));
    // Window descriptor: exponent (window_log - 10) and mantissa 0.
    out.push_back(static_cast<char>((options.window_log - 10) << 3));
    if (options.dictionary_id != 0) out.push_back(static_cast<char>(options.dictionary_id));

    const size_t window = options.window_log >= 30 ? size_t{1} << 30 : size_t{1} << options.window_log;
    const size_t block_max = window < 131072 ? window : 131072;
    size_t at = 0;
    do {
        size_t size = content.size() - at < block_max ? content.size() - at : block_max;
        bool last = at + size == content.size();
        // Block header: last-block bit, block type 0 (raw), 21-bit size.
        put_le(out, (last ? 1u : 0u) | (static_cast<uint32_t>(size) << 3), 3);
        out.append(content, at, size);
        at += size;
    } while (at < content.size());

    if (options.checksum != checksum_kind::none) {
        uint32_t sum = static_cast<uint32_t>(xxh64(content));
        if (options.checksum == checksum_kind::wrong) sum ^= 0x00010000;
        put_le(out, sum, 4);
    }
    return out;
}

std::string launcher_blob(const std::string& frame, trailer_kind trailer) {
    std::string out = "ZUB" + frame;
    if (trailer == trailer_kind::standard) {
        out.append(3, '\0');
        put_le(out, out.size(), 8);
    } else if (trailer == trailer_kind::changed) {
        out += "\x28\xb5\x2f\xfd\xff\xff\xff\xff\xff\xff\xff";
    }
    return out;
}

std::string blob_of(const std::vector<test_entry>& entries) {
    return launcher_blob(raw_frame(entry_stream(entries)));
}

std::string pattern_bytes(size_t length, uint32_t seed) {
    std::string out(length, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}
