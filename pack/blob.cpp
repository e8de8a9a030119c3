#include "pack/blob.h"

#include "pack/entry_stream.h"
#include "pack/little_endian.h"
#include "pack/names.h"
#include "pack/utf.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace vastel::pack {

namespace {

// With long-distance matching, zstd sizes a job's overlap from its default
// job (64 MiB at level 19) and raises any smaller job to that overlap, so
// overlap log 9 gives 16 MiB of overlap and 16 MiB is the smallest job that
// keeps it. On a payload of about 100 MiB that is enough jobs for every core,
// within 0.2% of the size of one long-range job per 64 MiB; a smaller overlap
// (log 8) costs over 1%.
constexpr size_t job_size = size_t(16) << 20;
constexpr int overlap_log = 9;

struct cctx_free {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct dctx_free {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

std::string zstd_error(const char* what, size_t code) {
    return std::string(what) + ": " + ZSTD_getErrorName(code);
}

}  // namespace

std::string write_blob(const scan_result& scan, const compression_settings& settings, std::FILE* out,
                       progress_meter& progress) {
    std::unique_ptr<ZSTD_CCtx, cctx_free> cctx(ZSTD_createCCtx());
    if (!cctx) return "out of memory for the compressor";
    unsigned workers = settings.threads ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
    // zstd's output depends on whether it runs multi-threaded at all, never
    // on the number of workers, so at least one worker keeps the blob the
    // same on every machine.
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, settings.level},
        {ZSTD_c_windowLog, settings.window_log},
        {ZSTD_c_enableLongDistanceMatching, 1},
        {ZSTD_c_checksumFlag, settings.checksum ? 1 : 0},
        {ZSTD_c_contentSizeFlag, 1},
        {ZSTD_c_nbWorkers, static_cast<int>(workers)},
        {ZSTD_c_jobSize, static_cast<int>(job_size)},
        {ZSTD_c_overlapLog, overlap_log},
    };
    for (const auto& [parameter, value] : parameters) {
        size_t rc = ZSTD_CCtx_setParameter(cctx.get(), parameter, value);
        if (ZSTD_isError(rc)) return zstd_error("compressor setting refused", rc);
    }
    size_t rc = ZSTD_CCtx_setPledgedSrcSize(cctx.get(), scan.stream_size);
    if (ZSTD_isError(rc)) return zstd_error("compressor setting refused", rc);

    std::vector<char> output(ZSTD_CStreamOutSize() * 16);
    uint64_t frame_size = 0;
    std::string write_failure;
    auto emit = [&](const void* data, size_t size) {
        if (size > 0 && std::fwrite(data, 1, size, out) != size) {
            write_failure = std::string("cannot write the output: ") + std::strerror(errno);
            return false;
        }
        return true;
    };
    auto drive = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) -> std::string {
        for (;;) {
            ZSTD_outBuffer ob{output.data(), output.size(), 0};
            size_t left = ZSTD_compressStream2(cctx.get(), &ob, &in, mode);
            if (ZSTD_isError(left)) return zstd_error("compression failed", left);
            if (!emit(output.data(), ob.pos)) return write_failure;
            frame_size += ob.pos;
            progress.update(ZSTD_getFrameProgression(cctx.get()).consumed);
            bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done) return "";
        }
    };

    if (!emit(payload_magic, payload_magic_length)) return write_failure;
    std::string failure;
    std::string stream_failure = produce_entry_stream(scan.entries, [&](const char* data, size_t size) {
        ZSTD_inBuffer in{data, size, 0};
        failure = drive(in, ZSTD_e_continue);
        return failure.empty();
    });
    if (!failure.empty()) return failure;
    if (!stream_failure.empty()) return stream_failure;
    ZSTD_inBuffer none{nullptr, 0, 0};
    failure = drive(none, ZSTD_e_end);
    if (!failure.empty()) return failure;
    progress.finish();

    std::string tail(payload_trailer_padding, '\0');
    uint64_t length = payload_magic_length + frame_size + payload_trailer_length;
    append_little(tail, length - payload_trailer_value_size, payload_trailer_value_size);
    if (!emit(tail.data(), tail.size())) return write_failure;
    return "";
}

