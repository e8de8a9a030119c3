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
// Where the frame is read from decides what an unpack costs in memory: every
// page of the mapped image that is read stays in the process's working set
// to the end, the whole frame's size on top of what the unpack needs. A
// reader opened for the whole stream therefore reads the frame from the
// executable's file, once that file is proven to be the mapped one
// (files/image_file.h), through one input buffer of payload_input_chunk_size
// bytes; the frame's pages are then never touched. Where the file cannot be
// had (or a read of it fails, from that point on) the frame is read where
// the loader mapped it, and each payload_release_step bytes the decoder has
// consumed, and what is consumed when the reader closes, are taken out of
// the working set in whole pages (VirtualUnlock on pages that are not locked
// does that on Windows).
#pragma once

#include <stdint.h>
#include <windows.h>

namespace vastel {

constexpr uint64_t decode_buffer_size = 131072;
constexpr uint64_t payload_input_chunk_size = 524288;
constexpr uint64_t payload_release_step = uint64_t(2) << 20;

// Checks the blob's magic, allocates the decode buffer and the decoder, and
// sets the decoder's input over the blob after the magic, as mapped: for a
// reader that needs the stream's first bytes only.
// Fails with "Error, couldn't find attached data header." (bad magic, checked
// before anything is allocated) or "Error, couldn't allocate memory.".
void open_payload();

// open_payload for a reader that goes through the whole stream: the frame is
// read from the executable's file when it is proven to be the image's, and
// from the mapping otherwise. The same failures.
void open_whole_payload();

// Copies exactly the next n bytes of the entry stream into dst (n bytes owned
// by the caller), or ends the process with "Error, couldn't decode attached
// data." when the decoder reports an error or the input ends first. n = 0
// returns at once without touching the decoder. Allocates nothing.
void read_payload(void* dst, uint64_t n);

// Takes the consumed input out of the working set, then frees the decoder,
// the buffers and the file. The reader is closed afterwards.
void close_payload();

// ---- for tests -------------------------------------------------------------
// Nothing outside payload_reader.cpp uses what follows; tests use it to read
// blobs of their own.

// open_payload over any blob of length bytes (magic and trailer included);
// the blob must stay in place while the reader is open. open_payload() calls
// it with the blob of the launcher's payload section (null and 0 when there
// is none). A length below 3 holds no magic.
void open_payload_from(const unsigned char* blob, uint64_t length);

// open_payload_from, but the frame is read from file (which the reader then
// owns and closes), where the blob's bytes stand from file_offset on; from
// the point a read fails or comes short, from the blob.
void open_payload_from_file(const unsigned char* blob, uint64_t length, HANDLE file, uint64_t file_offset);

// Whether the open reader takes its input from a file.
bool payload_read_from_file();

// Consumed input leaves the working set through this pointer, which starts
// out as the system's VirtualUnlock; a test may point it at a recording
// replacement. It is handed whole pages inside the blob, in order, each
// range starting where the last one ended.
using virtual_unlock_function = BOOL(WINAPI*)(LPVOID, SIZE_T);
extern virtual_unlock_function virtual_unlock_call;

// Every read of the file goes through this pointer, which starts out as the
// system's ReadFile.
using read_file_function = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern read_file_function read_file_call;

}  // namespace vastel
