// The payload reader: the embedded blob's entry stream as a byte stream,
// decoded by zstd's streaming decoder into a 128 KiB buffer. One instance per
// process; main thread only. Every failure ends the process with its report.
#pragma once

#include <stdint.h>

constexpr uint64_t decode_buffer_size = 131072;

// Checks the blob's magic, allocates the decode buffer and the decoder, and
// sets the decoder's input over the blob after the magic.
void open_payload();

// The same over any blob; open_payload() calls it with the embedded one.
void open_payload_from(const unsigned char* blob, uint64_t length);

// Copies exactly the next n bytes of the entry stream into dst, or ends the
// process with the decode message. n = 0 returns at once.
void read_payload(void* dst, uint64_t n);

// Frees the decoder and the decode buffer.
void close_payload();
