#include "pack/blob_reader.h"

#include "pack/little_endian.h"
#include "pack/names.h"
#include "pack/section_bytes.h"
#include "pack/pe_image.h"
#include "pack/utf.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vastel::pack {

namespace {

struct dctx_free {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// A whole blob at offset at of the file: the magic, a frame, the padding
// and a trailer that matches, within the length given.
bool blob_at(std::string_view file, size_t at, size_t length, blob_location& where) {
    // The offset is tested first so that the subtraction cannot wrap around.
    if (at > file.size() || length > file.size() - at) return false;
    if (length < payload_magic_length + payload_trailer_length) return false;
    if (std::memcmp(file.data() + at, payload_magic, payload_magic_length) != 0) return false;
    const char* frame = file.data() + at + payload_magic_length;
    // This finds the frame's end from its block headers without decompressing, so damage inside a
    // block only shows up in walk_blob.
    size_t frame_size = ZSTD_findFrameCompressedSize(frame, length - payload_magic_length);
    if (ZSTD_isError(frame_size)) return false;
    if (payload_magic_length + frame_size + payload_trailer_length != length) return false;
    if (read_little(file.data() + at + length - payload_trailer_value_size, payload_trailer_value_size) !=
        length - payload_trailer_value_size) return false;
    where = blob_location{at, length, frame_size};
    return true;
}

}  // namespace

// Once the file parses as an executable, only its payload section counts: a missing or malformed
// section gives false and the file is not tried again as a bare blob.
bool locate_blob(std::string_view file, blob_location& where) {
    pe_image image;
    if (read_pe_image(file, image).empty()) {
        // Through the section table: a signature after the last section
        // must not be mistaken for, or hide, the payload.
        const pe_section* section = find_section(image, payload_section_name_text);
        // A section of no raw bytes may name any offset at all.
        if (!section || section->raw_offset > file.size()) return false;
        // The raw size is rounded up for file alignment, and the virtual size can exceed what the
        // file stores, so the smaller one bounds the real bytes. With 0x400 raw and 0x3A4 virtual,
        // 0x3A4 bytes are searched.
        std::string_view bytes = file.substr(section->raw_offset, std::min(section->raw_size, section->virtual_size));
        size_t offset = 0, length = 0;
        if (!blob_in_payload_section(bytes, offset, length)) return false;
        return blob_at(file, section->raw_offset + offset, length, where);
    }
    if (file.size() < payload_trailer_value_size) return false;
    return blob_at(file, 0, file.size(), where);
}

namespace {

// Pulls decoded bytes out of the frame on request, the way the launcher does.
struct frame_reader {
    ZSTD_DCtx* dctx = nullptr;
    ZSTD_inBuffer in{nullptr, 0, 0};
    std::vector<char> buffer = std::vector<char>(ZSTD_DStreamOutSize());
    // Decoded bytes lie in the buffer from cursor up to available; when the two are equal, the
    // next read has to refill.
    size_t available = 0;
    size_t cursor = 0;
    bool frame_done = false;
    std::string fault;
    // Counts bytes handed out or skipped, not bytes decoded, so it gives the position in the entry
    // stream.
    uint64_t consumed = 0;

