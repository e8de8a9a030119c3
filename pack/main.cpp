// vastel-pack: turns an application folder into a one-file launcher, a bare
// payload blob or a source to link, lists the payload of either and shows
// how a launcher was packed.
// Exit codes: 0 success, 1 usage error, 2 input or build error.

#include "pack/blob.h"
#include "pack/blob_reader.h"
#include "pack/dll_dependencies.h"
#include "pack/unpack_plan.h"
#include "pack/files.h"
#include "pack/info.h"
#include "pack/info_report.h"
#include "pack/launcher_template.h"
#include "pack/names.h"
#include "pack/output_check.h"
#include "pack/outputs.h"
#include "pack/pack_summary.h"
#include "pack/progress.h"
#include "pack/resource_writer.h"
#include "pack/response_files.h"
#include "pack/scan.h"
#include "pack/settings.h"
#include "pack/utf.h"
#include "format/payload_section.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#ifndef VASTEL_PACK_VERSION
// The value must be a string literal, because --version joins it to "vastel-pack " by placing the
// two literals side by side.
#define VASTEL_PACK_VERSION "0"
#endif

namespace fs = std::filesystem;
using namespace vastel;
using namespace vastel::pack;

namespace {

constexpr int exit_usage = 1;
constexpr int exit_failure = 2;

void report(const std::string& message) { std::cerr << "vastel-pack: " << message << "\n"; }

void warn(const std::string& message) { std::cerr << "vastel-pack: warning: " << message << "\n"; }

void note(const std::string& message) { std::cerr << "vastel-pack: note: " << message << "\n"; }

std::string mebibytes(uint64_t bytes) {
    char text[32];
    double value = bytes >= (uint64_t(1) << 20) ? bytes / 1048576.0 : bytes / 1024.0;
    std::snprintf(text, sizeof text, value == double(uint64_t(value)) ? "%.0f %s" : "%.1f %s", value,
                  bytes >= (uint64_t(1) << 20) ? "MiB" : "KiB");
    return text;
}

// What a start will need, since every smaller window cost more than the
// bound: zstd's decoder holds the window, or the whole content when that is
// smaller.
std::string kept_window_note(const window_choice& chosen, uint64_t stream_size) {
    const window_trial& reference = chosen.trials.front();
    const window_trial* next_smaller = nullptr;
    for (const auto& t : chosen.trials) {
        if (t.window_log < reference.window_log && (!next_smaller || t.window_log > next_smaller->window_log)) {
            next_smaller = &t;
        }
    }
    uint64_t window = std::min<uint64_t>(uint64_t(1) << chosen.window_log, stream_size);
    std::string text = "kept the " + mebibytes(window) + " window, so a start needs about that much memory to unpack";
    if (next_smaller) {
        char cost[64];
        std::snprintf(cost, sizeof cost, "%.2f%%", 100.0 * double(next_smaller->frame_size) / double(reference.frame_size) - 100.0);
        text += ": a " + mebibytes(uint64_t(1) << next_smaller->window_log) + " window made the frame " + cost +
                " larger, more than the 0.5% allowed";
    }
    return text;
}

struct pack_options {
    std::string app_dir;
    std::string main_name;
    std::string output;
    std::string emit_source;
    std::string stream_only;
    bool blob_only = false;
    compression_settings compression;
    bool no_checksum = false;
    std::string icon;
    settings_input settings;
    bool console = false;
    std::string cleanup = "shell";
    std::string dll_search = "safe";
    std::string error_dialog = "auto";
    unsigned unpack_threads = 0;
    std::string runtime_dir;
    bool quiet = false;
    bool strict = false;
    unpack_input unpack;
};

struct list_options {
    std::string file;
    bool verify = false;
};

// The summary of a pack that succeeded. It goes to stderr with the
// progress and the warnings, the words of a run, so that stdout carries
// only what a command prints as data (a list).
void print_summary(const pack_options& o, const scan_result& scan, const fs::path& measured,
                   std::chrono::steady_clock::time_point started) {
    pack_summary s;
    s.written = bytes_to_display(o.output);
    if (!o.stream_only.empty()) s.written = bytes_to_display(o.stream_only);
    if (!o.emit_source.empty()) {
        s.written = bytes_to_display(o.emit_source) + " and " + bytes_to_display(path_text(measured.filename()));
    }
    s.files = scan.entries.size();
    for (const entry& e : scan.entries) s.content_bytes += e.size;
    std::error_code ec;
    s.output_bytes = size_of(measured, ec);
    s.compressed = o.stream_only.empty();
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cerr << summary_line(s) << "\n";
}

int run_pack(pack_options& o) {
    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> problems;
    bool make_exe = !o.output.empty() && !o.blob_only;

    fs::path named_output = path_from_text(!o.emit_source.empty() ? o.emit_source : o.output);
    build_settings settings = make_build_settings(o.settings, path_text(named_output.filename()), problems);
    settings.cleanup_walk = o.cleanup == "walk";
    settings.dll_search_classic = o.dll_search == "classic";
    settings.error_dialog_never = o.error_dialog == "never";
    settings.unpack_threads = o.unpack_threads;
    // Every length in the version resource has 16 bits: longer settings
    // would give a resource that Windows reads as something else.
    if (make_exe && parse_version_quad(settings.file_version) && parse_version_quad(settings.product_version) &&
        version_resource(settings).size() > 0xFFFF) {
        problems.push_back("--company, --product, --description, --copyright, --original-filename, "
                           "--internal-name, --comments and the versions are too long together for the version "
                           "resource, which holds 64 KiB");
    }

    scan_result scan = scan_app_folder(path_from_text(o.app_dir), o.main_name);
    problems.insert(problems.end(), scan.problems.begin(), scan.problems.end());
    if (scan.main_found) check_dll_imports(scan.entries, o.strict, problems, scan.warnings);

    std::string icon(default_icon());
    if (!o.icon.empty()) {
        std::string why = read_whole_file(path_from_text(o.icon), icon);
        if (!why.empty()) {
            problems.push_back("--icon " + why);
        } else if (!(why = icon_problem(icon)).empty()) {
            problems.push_back("--icon " + o.icon + ": " + why);
        }
    }
    unpack_plan plan;
    if (make_exe || !o.emit_source.empty()) plan = decide_unpack_plan(o.unpack, settings, scan.entries, problems);
    fs::path template_path;
    std::string template_bytes;
    if (make_exe) {
        std::string why = find_template(o.runtime_dir, o.console, template_path);
        if (why.empty()) {
            why = read_whole_file(template_path, template_bytes);
            if (!why.empty()) {
                why = "launcher template " + why;
            } else if (!(why = template_problem(template_bytes, o.console)).empty()) {
                why = path_text(template_path) + ": " + why;
            }
        }
        if (!why.empty()) problems.push_back(why);
    }
    fs::path emitted_source, emitted_blob;
    if (!o.emit_source.empty()) {
        emitted_source = absolute_path(path_from_text(o.emit_source));
        emitted_blob = fs::path(emitted_source).replace_extension(".blob");
    }
    std::vector<named_input> inputs;
    if (!o.icon.empty()) inputs.push_back({path_from_text(o.icon), "the icon file"});
    if (!template_path.empty()) inputs.push_back({template_path, "the launcher template"});
    std::vector<fs::path> outputs = {path_from_text(o.output)};
    if (!o.stream_only.empty()) outputs = {path_from_text(o.stream_only)};
    if (!o.emit_source.empty()) outputs = {emitted_source, emitted_blob};
    check_outputs(outputs, path_from_text(o.app_dir), inputs, problems);

    for (const auto& w : scan.warnings) warn(w);
    if (!problems.empty()) {
        for (const auto& p : problems) report(p);
        report(std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems") +
               " found; nothing was written");
        return exit_failure;
    }

    o.compression.checksum = !o.no_checksum;
    progress_meter progress(!o.quiet, scan.entries.size(), scan.stream_size);
    window_choice chosen;
    payload_input input{scan, o.compression, progress, &chosen};
    std::string failure;
    if (!o.stream_only.empty()) {
        failure = write_entry_stream(scan, path_from_text(o.stream_only));
    } else if (o.blob_only) {
        failure = write_bare_blob(input, path_from_text(o.output));
    } else if (!o.emit_source.empty()) {
        failure = write_assembly_source(input, plan, settings, emitted_source);
    } else {
        failure = write_executable(input, plan, settings, template_path, template_bytes, icon,
                                   absolute_path(path_from_text(o.output)));
    }
    if (!failure.empty()) {
        report(failure);
        return exit_failure;
    }
    if (chosen.kept_largest) note(kept_window_note(chosen, scan.stream_size));
    if (!o.quiet) print_summary(o, scan, !o.emit_source.empty() ? emitted_blob : outputs[0], started);
    return 0;
}

// The whole of the file that list or info reads; false once the failure is
// reported.
bool read_input(const std::string& file, std::string& bytes) {
    std::string why = read_whole_file(path_from_text(file), bytes);
    if (!why.empty()) report(why);
    return why.empty();
}

int run_list(const list_options& o) {
    std::string bytes;
    if (!read_input(o.file, bytes)) return exit_failure;
    std::string why;
    blob_location where;
    if (!locate_blob(bytes, where)) {
        report(o.file + ": " + no_blob_found);
        return exit_failure;
    }
    walk_summary summary;
    why = walk_blob(bytes, where, o.verify, [](const listed_entry& e) {
        std::cout << e.size << '\t' << utf16_to_display(e.name) << '\n';
    }, summary);
    std::cout.flush();
    if (!why.empty()) {
        report(o.file + ": " + why);
        return exit_failure;
    }
    std::cout << summary.content_bytes << "\ttotal: " << summary.entries << " entries, " << summary.stream_bytes
              << " bytes of entry stream in a blob of " << where.length << " bytes\n";
    if (o.verify) {
        if (summary.checksummed) {
            std::cout << "verified: the frame decodes to its end and its content checksum matches\n";
        } else {
            std::cout << "verified: the frame decodes to its end\n";
            warn(o.file + ": the frame carries no content checksum, so the content itself is unchecked");
        }
    }
    return 0;
}

struct info_options {
    std::string file;
    bool json = false;
};

int run_info(const info_options& o) {
    std::string bytes;
    if (!read_input(o.file, bytes)) return exit_failure;
    payload_fields fields;
    std::string why = read_payload_fields(bytes, fields);
    if (!why.empty()) {
        report(o.file + ": " + why);
        return exit_failure;
    }
    std::cout << (o.json ? info_json(o.file, fields) : info_text(o.file, fields));
    return 0;
}

int run(std::vector<std::string> arguments) {
    std::string why = expand_response_files(arguments);
    if (!why.empty()) {
        report(why);
        return exit_usage;
    }
#ifdef _WIN32
    // Windows programs answer "/?" with their help. Elsewhere it is a path.
    for (std::string& argument : arguments) {
        if (argument == "/?") argument = "--help";
    }
#endif
    std::vector<char*> pointers;
    for (auto& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    char** argv = pointers.data();

    CLI::App app("Packs an application folder into a one-file Windows launcher.\n"
                 "An argument @FILE stands for the lines of FILE, one argument a line.", "vastel-pack");
    app.set_version_flag("-V,--version", "vastel-pack " VASTEL_PACK_VERSION);
    app.require_subcommand(1);

    pack_options po;
    CLI::App* pack = app.add_subcommand("pack", "Pack APP_DIR into a launcher, a blob or a source to link");
    pack->add_option("APP_DIR", po.app_dir, "The application folder")->required();
    pack->add_option("--main", po.main_name, "The main library, a path below APP_DIR (the first entry)")
        ->required();
    auto* output = pack->add_option("-o,--output", po.output, "The launcher .exe to write (the blob with --blob-only)");
    auto* emit = pack->add_option("--emit-source", po.emit_source,
                                  "Write FILE.S and FILE.blob beside it for a build that links itself");
    auto* stream = pack->add_option("--stream-only", po.stream_only, "Write the uncompressed entry stream only");
    auto* blob_only = pack->add_flag("--blob-only", po.blob_only, "Write the bare payload blob to OUT");
    pack->add_option("--level", po.compression.level, "zstd level (default 19)")->check(CLI::Range(1, 22));
    pack->add_option("--threads", po.compression.threads, "Compression workers, 0 for one per core (default)")
        ->check(CLI::Range(0, 256));
    pack->add_option("--window-log", po.compression.window_log,
                     "Window of 2^N bytes, at most 27 (default: the smallest whose frame is at most 0.5% larger than "
                     "2^27's)")
        ->check(CLI::Range(10, payload_window_log_max));
    pack->add_flag("--no-checksum", po.no_checksum, "Leave out the frame's content checksum");
    auto* icon = pack->add_option("--icon", po.icon, "The launcher's icon, an .ico file");
    pack->add_option("--company", po.settings.company_name, "Company name setting");
    pack->add_option("--product", po.settings.product_name, "Product name setting (default: the output's name)");
    pack->add_option("--app-version", po.settings.version, "Version setting (default 1.0.0.0)");
    pack->add_option("--file-version", po.settings.file_version,
                     "File version, one to four numbers A[.B[.C[.D]]], padded with zeros (default 1.0.0.0)");
    pack->add_option("--product-version", po.settings.product_version,
                     "Product version, one to four numbers, padded with zeros (default 1.0.0.0)");
    // Any case is taken and stored in the manifest's own spelling.
    auto one_of = [](const auto& values) {
        return CLI::IsMember(std::vector<std::string>(std::begin(values), std::end(values)), CLI::ignore_case);
    };
    std::vector<CLI::Option*> resource_only = {
        pack->add_option("--description", po.settings.description,
                         "File description that Explorer shows (default: the product)"),
        pack->add_option("--copyright", po.settings.copyright, "Legal copyright that Explorer shows"),
        pack->add_option("--original-filename", po.settings.original_filename,
                         "Original file name (default: the output's file name)"),
        pack->add_option("--internal-name", po.settings.internal_name,
                         "Internal name (default: the output's base name)"),
        pack->add_option("--comments", po.settings.comments, "Comments of the version resource"),
        pack->add_option("--execution-level", po.settings.execution_level,
                         "The manifest's requested execution level: asInvoker (default), highestAvailable or "
                         "requireAdministrator")
            ->transform(one_of(execution_levels)),
        pack->add_option("--dpi-aware", po.settings.dpi_awareness,
                         "The manifest's DPI awareness: unaware (default, Windows scales the windows), system or "
                         "permonitorv2")
            ->transform(one_of(dpi_awareness_values)),
    };
    auto* console = pack->add_flag("--console", po.console, "Make a console program instead of a GUI one");
    pack->add_option("--cleanup", po.cleanup,
                     "How a run removes its folder: shell (SHFileOperationW, default) or walk (the launcher's own)")
        ->check(CLI::IsMember({"shell", "walk"}));
    pack->add_option("--dll-search", po.dll_search,
                     "Where the application's loads by bare DLL name look: safe (its unpacked folders and System32, "
                     "default) or classic (the launcher's own folder first, then System32, Windows and PATH)")
        ->check(CLI::IsMember({"safe", "classic"}));
    pack->add_option("--error-dialog", po.error_dialog,
                     "A GUI launcher whose start fails with neither a console nor redirected standard error: auto "
                     "(shows the report in a message box, default) or never (stays silent)")
        ->check(CLI::IsMember({"auto", "never"}));
    pack->add_option("--unpack-threads", po.unpack_threads,
                     "Threads a run unpacks its files with: 1 for one thread, more for one decoding and the rest "
                     "writing, 0 to choose from the processors (default)")
        ->check(CLI::Range(0u, payload_unpack_threads_max));
    auto* runtime_dir = pack->add_option("--runtime-dir", po.runtime_dir,
                                         "The folder of the launcher templates (default: VASTEL_PACK_RUNTIME, "
                                         "then ../lib/vastel beside this program)");
    pack->add_flag("-q,--quiet", po.quiet, "No progress output and no summary line");
    pack->add_flag("--strict", po.strict, "Refuse to pack when a DLL or program of the folder imports a DLL that "
                                          "neither the folder nor Windows supplies (by default a warning)");
    auto* cache = pack->add_flag("--cache", po.unpack.cache,
                                 "Unpack once into a verified cache folder, {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{PAYLOAD_ID}, "
                                 "and reuse it");
    auto* unpack_to = pack->add_option("--unpack-to", po.unpack.unpack_to,
                                       "Where to unpack: a spec with {PID}, {TIME}, {TIME_US} or {RANDOM} is a folder "
                                       "per run, removed at the end; one without is a cache");
    auto* cache_verify = pack->add_option("--cache-verify", po.unpack.cache_verify,
                                          "What a cache folder must match before use: sizes (default), quick (sizes, "
                                          "checked while the application runs outside its DLL folders) or full "
                                          "(also each file's XXH64)");
    for (CLI::Option* option : {cache, unpack_to, cache_verify}) option->excludes(stream)->excludes(blob_only);
    output->excludes(emit)->excludes(stream);
    emit->excludes(stream)->excludes(blob_only)->excludes(icon)->excludes(console)->excludes(runtime_dir);
    stream->excludes(blob_only)->excludes(icon)->excludes(console)->excludes(runtime_dir);
    blob_only->needs(output)->excludes(icon)->excludes(console)->excludes(runtime_dir);
    for (CLI::Option* option : resource_only) option->excludes(emit)->excludes(stream)->excludes(blob_only);

    list_options lo;
    CLI::App* list = app.add_subcommand("list", "List the entries of a blob or a launcher, SIZE<TAB>NAME");
    list->add_option("FILE", lo.file, "A payload blob or a launcher .exe")->required();
    list->add_flag("--verify", lo.verify, "Decode the whole frame and check its content checksum");

    info_options io;
    CLI::App* info = app.add_subcommand("info", "Show how a launcher was packed: mode, settings, payload, resources");
    info->add_option("FILE", io.file, "A launcher .exe or a payload blob")->required();
    info->add_flag("--json", io.json, "The same as JSON, for scripts");

    try {
        app.parse(argc, argv);
        if (pack->parsed() && po.output.empty() && po.emit_source.empty() && po.stream_only.empty()) {
            throw CLI::RequiredError("one of -o, --emit-source or --stream-only");
        }
        // In any case: on Windows, and on any folder that ignores case,
        // "X.BLOB" is the blob file itself.
        std::string extension = path_text(path_from_text(po.emit_source).extension());
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!po.emit_source.empty() && extension == ".blob") {
            throw CLI::ValidationError("--emit-source", "the source would overwrite its own .blob file");
        }
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        report(e.what());
        report("see 'vastel-pack --help' and 'vastel-pack COMMAND --help'");
        return exit_usage;
    }
    try {
        if (info->parsed()) return run_info(io);
        return pack->parsed() ? run_pack(po) : run_list(lo);
    } catch (const std::exception& e) {
        // Filesystem and allocation failures that no check above foresaw.
        report(e.what());
        return exit_failure;
    }
}

}  // namespace

