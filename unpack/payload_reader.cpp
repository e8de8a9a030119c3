#include "unpack/payload_reader.h"

#include <stdlib.h>
#include <string.h>

#include <zstd.h>

#include "console/fatal.h"
#include "files/image_file.h"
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

// The frame (and the trailer after it) where the image holds it.
const unsigned char* mapped_frame;
uint64_t frame_length;

// Reading from the file: payload_input is input_chunk, which holds the
// frame's bytes from chunk_frame_start on. zstd keeps no pointer into its
// input between calls (it copies what it must hold), so the input may move
// from the chunk to the mapping at any call.
HANDLE payload_file = INVALID_HANDLE_VALUE;
unsigned char* input_chunk;
uint64_t frame_file_offset;
uint64_t chunk_frame_start;

// x64 Windows pages are 4 KiB.
constexpr uintptr_t page_size = 4096;

// The mapped input before this page boundary has left the working set.
uintptr_t released_to;

// Whole pages only: the page that holds the blob's first bytes may hold
// bytes of the section before it, and the one the decoder is in is still
// being read. With step 0 every consumed whole page goes. Input from the
// file never touched the mapping.
void release_consumed_input(uint64_t step) {
    if (payload_file != INVALID_HANDLE_VALUE) return;
    uintptr_t consumed = reinterpret_cast<uintptr_t>(payload_input.src) + payload_input.pos;
    uintptr_t end = consumed & ~(page_size - 1);
    if (end <= released_to || end - released_to < step) return;
    // On pages that are not locked, which these never are, the call fails
    // with ERROR_NOT_LOCKED after taking them out of the working set: the
    // result says nothing.
    virtual_unlock_call(reinterpret_cast<LPVOID>(released_to), end - released_to);
    released_to = end;
}

void close_payload_file() {
    if (payload_file != INVALID_HANDLE_VALUE) CloseHandle(payload_file);
    payload_file = INVALID_HANDLE_VALUE;
}

// The decoder's input from the frame's byte at on, where the image holds it.
void read_mapping_from(uint64_t at) {
    close_payload_file();
    payload_input.src = mapped_frame + at;
    payload_input.size = frame_length - at;
    payload_input.pos = 0;
    released_to = (reinterpret_cast<uintptr_t>(payload_input.src) + page_size - 1) & ~(page_size - 1);
}

// Refills a used-up chunk with the frame's next bytes.
void feed_input() {
    if (payload_file == INVALID_HANDLE_VALUE || payload_input.pos < payload_input.size) return;
    uint64_t at = chunk_frame_start + payload_input.size;
    if (at >= frame_length) return;
    uint64_t want = frame_length - at < payload_input_chunk_size ? frame_length - at : payload_input_chunk_size;
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(frame_file_offset + at);
    position.OffsetHigh = static_cast<DWORD>((frame_file_offset + at) >> 32);
    DWORD got = 0;
    // The mapping holds the same bytes: a failed read costs memory, not the
    // start.
    if (!read_file_call(payload_file, input_chunk, static_cast<DWORD>(want), &got, &position) || got != want) {
        read_mapping_from(at);
        return;
    }
    chunk_frame_start = at;
    payload_input.src = input_chunk;
    payload_input.size = want;
    payload_input.pos = 0;
}

}  // namespace

virtual_unlock_function virtual_unlock_call = VirtualUnlock;
read_file_function read_file_call = ReadFile;

void open_payload() {
    uint64_t length = 0;
    const unsigned char* blob = payload_blob(&length);
    open_payload_from(blob, length);
}

void open_whole_payload() {
    uint64_t length = 0;
    const unsigned char* blob = payload_blob(&length);
    uint64_t offset = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (blob != nullptr && image_file_offset_in(own_image(), blob, length, &offset)) file = open_own_image_file(blob);
    if (file == INVALID_HANDLE_VALUE) {
        open_payload_from(blob, length);
    } else {
        open_payload_from_file(blob, length, file, offset);
    }
}

void open_payload_from(const unsigned char* blob, uint64_t length) {
    // A blob too short for the magic would make the input size below wrap
    // around and send the decoder past the end of the blob.
    if (length < payload_magic_length || memcmp(blob, payload_magic, payload_magic_length) != 0) fatal_missing_header();

    decode_buffer = static_cast<unsigned char*>(malloc(decode_buffer_size));
    if (decode_buffer == nullptr) fatal_out_of_memory();
    payload_decoder = ZSTD_createDCtx();
    if (payload_decoder == nullptr) fatal_out_of_memory();

    mapped_frame = blob + payload_magic_length;
    frame_length = length - payload_magic_length;
    read_mapping_from(0);
    payload_output.dst = decode_buffer;
    payload_output.size = 0;
    payload_output.pos = 0;
}

void open_payload_from_file(const unsigned char* blob, uint64_t length, HANDLE file, uint64_t file_offset) {
    open_payload_from(blob, length);
    input_chunk = static_cast<unsigned char*>(malloc(payload_input_chunk_size));
    if (input_chunk == nullptr) fatal_out_of_memory();
    payload_file = file;
    frame_file_offset = file_offset + payload_magic_length;
    chunk_frame_start = 0;
    payload_input.src = input_chunk;
    payload_input.size = 0;
    payload_input.pos = 0;
}

bool payload_read_from_file() { return payload_file != INVALID_HANDLE_VALUE; }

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
        feed_input();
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
    close_payload_file();
    // The release result says nothing the launcher could act on.
    ZSTD_freeDCtx(payload_decoder);
    free(decode_buffer);
    free(input_chunk);
    payload_decoder = nullptr;
    decode_buffer = nullptr;
    input_chunk = nullptr;
    payload_output.dst = nullptr;
    payload_output.size = 0;
    payload_output.pos = 0;
}

}  // namespace vastel
