// SHA-256 of a file's content through Windows' own BCrypt. bcrypt.dll is
// loaded from the system folder at the first call, so a launcher that never
// hashes (the per-run mode, the default verification) never loads it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

constexpr size_t sha256_size = 32;
constexpr DWORD hash_chunk_size = 1 << 20;

// Reads file (open for reading, at its start) to its end in hash_chunk_size
// pieces and writes the SHA-256 of what it read to digest (sha256_size bytes)
// and the byte count to *size. false: bcrypt.dll or its SHA-256 cannot be had,
// or a read failed. Main thread only: the chunk buffer is process-wide.
bool hash_file_content(HANDLE file, unsigned char* digest, uint64_t* size);
