// The outputs of `vastel-pack pack`, one writer per mode: the entry stream
// alone, the bare blob, an assembly source with its blob for a build that
// links its own launcher, and the launcher .exe. Each writes through a
// temporary name (pack/files.h), so a failure leaves no half-written output,
// and returns "" or the failure, naming the file.
#pragma once

#include "pack/blob.h"
#include "pack/unpack_plan.h"
#include "pack/progress.h"
#include "pack/scan.h"
#include "pack/settings.h"

#include <filesystem>
#include <string>

namespace vastel::pack {

// What every output but the bare stream is made from; the caller keeps all
// of it for the duration of the call. chosen, when given, gets the frame's
// window and the trials that chose it.
struct payload_input {
    const scan_result& scan;
    const compression_settings& compression;
    progress_meter& progress;
    window_choice* chosen = nullptr;
};

// --stream-only: the uncompressed entry stream.
std::string write_entry_stream(const scan_result& scan, const std::filesystem::path& target);

// --blob-only: the payload blob alone.
std::string write_bare_blob(const payload_input& input, const std::filesystem::path& target);

// --emit-source: source, and the blob beside it as source with the extension
// .blob, which the source pulls in by its bare name (an assembler run from
// elsewhere needs -I with the source's folder); settings gets the plan that
// names the blob.
std::string write_assembly_source(const payload_input& input, const unpack_plan& plan, build_settings settings,
                                  const std::filesystem::path& source);

// -o: the launcher made from template_bytes (read from template_path, which
// a failure names), with settings, the plan and icon; executable wherever it
// is readable.
std::string write_executable(const payload_input& input, const unpack_plan& plan, build_settings settings,
                             const std::filesystem::path& template_path, const std::string& template_bytes,
                             const std::string& icon, const std::filesystem::path& exe);

}  // namespace vastel::pack
