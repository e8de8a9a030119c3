#include "pack/blob.h"

#include "pack/compression_plan.h"
#include "pack/entry_stream.h"
#include "pack/little_endian.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace vastel::pack {

namespace {

struct cctx_free {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

std::string zstd_error(const char* what, size_t code) {
    return std::string(what) + ": " + ZSTD_getErrorName(code);
}

}  // namespace

std::string write_blob(const scan_result& scan, const compression_settings& settings, std::FILE* out,
                       progress_meter& progress, const stream_sink& observe) {
    std::unique_ptr<ZSTD_CCtx, cctx_free> cctx(ZSTD_createCCtx());
    if (!cctx) return "out of memory for the compressor";
    input_profile profile;
    if (!profile_input(scan.entries, profile)) return "out of memory for the compressor";
    const compression_plan plan = plan_compression(profile);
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
        {ZSTD_c_jobSize, static_cast<int>(plan.job_size)},
        {ZSTD_c_overlapLog, plan.overlap_log},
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
            write_failure = std::string("cannot be written: ") + std::strerror(errno);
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
        if (observe && !observe(data, size)) return false;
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
            write_failure = std::string("cannot be written: ") + std::strerror(errno);
            return false;
        }
        return true;
    });
    return write_failure.empty() ? failure : write_failure;
}

}  // namespace vastel::pack
