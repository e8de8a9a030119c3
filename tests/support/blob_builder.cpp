#include "tests/support/blob_builder.h"

#include <stdlib.h>

#include <zstd.h>

#include "format/payload_format.h"

using namespace vastel;

namespace {

// Appends the low bytes of value, lowest first; bytes is at most 8, as a larger shift would be
// undefined. 0x1234 in two bytes becomes 34 12.
void put_le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The five constants of XXH64. All arithmetic with them is unsigned and is meant to wrap at 64
// bits.
constexpr uint64_t prime1 = 11400714785074694791ULL;
constexpr uint64_t prime2 = 14029467366897019727ULL;
constexpr uint64_t prime3 = 1609587929392839161ULL;
constexpr uint64_t prime4 = 9650029242287828579ULL;
constexpr uint64_t prime5 = 2870177450012600261ULL;

// r must lie between 1 and 63, since 0 would shift right by the full 64 bits.
uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Goes from the last byte to the first so that the first ends up lowest: 01 02 gives 0x0201. The
// caller makes sure that many bytes remain.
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

// Input of 32 bytes or more runs through four lanes that are then merged; shorter input starts
// from prime5 instead. The tail is taken in steps of 8, 4 and 1. For 45 bytes that is one round of
// lanes, one 8-byte step, one 4-byte step and one single byte.
uint64_t xxh64(const std::string& data) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* end = p + data.size();
    uint64_t h;
    if (data.size() >= 32) {
        // Starting values of the lanes for seed 0. The subtraction wraps, giving the negative of
        // prime1 modulo 2^64.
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
    // Adds the whole length, not what is left of it, so inputs that differ only in length part
    // here.
    h += data.size();
    for (; end - p >= 8; p += 8) {
        h ^= xxh_round(0, read_le(p, 8));
        h = rotl(h, 27) * prime1 + prime4;
    }
    // At most 7 bytes are left, so a single 4-byte step is enough and no more than 3 go to the
    // loop below.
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

// Each 16-bit unit is written as it stands, so a character outside the basic plane goes out as its
// two surrogates, and an unpaired one is kept.
void append_units(std::string& stream, const std::wstring& text) {
    for (wchar_t unit : text) put_le(stream, static_cast<uint16_t>(unit), 2);
}

// The same two bytes as the zero after a name. An entry with an empty name therefore begins just
// like the end of the stream.
void append_end_marker(std::string& stream) {
    put_le(stream, 0, 2);
}

void append_entry(std::string& stream, const std::wstring& name, const std::string& content, uint64_t declared_size) {
    append_units(stream, name);
    append_end_marker(stream);
    put_le(stream, declared_size, entry_size_field_length);
    stream += content;
}

std::string entry_stream(const std::vector<test_entry>& entries, bool end_marker) {
    std::string out;
    for (const test_entry& e : entries) append_entry(out, e.name, e.content, e.content.size());
    if (end_marker) append_end_marker(out);
    return out;
}

// Writes magic, descriptor, window byte, optional dictionary ID, blocks and optional checksum, in
// the order the zstd format fixes. As no content size is stored, a decoder learns the end only
// from the last-block bit.
std::string raw_frame(const std::string& content, const raw_frame_options& options) {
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

    // Capping the shift at 30 keeps it valid where size_t has 32 bits. It changes no block size,
    // as the limit below is far smaller.
    const size_t window = options.window_log >= 30 ? size_t{1} << 30 : size_t{1} << options.window_log;
    // A block may hold no more than the window or 128 KiB, whichever is less. A log of 10 thus
    // cuts the content into pieces of 1024 bytes.
    const size_t block_max = window < 131072 ? window : 131072;
    size_t at = 0;
    // Runs at least once, so empty content still yields one empty last block, which a frame needs.
    // 300000 bytes at the default window give blocks of 131072, 131072 and 37856.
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
        // Flipping one bit makes sure the sum differs from the true one, whatever the content.
        if (options.checksum == checksum_kind::wrong) sum ^= 0x00010000;
        put_le(out, sum, 4);
    }
    return out;
}

std::string compressed_frame(const std::string& content, const compressed_frame_options& options) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0);
    // The bound is enough for any outcome of the compression, so a failure below is not for want
    // of space. The string is cut to the real size afterwards.
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    size_t n = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(n)) abort();
    frame.resize(n);
    return frame;
}

std::string launcher_blob(const std::string& frame, trailer_kind trailer) {
    std::string out(reinterpret_cast<const char*>(payload_magic), payload_magic_length);
    out += frame;
    if (trailer == trailer_kind::standard) {
        out.append(payload_trailer_padding, '\0');
        // The size is read before put_le appends anything, so the value stored is the offset of
        // its own first byte within the blob.
        put_le(out, out.size(), payload_trailer_value_size);
    } else if (trailer == trailer_kind::changed) {
        // A frame magic and all ones: bytes that would mislead any reader
        // that looked past the frame.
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
        // A linear congruential step that wraps at 32 bits. The top byte is used because the low
        // bits of such a sequence repeat after short periods. The same seed gives the same bytes,
        // and a shorter length gives a prefix of a longer one.
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}
