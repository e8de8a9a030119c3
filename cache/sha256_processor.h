// SHA-256 on the processor's SHA extensions (SHA-NI), for the hosts that have
// them. Where they are missing, content_hash uses the system's BCrypt
// instead; nothing here may be called then.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One hash in progress; plain data, started with sha256_begin.
struct sha256_run {
    uint32_t state[8];
    unsigned char tail[64];   // the bytes of an unfinished block
    size_t tail_bytes;
    uint64_t total_bytes;
};

// true when the processor has the SHA extensions and the SSSE3 and SSE4.1
// instructions that go with them. Asks the processor at each call.
bool processor_has_sha256();

void sha256_begin(sha256_run& run);
void sha256_add(sha256_run& run, const unsigned char* data, size_t size);
// Writes the 32-byte digest; run is spent afterwards.
void sha256_end(sha256_run& run, unsigned char* digest);
