#include "pack/info_report.h"

#include "pack/json_writer.h"
#include "pack/pe_image.h"
#include "pack/utf.h"
#include "format/payload_section.h"

#include <cstdio>

namespace vastel::pack {

namespace {

constexpr const char* setting_keys[build_setting_count] = {"company", "product", "version", "file_version",
                                                          "product_version"};
constexpr const char* setting_labels[build_setting_count] = {"company", "product", "version", "file version",
                                                            "product version"};

std::string subsystem_word(uint32_t subsystem) {
    if (subsystem == subsystem_windows_gui) return "gui";
    if (subsystem == subsystem_windows_console) return "console";
    return "subsystem " + std::to_string(subsystem);
}

std::string verification_word(const launcher_fields& l) {
    if (!l.plan.cache) return "none";
    return l.plan.full ? "full" : l.plan.quick ? "quick" : "sizes";
}

std::string quad_text(const version_quad& q) {
    return std::to_string(q[0]) + "." + std::to_string(q[1]) + "." + std::to_string(q[2]) + "." +
           std::to_string(q[3]);
}

// Uncompressed by compressed, as zstd itself reports it.
double ratio_of(const payload_fields& f) {
    return f.where.frame_size == 0 ? 0.0 : double(f.summary.stream_bytes) / double(f.where.frame_size);
}

std::string fixed(double number, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    return text;
}

// "8388608 bytes (8.0 MiB)" for people.
std::string bytes_text(uint64_t bytes) {
    std::string text = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes >= 1024 * 1024) return text + " (" + fixed(bytes / (1024.0 * 1024.0), 1) + " MiB)";
    if (bytes >= 1024) return text + " (" + fixed(bytes / 1024.0, 1) + " KiB)";
    return text;
}

class lines {
public:
    void add(const std::string& label, const std::string& value, int depth = 0) {
        std::string line(2 * depth, ' ');
        line += label;
        if (!value.empty()) {
            line.resize(std::max<size_t>(line.size() + 1, 20), ' ');
            line += value;
        }
        out += line + "\n";
    }
    std::string out;
};

std::string shown(const std::optional<std::string>& text) { return text ? *text : "(not there)"; }

void manifest_json(json_writer& json, const manifest_fields& m) {
    auto optional = [&](const char* key, const std::optional<std::string>& text) {
        json.key(key);
        if (text) {
            json.value_bytes(*text);
        } else {
            json.null();
        }
    };
    json.begin_object();
    optional("execution_level", m.execution_level);
    optional("ui_access", m.ui_access);
    json.key("dpi");
    std::string word = dpi_awareness_word(m);
    if (word.empty()) {
        json.null();
    } else {
        json.value_bytes(word);
    }
    optional("dpi_aware", m.dpi_aware);
    optional("dpi_awareness", m.dpi_awareness);
    optional("long_path_aware", m.long_path_aware);
    json.key("bytes");
    json.value(uint64_t(m.bytes));
    json.end_object();
}

}  // namespace

std::string info_text(const std::string& shown_name, const payload_fields& f) {
    lines out;
    const launcher_fields* l = f.launcher ? &*f.launcher : nullptr;
    out.add("file", bytes_to_display(shown_name) + ", " + bytes_text(f.file_bytes));
    std::string kind = "bare payload blob";
    if (l) {
        kind = "launcher, " + subsystem_word(l->subsystem);
        if (l->subsystem == subsystem_windows_gui) kind = "launcher, GUI subsystem";
        if (l->subsystem == subsystem_windows_console) kind = "launcher, console subsystem";
    }
    out.add("kind", kind);
    out.add("main library", utf16_to_display(f.main_library));
    if (l) {
        std::string mode = l->plan.cache ? "cache folder" : "per-run folder";
        out.add("unpack", mode + ", " + utf16_to_display(l->plan.spec));
        std::string verify = verification_word(*l);
        if (verify == "none") verify += " (a fresh folder each run)";
        if (verify == "sizes") verify += " (each file's size)";
        if (verify == "quick") verify += " (the DLL search folders' sizes first, the rest while it runs)";
        if (verify == "full") verify += " (each file's size and XXH64)";
        out.add("verification", verify);
        out.add("cleanup", l->flags & payload_flag_cleanup_walk ? "walk (the launcher's own)"
                                                                 : "shell (SHFileOperationW)");
        out.add("DLL search", l->flags & payload_flag_dll_search_classic ? "classic" : "safe");
    }
    out.add("payload id", utf16_to_display(l && l->has_plan ? l->plan.payload_id : f.payload_id));
    if (l) {
        out.add("settings", "");
        for (int i = 0; i < build_setting_count; ++i) out.add(setting_labels[i], utf16_to_display(l->settings[i]), 1);
    }
    out.add("payload", "");
    out.add("blob", bytes_text(f.where.length), 1);
    out.add("zstd frame", bytes_text(f.where.frame_size), 1);
    out.add("entry stream", bytes_text(f.summary.stream_bytes), 1);
    out.add("ratio", fixed(ratio_of(f), 3), 1);
    out.add("decoder window", bytes_text(f.window_bytes), 1);
    out.add("content size", f.content_bytes ? bytes_text(*f.content_bytes) : "not in the frame header", 1);
    out.add("checksum", f.checksummed ? "yes" : "no", 1);
    out.add("entries", std::to_string(f.summary.entries) + ", " + bytes_text(f.summary.content_bytes) +
                           " of content, the largest " + bytes_text(f.largest_entry));
    if (!l) return out.out;

    const resource_fields& r = l->resources;
    if (r.version) {
        out.add("version resource", utf16_to_display(r.version->language));
        out.add("file version", quad_text(r.version->file_version), 1);
        out.add("product version", quad_text(r.version->product_version), 1);
        for (const auto& [key, value] : r.version->strings) {
            out.add(utf16_to_display(key), utf16_to_display(value), 1);
        }
    } else {
        out.add("version resource", "(not there)");
    }
    if (r.manifest) {
        const manifest_fields& m = *r.manifest;
        out.add("manifest", bytes_text(m.bytes));
        out.add("execution level", shown(m.execution_level) + ", uiAccess " + shown(m.ui_access), 1);
        std::string word = dpi_awareness_word(m);
        out.add("DPI awareness", (word.empty() ? "other" : word) + " (dpiAware " + shown(m.dpi_aware) +
                                     ", dpiAwareness " + shown(m.dpi_awareness) + ")", 1);
        out.add("long paths", shown(m.long_path_aware), 1);
    } else {
        out.add("manifest", "(not there)");
    }
    std::string icons;
    for (const icon_fields& icon : r.icons) {
        if (!icons.empty()) icons += ", ";
        icons += std::to_string(icon.width) + "x" + std::to_string(icon.height) + " " + std::to_string(icon.bits) +
                 "-bit";
    }
    out.add("icons", icons.empty() ? "(none)" : icons);
    if (!l->resource_problem.empty()) out.add("resources", "damaged: " + l->resource_problem);
    return out.out;
}