#ifdef _WIN32

// Built with -municode: the arguments arrive as UTF-16, so any name the
// system can hold reaches the packer, converted to the UTF-8 used inside.
int wmain(int argc, wchar_t** argv) {
    // Binary streams: a list or a report reads the same, byte for byte, as
    // the Linux tool's, and no "\r" is slipped into a line.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        std::u16string_view wide(reinterpret_cast<const char16_t*>(argv[i]));
        auto text = utf16_to_utf8(wide);
        if (!text) {
            report("argument " + std::to_string(i) + " (" + utf16_to_display(wide) +
                   ") holds an unpaired surrogate, which has no UTF-8 form");
            return exit_usage;
        }
        arguments.push_back(std::move(*text));
    }
    // A console shows the UTF-8 output as such only in its UTF-8 code page,
    // and the progress line's erase sequence only with VT processing on.
    // Both are put back at the end, since the console outlives us.
    UINT console_page = GetConsoleOutputCP();
    if (console_page != 0) SetConsoleOutputCP(CP_UTF8);
    HANDLE error_handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD error_mode = 0;
    bool error_console = GetConsoleMode(error_handle, &error_mode) != 0;
    if (error_console) SetConsoleMode(error_handle, error_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    int status = run(std::move(arguments));
    std::cout.flush();
    std::cerr.flush();
    if (error_console) SetConsoleMode(error_handle, error_mode);
    if (console_page != 0) SetConsoleOutputCP(console_page);
    return status;
}

#else

int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }

#endif
