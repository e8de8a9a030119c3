// SHA-256 of a file's content: on the processor's SHA extensions where it has
// them (payload/sha256_processor.h), else through Windows' own BCrypt.
// bcrypt.dll is loaded from the system folder at its first use, so a launcher
// that never hashes (the per-run mode, the default verification) never loads
// it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

constexpr size_t sha256_size = 32;
constexpr DWORD hash_chunk_size = 1 << 20;

// Reads file (open for reading, at its start) to its end in hash_chunk_size
// pieces and writes the SHA-256 of what it read to digest (sha256_size bytes)
// and the byte count to *size. false: a read failed, or the processor lacks
// the extensions and bcrypt.dll or its SHA-256 cannot be had. Main thread
// only: the chunk buffer is process-wide.
bool hash_file_content(HANDLE file, unsigned char* digest, uint64_t* size);

// ---- for tests ----
// The two ways hash_file_content may take, each on its own; the first only
// where processor_has_sha256().
bool hash_file_content_on_processor(HANDLE file, unsigned char* digest, uint64_t* size);
bool hash_file_content_with_bcrypt(HANDLE file, unsigned char* digest, uint64_t* size);