std::string info_json(const std::string& shown_name, const payload_fields& f) {
    const launcher_fields* l = f.launcher ? &*f.launcher : nullptr;
    json_writer json;
    json.begin_object();
    json.key("schema");
    json.value(uint64_t(1));
    json.key("file");
    json.value_bytes(shown_name);
    json.key("file_bytes");
    json.value(f.file_bytes);
    json.key("kind");
    json.value_bytes(l ? "launcher" : "blob");
    json.key("subsystem");
    if (l) {
        json.value_bytes(subsystem_word(l->subsystem));
    } else {
        json.null();
    }
    json.key("main_library");
    json.value(f.main_library);
    json.key("payload_id");
    json.value(l && l->has_plan ? l->plan.payload_id : f.payload_id);

    json.key("unpack");
    if (l) {
        json.begin_object();
        json.key("mode");
        json.value_bytes(l->plan.cache ? "cache" : "per-run");
        json.key("spec");
        json.value(l->plan.spec);
        json.key("verify");
        json.value_bytes(verification_word(*l));
        json.key("cleanup");
        json.value_bytes(l->flags & payload_flag_cleanup_walk ? "walk" : "shell");
        json.key("dll_search");
        json.value_bytes(l->flags & payload_flag_dll_search_classic ? "classic" : "safe");
        json.end_object();
    } else {
        json.null();
    }
    json.key("settings");
    if (l) {
        json.begin_object();
        for (int i = 0; i < build_setting_count; ++i) {
            json.key(setting_keys[i]);
            json.value(l->settings[i]);
        }
        json.end_object();
    } else {
        json.null();
    }

    json.key("payload");
    json.begin_object();
    json.key("blob_bytes");
    json.value(uint64_t(f.where.length));
    json.key("frame_bytes");
    json.value(uint64_t(f.where.frame_size));
    json.key("stream_bytes");
    json.value(f.summary.stream_bytes);
    json.key("ratio");
    json.value_fixed(ratio_of(f), 3);
    json.key("decoder_window_bytes");
    json.value(f.window_bytes);
    json.key("frame_content_bytes");
    if (f.content_bytes) {
        json.value(*f.content_bytes);
    } else {
        json.null();
    }
    json.key("checksum");
    json.value(f.checksummed);
    json.end_object();

    json.key("entries");
    json.begin_object();
    json.key("count");
    json.value(f.summary.entries);
    json.key("content_bytes");
    json.value(f.summary.content_bytes);
    json.key("largest_bytes");
    json.value(f.largest_entry);
    json.end_object();

    json.key("resources");
    if (l) {
        const resource_fields& r = l->resources;
        json.begin_object();
        json.key("version");
        if (r.version) {
            json.begin_object();
            json.key("file_version");
            json.value_bytes(quad_text(r.version->file_version));
            json.key("product_version");
            json.value_bytes(quad_text(r.version->product_version));
            json.key("language");
            json.value(r.version->language);
            json.key("strings");
            json.begin_object();
            // Keys of the table are ASCII in every resource Windows writes;
            // one that is not goes out escaped like any string.
            for (const auto& [key, value] : r.version->strings) {
                std::string quoted = json_string(key);
                json.key(quoted.substr(1, quoted.size() - 2));
                json.value(value);
            }
            json.end_object();
            json.end_object();
        } else {
            json.null();
        }
        json.key("manifest");
        if (r.manifest) {
            manifest_json(json, *r.manifest);
        } else {
            json.null();
        }
        json.key("icons");
        json.begin_array();
        for (const icon_fields& icon : r.icons) {
            json.begin_object();
            json.key("width");
            json.value(uint64_t(icon.width));
            json.key("height");
            json.value(uint64_t(icon.height));
            json.key("bits");
            json.value(uint64_t(icon.bits));
            json.key("bytes");
            json.value(uint64_t(icon.bytes));
            json.end_object();
        }
        json.end_array();
        json.key("problem");
        if (l->resource_problem.empty()) {
            json.null();
        } else {
            json.value_bytes(l->resource_problem);
        }
        json.end_object();
    } else {
        json.null();
    }
    json.end_object();
    return json.text();
}

}  // namespace vastel::pack
