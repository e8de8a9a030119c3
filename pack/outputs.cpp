#include "pack/outputs.h"

#include "pack/files.h"
#include "pack/launcher_template.h"
#include "pack/section_bytes.h"

#include <cstdio>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

// Writes the blob to path, reads it back into blob_bytes and encodes the
// plan that names it by its digest. The digests of full verification come
// from the stream as it is compressed.
std::string write_planned_blob(const payload_input& input, const unpack_plan& plan, const fs::path& blob,
                               std::string& blob_bytes, std::string& encoded_plan) {
    entry_digester digester(input.scan.entries);
    stream_sink observe;
    if (plan.full) observe = [&](const char* data, size_t size) {
        digester.take(data, size);
        return true;
    };
    std::string failure = write_through_temporary(blob, [&](std::FILE* out) {
        return write_blob(input.scan, input.compression, out, input.progress, observe, input.chosen);
    });
    if (failure.empty()) failure = read_whole_file(blob, blob_bytes);
    if (failure.empty() && plan.full && !digester.complete()) failure = "the entry stream ended before its last entry";
    if (failure.empty()) {
        encoded_plan = encode_cache_plan(plan, payload_id_of(blob_bytes), input.scan.entries, digester.digests());
    }
    return failure;
}

// A program: executable wherever it is readable, as a linker leaves it.
void mark_executable(const fs::path& exe) {
    std::error_code ec;
    fs::perms perms = fs::status(system_path(exe), ec).permissions();
    fs::perms exec = fs::perms::none;
    if ((perms & fs::perms::owner_read) != fs::perms::none) exec |= fs::perms::owner_exec;
    if ((perms & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
    if ((perms & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
    fs::permissions(system_path(exe), exec, fs::perm_options::add, ec);
}

}  // namespace

std::string write_entry_stream(const scan_result& scan, const fs::path& target) {
    return write_through_temporary(target, [&](std::FILE* out) { return write_stream(scan, out); });
}

std::string write_bare_blob(const payload_input& input, const fs::path& target) {
    return write_through_temporary(target, [&](std::FILE* out) {
        return write_blob(input.scan, input.compression, out, input.progress, nullptr, input.chosen);
    });
}

std::string write_assembly_source(const payload_input& input, const unpack_plan& plan, build_settings settings,
                                  const fs::path& source) {
    fs::path blob = source;
    blob.replace_extension(".blob");
    std::string blob_bytes;
    std::string failure = write_planned_blob(input, plan, blob, blob_bytes, settings.cache_plan);
    if (failure.empty()) failure = write_whole_file(source, payload_section_assembly(path_text(blob.filename()), settings));
    return failure;
}

std::string write_executable(const payload_input& input, const unpack_plan& plan, build_settings settings,
                             const fs::path& template_path, const std::string& template_bytes,
                             const std::string& icon, const fs::path& exe) {
    // The blob goes through a file of its own first: the compressor
    // writes to a stream, and the image needs the blob's final size
    // before any of its headers can be written.
    temporary_folder work;
    std::string failure = make_temporary_folder(work);
    fs::path blob = work.path / temporary_blob_name;
    std::string blob_bytes, image;
    if (failure.empty()) failure = write_planned_blob(input, plan, blob, blob_bytes, settings.cache_plan);
    if (failure.empty()) {
        failure = make_launcher(template_bytes, settings, icon, blob_bytes, image);
        if (!failure.empty()) failure = path_text(template_path) + ": " + failure;
    }
    if (failure.empty()) {
        blob_bytes = std::string();
        failure = write_whole_file(exe, image);
    }
    if (failure.empty()) mark_executable(exe);
    return failure;
}

}  // namespace vastel::pack
