// The payload reader: the embedded blob's entry stream as a byte stream.
//
// The blob is a three-byte magic "ZUB", one zstd frame holding the entry
// stream, and a trailer that is never read. The frame is decoded by zstd's
// streaming decoder (default parameters: content checksums verified, windows
// up to 2^27 bytes) into one heap buffer of decode_buffer_size bytes, from
// which requests are served by copying. One instance per process, main thread
// only; the stream is read once, from its start. Every failure ends the
// process with its fatal report (exit code 2); nothing returns an error.
//
// The frame is read where the loader mapped it, and every page of it read
// would stay in the process's working set to the end, the whole frame's
// size on top of what the unpack needs. Input the decoder has consumed is
// never read again, so each payload_release_step bytes of it, and what is
// consumed when the reader closes, are taken out of the working set in
// whole pages (VirtualUnlock on pages that are not locked does that).
#pragma once

#include <stdint.h>
#include <windows.h>

namespace vastel {

constexpr uint64_t decode_buffer_size = 131072;
constexpr uint64_t payload_release_step = uint64_t(2) << 20;

// Checks the blob's magic, allocates the decode buffer and the decoder, and
// sets the decoder's input over the blob after the magic.
// Fails with "Error, couldn't find attached data header." (bad magic, checked
// before anything is allocated) or "Error, couldn't allocate memory.".
void open_payload();

// Copies exactly the next n bytes of the entry stream into dst (n bytes owned
// by the caller), or ends the process with "Error, couldn't decode attached
// data." when the decoder reports an error or the input ends first. n = 0
// returns at once without touching the decoder. Allocates nothing.
void read_payload(void* dst, uint64_t n);

// Takes the consumed input out of the working set, then frees the decoder
// and the decode buffer. The reader is closed afterwards.
void close_payload();

// ---- for tests -------------------------------------------------------------
// Nothing outside payload_reader.cpp uses what follows; tests use it to read
// blobs of their own.

// open_payload over any blob of length bytes (magic and trailer included);
// the blob must stay in place while the reader is open. open_payload() calls
// it with the blob of the launcher's payload section (null and 0 when there
// is none). A length below 3 holds no magic.
void open_payload_from(const unsigned char* blob, uint64_t length);

// Consumed input leaves the working set through this pointer, which starts
// out as the system's VirtualUnlock; a test may point it at a recording
// replacement. It is handed whole pages inside the blob, in order, each
// range starting where the last one ended.
using virtual_unlock_function = BOOL(WINAPI*)(LPVOID, SIZE_T);
extern virtual_unlock_function virtual_unlock_call;

}  // namespace vastel