std::string write_stream(const scan_result& scan, std::FILE* out) {
    std::string write_failure;
    std::string failure = produce_entry_stream(scan.entries, [&](const char* data, size_t size) {
        if (std::fwrite(data, 1, size, out) != size) {
            write_failure = std::string("cannot write the output: ") + std::strerror(errno);
            return false;
        }
        return true;
    });
    return write_failure.empty() ? failure : write_failure;
}

bool locate_blob(std::string_view file, blob_location& where) {
    std::string marker(reinterpret_cast<const char*>(payload_magic), payload_magic_length);
    marker.append(reinterpret_cast<const char*>(frame_magic), sizeof frame_magic);
    for (size_t at = file.find(marker); at != std::string_view::npos; at = file.find(marker, at + 1)) {
        const char* frame = file.data() + at + payload_magic_length;
        size_t available = file.size() - at - payload_magic_length;
        size_t frame_size = ZSTD_findFrameCompressedSize(frame, available);
        if (ZSTD_isError(frame_size)) continue;
        if (available - frame_size < payload_trailer_length) continue;
        size_t length = payload_magic_length + frame_size + payload_trailer_length;
        size_t value_at = length - payload_trailer_value_size;
        if (read_little(file.data() + at + value_at, payload_trailer_value_size) != value_at) continue;
        where = blob_location{at, length, frame_size};
        return true;
    }
    return false;
}

namespace {

// Pulls decoded bytes out of the frame on request, the way the launcher does.
struct frame_reader {
    ZSTD_DCtx* dctx = nullptr;
    ZSTD_inBuffer in{nullptr, 0, 0};
    std::vector<char> buffer = std::vector<char>(ZSTD_DStreamOutSize());
    size_t available = 0;
    size_t cursor = 0;
    bool frame_done = false;
    std::string fault;
    uint64_t consumed = 0;

    // Refills the buffer; false at the end of the frame or on a fault.
    bool refill() {
        while (!frame_done) {
            ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
            size_t rc = ZSTD_decompressStream(dctx, &out, &in);
            if (ZSTD_isError(rc)) {
                fault = std::string("the frame does not decode: ") + ZSTD_getErrorName(rc);
                return false;
            }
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
    bool read(void* dst, size_t n) {
        char* p = static_cast<char*>(dst);
        while (n > 0) {
            if (cursor == available && !refill()) {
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

std::string walk_blob(std::string_view blob, const blob_location& where, bool verify,
                      const std::function<void(const listed_entry&)>& on_entry, walk_summary& summary) {
    std::unique_ptr<ZSTD_DCtx, dctx_free> dctx(ZSTD_createDCtx());
    if (!dctx) return "out of memory for the decoder";
    const char* frame = blob.data() + where.offset + payload_magic_length;
    ZSTD_frameHeader header;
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
            if (e.name.size() > entry_name_max_units) {
                return "entry " + std::to_string(summary.entries + 1) + " has a name longer than " +
                       std::to_string(entry_name_max_units) + " units";
            }
        }
        if (e.name.empty()) break;
        char size[entry_size_field_length];
        if (!reader.read(size, sizeof size)) return reader.fault;
        e.size = read_little(size, sizeof size);
        if (verify) {
            std::string why = format_problem(e.name);
            if (!why.empty()) return utf16_to_display(e.name) + ": " + why;
        }
        on_entry(e);
        ++summary.entries;
        summary.content_bytes += e.size;
        uint64_t remaining = e.size;
        while (remaining > 0) {
            size_t step = static_cast<size_t>(std::min<uint64_t>(remaining, uint64_t(1) << 30));
            if (!reader.read(nullptr, step)) return reader.fault;
            remaining -= step;
        }
    }
    summary.stream_bytes = reader.consumed;
    if (verify) {
        if (reader.cursor != reader.available || reader.refill()) {
            return "the frame holds bytes after the end marker";
        }
        if (!reader.fault.empty()) return reader.fault;
    }
    return "";
}

}  // namespace vastel::pack
