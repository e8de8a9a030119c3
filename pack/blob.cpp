#include "pack/blob.h"

#include "pack/compression_plan.h"
#include "pack/entry_stream.h"
#include "pack/little_endian.h"
#include "pack/window_choice.h"
#include "pack/window_trials.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

namespace {

using frame_emitter = std::function<bool(const void*, size_t)>;
using stream_source = std::function<std::string(const stream_sink&)>;

// Most window trials that run at once: each holds a level-19 compressor,
// about 630 MB on the bench's 89 MB folder.
constexpr unsigned concurrent_trials_max = 3;

unsigned worker_budget(const compression_settings& settings) {
    return settings.threads ? settings.threads : std::max(1u, std::thread::hardware_concurrency());
}

// One compression of the stream that produce gives, at window_log, with
// workers threads, into emit; frame_size counts what was emitted.
// progressed sees the stream bytes consumed so far.
std::string compress_stream(const scan_result& scan, const compression_settings& settings,
                            const compression_plan& plan, int window_log, unsigned workers,
                            const stream_source& produce, const frame_emitter& emit,
                            const std::function<void(uint64_t)>& progressed, uint64_t& frame_size) {
    std::unique_ptr<ZSTD_CCtx, cctx_free> cctx(ZSTD_createCCtx());
    if (!cctx) return "out of memory for the compressor";
    // zstd's output depends on whether it runs multi-threaded at all, never
    // on the number of workers, so at least one worker keeps the blob the
    // same on every machine.
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, settings.level},
        {ZSTD_c_windowLog, window_log},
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
    frame_size = 0;
    bool emit_failed = false;
    auto drive = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) -> std::string {
        for (;;) {
            ZSTD_outBuffer ob{output.data(), output.size(), 0};
            size_t left = ZSTD_compressStream2(cctx.get(), &ob, &in, mode);
            if (ZSTD_isError(left)) return zstd_error("compression failed", left);
            if (ob.pos > 0 && !emit(output.data(), ob.pos)) {
                emit_failed = true;
                return "";
            }
            frame_size += ob.pos;
            progressed(ZSTD_getFrameProgression(cctx.get()).consumed);
            bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done) return "";
        }
    };

    std::string failure;
    std::string stream_failure = produce([&](const char* data, size_t size) {
        ZSTD_inBuffer in{data, size, 0};
        failure = drive(in, ZSTD_e_continue);
        return failure.empty() && !emit_failed;
    });
    if (!failure.empty() || emit_failed) return failure;
    if (!stream_failure.empty()) return stream_failure;
    ZSTD_inBuffer none{nullptr, 0, 0};
    return drive(none, ZSTD_e_end);
}

}  // namespace

std::string write_blob(const scan_result& scan, const compression_settings& settings, std::FILE* out,
                       progress_meter& progress, const stream_sink& observe, window_choice* chosen) {
    input_profile profile;
    if (!profile_input(scan.entries, profile)) return "out of memory for the compressor";
    const compression_plan plan = plan_compression(profile);

    std::string write_failure;
    auto emit = [&](const void* data, size_t size) {
        if (size > 0 && std::fwrite(data, 1, size, out) != size) {
            write_failure = std::string("cannot be written: ") + std::strerror(errno);
            return false;
        }
        return true;
    };
    if (!emit(payload_magic, payload_magic_length)) return write_failure;

    std::string failure;
    uint64_t frame_size = 0;
    window_choice choice;
    const int largest = largest_useful_window_log(scan.stream_size, payload_window_log_max);
    if (settings.window_log != 0 || largest <= smallest_trial_window_log) {
        choice.window_log = settings.window_log != 0 ? settings.window_log : payload_window_log_max;
        auto from_files = [&](const stream_sink& sink) {
            return produce_entry_stream(scan.entries, [&](const char* data, size_t size) {
                return (!observe || observe(data, size)) && sink(data, size);
            });
        };
        failure = compress_stream(scan, settings, plan, choice.window_log, worker_budget(settings), from_files, emit,
                                  [&](uint64_t done) { progress.update(done); }, frame_size);
    } else {
        // The stream is read once and held: every trial must compress the
        // very bytes that observe saw, even when a file changes while the
        // folder is packed.
        std::string stream;
        stream.reserve(scan.stream_size);
        failure = produce_entry_stream(scan.entries, [&](const char* data, size_t size) {
            if (observe && !observe(data, size)) return false;
            stream.append(data, size);
            return true;
        });
        auto from_memory = [&](const stream_sink& sink) {
            constexpr size_t piece = size_t(1) << 20;
            for (size_t at = 0; at < stream.size(); at += piece) {
                if (!sink(stream.data() + at, std::min(piece, stream.size() - at))) break;
            }
            return std::string();
        };
        // The meter counts every trial's bytes against the stream times the
        // trials started, so that it runs to its end once instead of once per
        // trial; the total grows when the sizes call for more trials.
        uint64_t total = scan.stream_size;
        // Each trial gets the whole worker budget rather than a share: a
        // trial keeps busy only as many workers as it has jobs, and a share
        // left idle when its trial ends or has few jobs left would lengthen
        // the others. zstd's bytes do not depend on a compression's worker
        // count, so neither does the frame.
        const unsigned workers = worker_budget(settings);
        const unsigned concurrent = std::min(concurrent_trials_max, workers);
        std::string kept;
        if (failure.empty()) {
            failure = run_window_trials(
                largest, payload_window_log_max, concurrent,
                [&](int window_log, std::string& frame, const std::atomic<bool>& stop,
                    std::atomic<uint64_t>& consumed) {
                    uint64_t size = 0;
                    return compress_stream(
                        scan, settings, plan, window_log, workers, from_memory,
                        [&](const void* data, size_t n) {
                            frame.append(static_cast<const char*>(data), n);
                            return !stop.load();
                        },
                        [&](uint64_t done) { consumed = done; }, size);
                },
                [&](uint64_t done, unsigned started) {
                    total = std::max<uint64_t>(1, started) * scan.stream_size;
                    progress.set_total(total);
                    progress.update(std::min(done, total));
                },
                choice, kept);
        }
        if (failure.empty() && emit(kept.data(), kept.size())) frame_size = kept.size();
        progress.update(total);
    }
    if (!write_failure.empty()) return write_failure;
    if (!failure.empty()) return failure;
    progress.finish();
    if (chosen) *chosen = choice;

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
