// SHA-256 of file contents, piece by piece: on the processor's SHA extensions
// where it has them (cache/sha256_processor.h), else through Windows' own
// BCrypt. bcrypt.dll is loaded from the system folder at its first use, so a
// launcher that never hashes with it never loads it. One run at a time per
// thread; the runs share nothing but BCrypt's algorithm handle.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cache/sha256_processor.h"

constexpr size_t sha256_size = 32;

enum content_hash_engine { hash_on_processor, hash_with_bcrypt };

struct content_hash_run {
    content_hash_engine engine;
    sha256_run processor;
    void* bcrypt_hash;
};

// The processor where it has the extensions, else BCrypt. The processor is
// asked once.
content_hash_engine preferred_content_hash_engine();

// Makes BCrypt's SHA-256 ready where engine needs it; false when it cannot
// be had. Call it before a run is begun on another thread.
bool content_hash_ready(content_hash_engine engine);

// A run is begun, given its bytes in order, and either ended, which writes
// the digest (sha256_size bytes), or abandoned. false from begin or add: the
// run is spent and must still be abandoned.
bool content_hash_begin(content_hash_run& run, content_hash_engine engine);
bool content_hash_add(content_hash_run& run, const unsigned char* data, size_t size);
bool content_hash_end(content_hash_run& run, unsigned char* digest);
void content_hash_abandon(content_hash_run& run);