    // Refills the buffer; false at the end of the frame or on a fault.
    bool refill() {
        // Loops because a call may take input, such as a header, without producing output.
        while (!frame_done) {
            ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
            size_t rc = ZSTD_decompressStream(dctx, &out, &in);
            if (ZSTD_isError(rc)) {
                fault = std::string("the frame does not decode: ") + ZSTD_getErrorName(rc);
                return false;
            }
            // The last output can arrive together with the end of the frame. It is still returned
            // as true, and only the following call reports the end.
            if (rc == 0) frame_done = true;
            available = out.pos;
            cursor = 0;
            if (available > 0) return true;
            if (in.pos == in.size && !frame_done) {
                fault = "the frame is cut short";
                return false;
            }
        }
        return false;
    }
    // A null dst skips n bytes: they are decoded and counted but not copied.
    bool read(void* dst, size_t n) {
        char* p = static_cast<char*>(dst);
        while (n > 0) {
            if (cursor == available && !refill()) {
                // refill without a fault means the frame ended properly, so here the entries asked
                // for more than it holds.
                if (fault.empty()) fault = "the entry stream goes on past the end of the frame";
                return false;
            }
            size_t take = std::min(n, available - cursor);
            if (p) std::memcpy(p, buffer.data() + cursor, take);
            if (p) p += take;
            cursor += take;
            n -= take;
            consumed += take;
        }
        return true;
    }
};

}  // namespace

// Counts are added to what summary already holds, so pass a fresh one. An entry is reported before
// its content is decoded, so on_entry may have run for an entry whose content then proves damaged.
std::string walk_blob(std::string_view blob, const blob_location& where, bool verify,
                      const std::function<void(const listed_entry&)>& on_entry, walk_summary& summary) {
    std::unique_ptr<ZSTD_DCtx, dctx_free> dctx(ZSTD_createDCtx());
    if (!dctx) return "out of memory for the decoder";
    const char* frame = blob.data() + where.offset + payload_magic_length;
    ZSTD_frameHeader header;
    // Zero is the only success: a positive result means the frame is too short for its header, and
    // an error code is nonzero too.
    if (ZSTD_getFrameHeader(&header, frame, where.frame_size) != 0) return "the frame header is damaged";
    summary.checksummed = header.checksumFlag != 0;
    if (header.windowSize > (uint64_t(1) << payload_window_log_max)) {
        return "the frame's window of " + std::to_string(header.windowSize) +
               " bytes is larger than the launcher accepts";
    }
    frame_reader reader;
    reader.dctx = dctx.get();
    reader.in = ZSTD_inBuffer{frame, where.frame_size, 0};
    for (;;) {
        listed_entry e;
        char unit[2];
        for (;;) {
            if (!reader.read(unit, 2)) return reader.fault;
            char16_t value = static_cast<char16_t>(read_little(unit, 2));
            if (value == 0) break;
            e.name.push_back(value);
            // Tested after each unit, so a damaged stream cannot grow the name without bound.
            if (e.name.size() > entry_name_max_units) {
                return "entry " + std::to_string(summary.entries + 1) + " has a name longer than " +
                       std::to_string(entry_name_max_units) + " units";
            }
        }
        // An entry with an empty name is the end marker and has no size field.
        if (e.name.empty()) break;
        char size[entry_size_field_length];
        if (!reader.read(size, entry_size_field_length)) return reader.fault;
        e.size = read_little(size, entry_size_field_length);
        if (verify) {
            std::string why = format_problem(e.name);
            if (!why.empty()) return utf16_to_display(e.name) + ": " + why;
        }
        on_entry(e);
        ++summary.entries;
        summary.content_bytes += e.size;
        uint64_t remaining = e.size;
        while (remaining > 0) {
            // Capped at 1 GiB so that the step fits size_t on any platform; an entry of 2.5 GiB is
            // skipped in steps of 1, 1 and 0.5 GiB.
            size_t step = static_cast<size_t>(std::min<uint64_t>(remaining, uint64_t(1) << 30));
            if (!reader.read(nullptr, step)) return reader.fault;
            remaining -= step;
        }
    }
    summary.stream_bytes = reader.consumed;
    if (verify) {
        // Besides finding surplus bytes, refill drives the decoder to the frame's end, where zstd
        // compares the checksum. It returns false for a mismatch as well as for a proper end,
        // hence the look at fault afterwards.
        if (reader.cursor != reader.available || reader.refill()) {
            return "the frame holds bytes after the end marker";
        }
        if (!reader.fault.empty()) return reader.fault;
    }
    return "";
}

}  // namespace vastel::pack
