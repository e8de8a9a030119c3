#include "unpack/payload_reader.h"

#include <stdlib.h>
#include <string.h>

#include <zstd.h>

#include "console/fatal.h"
#include "format/payload_format.h"
#include "resources/build_settings.h"

namespace vastel {

namespace {

ZSTD_DCtx* payload_decoder;
unsigned char* decode_buffer;

// The decoder advances payload_input.pos alone. Between decoder calls
// payload_output.size is the count of valid bytes in decode_buffer and
// payload_output.pos the read cursor; during a call they are the room offered
// and the count written, as zstd defines them.
ZSTD_inBuffer payload_input;
ZSTD_outBuffer payload_output;

// x64 Windows pages are 4 KiB.
constexpr uintptr_t page_size = 4096;

// The input before this page boundary has left the working set.
uintptr_t released_to;

// Whole pages only: the page that holds the blob's first bytes may hold
// bytes of the section before it, and the one the decoder is in is still
// being read. With step 0 every consumed whole page goes.
void release_consumed_input(uint64_t step) {
    uintptr_t consumed = reinterpret_cast<uintptr_t>(payload_input.src) + payload_input.pos;
    uintptr_t end = consumed & ~(page_size - 1);
    if (end <= released_to || end - released_to < step) return;
    // On pages that are not locked, which these never are, the call fails
    // with ERROR_NOT_LOCKED after taking them out of the working set: the
    // result says nothing.
    virtual_unlock_call(reinterpret_cast<LPVOID>(released_to), end - released_to);
    released_to = end;
}

}  // namespace

virtual_unlock_function virtual_unlock_call = VirtualUnlock;

void open_payload() {
    uint64_t length = 0;
    const unsigned char* blob = payload_blob(&length);
    open_payload_from(blob, length);
}

void open_payload_from(const unsigned char* blob, uint64_t length) {
    // A blob too short for the magic would make the input size below wrap
    // around and send the decoder past the end of the blob.
    if (length < payload_magic_length || memcmp(blob, payload_magic, payload_magic_length) != 0) fatal_missing_header();

    decode_buffer = static_cast<unsigned char*>(malloc(decode_buffer_size));
    if (decode_buffer == nullptr) fatal_out_of_memory();
    payload_decoder = ZSTD_createDCtx();
    if (payload_decoder == nullptr) fatal_out_of_memory();

    payload_input.src = blob + payload_magic_length;
    payload_input.size = length - payload_magic_length;
    payload_input.pos = 0;
    released_to = (reinterpret_cast<uintptr_t>(blob) + page_size - 1) & ~(page_size - 1);
    payload_output.dst = decode_buffer;
    payload_output.size = 0;
    payload_output.pos = 0;
}

void read_payload(void* dst, uint64_t n) {
    if (n == 0) return;
    unsigned char* out = static_cast<unsigned char*>(dst);
    // With the input used up, a decoder that filled the whole buffer may
    // still hold output of its own; one that did not has nothing left.
    bool buffer_filled = false;
    while (n > 0) {
        uint64_t available = payload_output.size - payload_output.pos;
        if (available > 0) {
            uint64_t k = n < available ? n : available;
            memcpy(out, decode_buffer + payload_output.pos, k);
            payload_output.pos += k;
            out += k;
            n -= k;
            continue;
        }
        if (payload_input.pos < payload_input.size || buffer_filled) {
            payload_output.pos = 0;
            payload_output.size = decode_buffer_size;
            // Only the error test is taken from the result: its size hint
            // and the end of the frame are of no interest to the entry loop.
            size_t result = ZSTD_decompressStream(payload_decoder, &payload_output, &payload_input);
            buffer_filled = payload_output.pos == decode_buffer_size;
            if (ZSTD_isError(result)) fatal_decode_error();
            release_consumed_input(payload_release_step);
            payload_output.size = payload_output.pos;
            payload_output.pos = 0;
            continue;
        }
        fatal_decode_error();
    }
}

void close_payload() {
    if (payload_decoder != nullptr) release_consumed_input(0);
    // The release result says nothing the launcher could act on.
    ZSTD_freeDCtx(payload_decoder);
    free(decode_buffer);
    payload_decoder = nullptr;
    decode_buffer = nullptr;
    payload_output.dst = nullptr;
    payload_output.size = 0;
    payload_output.pos = 0;
}

}  // namespace vastel
