/*
 * Computes SHA-256 over a byte stream by feeding 64-byte blocks to the processor's SHA
 * instructions. A run goes through sha256_begin, any number of sha256_add calls and one
 * sha256_end. Whole blocks are compressed straight from the caller's buffer, while a remainder
 * waits in run.tail for the next add or the final padding. Between calls tail_bytes stays below
 * 64, which both sha256_add and sha256_end rely on.
 */
#include "cache/sha256_processor.h"

#include <cpuid.h>
#include <immintrin.h>
#include <string.h>

#include "format/sha256_constants.h"

namespace {

using sha256_constants::round_constants;

// The extensions keep the eight working words in two registers, A B E F and
// C D G H from the high dword down, rather than in A..H order.
__attribute__((target("sha,ssse3,sse4.1"))) void compress_blocks(uint32_t* state, const unsigned char* data,
                                                                  size_t blocks) {
    // Message words are big-endian, so each dword's bytes are reversed: 61 62 63 80 in memory
    // becomes 0x61626380.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i block_abef = abef;
        const __m128i block_cdgh = cdgh;
        // The last four groups of message words; group g sits at g & 3.
        __m128i words[4];
        for (int i = 0; i < 4; ++i) {
            words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
        }
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // Groups 0 to 3 are the block's own words; each later group overwrites the oldest one,
            // so group 4, W[16..19], replaces W[0..3] in slot 0.
            if (g >= 4) {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                __m128i next = _mm_sha256msg1_epu32(words[g & 3], words[(g + 1) & 3]);
                // For group 4 this takes W[9..12] from slots 2 and 3. It must be added before
                // sha256msg2, which needs the finished W[16] and W[17] to derive W[18] and W[19].
                next = _mm_add_epi32(next, _mm_alignr_epi8(words[(g + 3) & 3], words[(g + 2) & 3], 4));
                words[g & 3] = _mm_sha256msg2_epu32(next, words[(g + 3) & 3]);
            }
            __m128i schedule = _mm_add_epi32(
                words[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * g)));
            // Each instruction does two rounds; what was A B E F becomes C D G H.
            __m128i rounds = _mm_sha256rnds2_epu32(cdgh, abef, schedule);
            cdgh = abef;
            abef = rounds;
            // The instruction reads only the low two dwords of its last operand, so the upper two
            // are moved down.
            rounds = _mm_sha256rnds2_epu32(cdgh, abef, _mm_shuffle_epi32(schedule, 0x0E));
            cdgh = abef;
            abef = rounds;
        }
        abef = _mm_add_epi32(abef, block_abef);
        cdgh = _mm_add_epi32(cdgh, block_cdgh);
    }

    __m128i abef_low = _mm_shuffle_epi32(abef, 0x1B);
    __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abef_low, ghcd, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(ghcd, abef_low, 8));
}

}  // namespace

bool processor_has_sha256() {
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // Both bits are kept now because the leaf 7 query overwrites ecx.
    bool ssse3 = (ecx & bit_SSSE3) != 0;
    bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

void sha256_begin(sha256_run& run) {
    memcpy(run.state, sha256_constants::initial_state, sizeof run.state);
    run.tail_bytes = 0;
    run.total_bytes = 0;
}

void sha256_add(sha256_run& run, const unsigned char* data, size_t size) {
    run.total_bytes += size;
    // An unfinished block is filled first to keep the bytes in order: with 60 waiting and 200
    // added, 4 complete it, 192 are compressed directly and 4 wait.
    if (run.tail_bytes > 0) {
        size_t take = sizeof run.tail - run.tail_bytes;
        if (take > size) take = size;
        memcpy(run.tail + run.tail_bytes, data, take);
        run.tail_bytes += take;
        data += take;
        size -= take;
        if (run.tail_bytes < sizeof run.tail) return;
        compress_blocks(run.state, run.tail, 1);
        run.tail_bytes = 0;
    }
    compress_blocks(run.state, data, size / 64);
    data += size / 64 * 64;
    size %= 64;
    memcpy(run.tail, data, size);
    run.tail_bytes = size;
}

void sha256_end(sha256_run& run, unsigned char* digest) {
    uint64_t bits = run.total_bytes * 8;
    run.tail[run.tail_bytes++] = 0x80;
    // The length needs the last 8 bytes: a tail of 55 still fits with its 0x80, one of 56 spills
    // into an extra block.
    if (run.tail_bytes > 56) {
        memset(run.tail + run.tail_bytes, 0, sizeof run.tail - run.tail_bytes);
        compress_blocks(run.state, run.tail, 1);
        run.tail_bytes = 0;
    }
    memset(run.tail + run.tail_bytes, 0, 56 - run.tail_bytes);
    for (int i = 0; i < 8; ++i) run.tail[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    compress_blocks(run.state, run.tail, 1);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(run.state[i] >> (24 - 8 * j));
    }
}
