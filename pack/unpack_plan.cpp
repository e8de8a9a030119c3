#include "pack/unpack_plan.h"

#include "pack/little_endian.h"
#include "pack/names.h"
#include "pack/sha256.h"
#include "pack/utf.h"
#include "format/cache_plan_format.h"
#include "format/unpack_spec.h"

#include <algorithm>
#include <cstring>

namespace vastel::pack {

namespace {

namespace format = cache_plan_format;

// The token a name names, if any, as the launcher finds it.
bool find_token(const std::u16string& name, path_token& token) {
    return find_path_token(name.data(), name.size(), &token);
}

// A setting that the spec puts into the path as a folder name of its own.
void check_setting_component(const std::vector<std::u16string>& tokens, path_token setting,
                             const std::u16string& value, const char* option, std::vector<std::string>& problems) {
    bool used = std::any_of(tokens.begin(), tokens.end(), [&](const std::u16string& t) {
        path_token token;
        return find_token(t, token) && token == setting;
    });
    if (!used || value.empty()) return;
    std::string why = windows_component_problem(value);
    if (!why.empty()) problems.push_back(std::string(option) + " " + utf16_to_display(value) + ": the unpack folder's path holds it, but " + why);
}

// Whether the spec's path is absolute whatever the current folder: it opens
// with a token whose value is a full path, a drive's root ("C:\\") or a UNC
// root ("\\\\server\\share"). "C:x" and "\\x" depend on the current drive
// and folder, so a cache there would land wherever the program was started.
bool spec_is_rooted(const std::u16string& spec) {
    auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    if (spec.size() >= 3 && spec[1] == u':' && separator(spec[2]) &&
        ((spec[0] >= u'A' && spec[0] <= u'Z') || (spec[0] >= u'a' && spec[0] <= u'z'))) {
        return true;
    }
    if (spec.size() >= 2 && separator(spec[0]) && separator(spec[1])) return true;
    size_t close = spec.find(u'}');
    if (spec.empty() || spec[0] != u'{' || close == std::u16string::npos) return false;
    path_token token;
    if (!find_token(spec.substr(1, close - 1), token)) return false;
    return token == path_token::temp || token == path_token::home || token == path_token::cache_dir ||
           token == path_token::program || token == path_token::program_base || token == path_token::program_dir;
}

}  // namespace

std::vector<std::u16string> spec_tokens(std::u16string_view spec) {
    std::vector<std::u16string> tokens;
    std::u16string name;
    bool open = false;
    for (char16_t c : spec) {
        if (c == u'{') {
            name.clear();
            open = true;
        } else if (c == u'}' && open) {
            tokens.push_back(name);
            open = false;
        } else if (open) {
            name.push_back(c);
        }
    }
    return tokens;
}

bool spec_is_per_run(std::u16string_view spec) {
    for (const std::u16string& token : spec_tokens(spec)) {
        path_token found;
        if (find_token(token, found) && is_run_identifier(found)) return true;
    }
    return false;
}

unpack_plan decide_unpack_plan(const unpack_input& input, const build_settings& settings,
                               const std::vector<entry>& entries, std::vector<std::string>& problems) {
    unpack_plan plan;
    plan.cache = input.cache;
    plan.spec = input.cache ? default_cache_spec<char16_t>.text : default_per_run_spec<char16_t>.text;
    if (!input.unpack_to.empty()) {
        auto wide = utf8_to_utf16(input.unpack_to);
        if (!wide) {
            problems.push_back("--unpack-to: not valid UTF-8");
            return plan;
        }
        plan.spec = *wide;
        if (!spec_is_rooted(plan.spec)) {
            problems.push_back("--unpack-to " + input.unpack_to +
                               ": a relative path, which would put the folder wherever the program is started "
                               "from; begin it with {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR}, a drive (C:\\) or "
                               "a UNC root (\\\\server\\share)");
        }
        bool per_run = spec_is_per_run(plan.spec);
        if (input.cache && per_run) {
            problems.push_back("--unpack-to " + input.unpack_to +
                               ": names a run identifier ({PID}, {TIME}, {TIME_US} or {RANDOM}), so it is a "
                               "folder of its own for each run and cannot be the --cache folder");
        }
        plan.cache = !per_run;
        // The launcher expands the spec into a path buffer of 4096 units.
        if (plan.spec.size() > 4095) problems.push_back("--unpack-to: longer than the launcher's 4095 units");
    }
    const std::vector<std::u16string> tokens = spec_tokens(plan.spec);
    for (const std::u16string& token : tokens) {
        path_token found;
        if (!find_token(token, found)) {
            problems.push_back("--unpack-to " + input.unpack_to + ": unknown token {" + utf16_to_display(token) + "}");
        }
    }
    size_t last_open = plan.spec.rfind(u'{');
    if (last_open != std::u16string::npos && plan.spec.find(u'}', last_open) == std::u16string::npos) {
        problems.push_back("--unpack-to " + input.unpack_to + ": a token is opened with '{' and never closed");
    }
    const std::string& level = input.cache_verify;
    if (level == "full" || level == "quick") {
        if (!plan.cache) problems.push_back("--cache-verify " + level + ": needs a cache (--cache, or --unpack-to without a run identifier)");
        plan.full = plan.cache && level == "full";
        plan.quick = plan.cache && level == "quick";
    } else if (!level.empty() && level != "sizes") {
        problems.push_back("--cache-verify " + level + ": must be sizes, quick or full");
    }
    if (!plan.cache) return plan;

    check_setting_component(tokens, path_token::company, settings.company_name, "--company", problems);
    check_setting_component(tokens, path_token::product, settings.product_name, "--product", problems);
    check_setting_component(tokens, path_token::version, settings.version, "--app-version", problems);
    const std::u32string reserved[] = {fold_case(format::completion_record_name<char16_t>.text),
                                       fold_case(format::in_use_name<char16_t>.text)};
    for (const entry& e : entries) {
        std::u32string folded = fold_case(e.name);
        if (std::find(std::begin(reserved), std::end(reserved), folded) != std::end(reserved)) {
            problems.push_back(e.shown + ": the cache folder keeps a file of its own under this name");
        }
    }
    return plan;
}

std::u16string payload_id_of(std::string_view blob) {
    std::string hex = hex_prefix(sha256_of(blob), format::payload_id_units / 2);
    return std::u16string(hex.begin(), hex.end());
}

entry_digester::entry_digester(const std::vector<entry>& entries)
    : entries_(entries), hash_(format::xxh64_seed) {
    if (!entries_.empty()) {
        header_left_ = entry_header_size(entries_[0].name);
        content_left_ = entries_[0].size;
    }
    finish_entries();
}

void entry_digester::finish_entries() {
    while (!complete() && header_left_ == 0 && content_left_ == 0) {
        digests_.push_back(hash_.digest());
        hash_ = xxh64(format::xxh64_seed);
        if (!complete()) {
            header_left_ = entry_header_size(entries_[digests_.size()].name);
            content_left_ = entries_[digests_.size()].size;
        }
    }
}

void entry_digester::take(const char* data, size_t size) {
    // Each entry's header is skipped and its content hashed; what follows
    // the last entry (the end marker) is not an entry's.
    while (size > 0 && !complete()) {
        if (header_left_ > 0) {
            size_t skip = static_cast<size_t>(std::min<uint64_t>(header_left_, size));
            header_left_ -= skip, data += skip, size -= skip;
        } else {
            size_t take = static_cast<size_t>(std::min<uint64_t>(content_left_, size));
            hash_.update(data, take);
            content_left_ -= take, data += take, size -= take;
        }
        finish_entries();
    }
}

std::string encode_cache_plan(const unpack_plan& plan, const std::u16string& payload_id,
                              const std::vector<entry>& entries, const std::vector<uint64_t>& digests) {
    std::string out(format::magic, format::magic + sizeof format::magic);
    out.push_back(static_cast<char>(plan.cache ? format::mode_cache : format::mode_per_run));
    out.push_back(static_cast<char>(plan.full    ? format::verify_full
                                    : plan.quick ? format::verify_quick
                                                 : format::verify_sizes));
    append_little(out, plan.spec.size(), 2);
    append_little(out, payload_id.size(), 2);
    append_little(out, plan.full ? format::digest_xxh64 : format::digest_none, 2);
    append_little(out, plan.cache ? entries.size() : 0, 4);
    auto append_text = [&](const std::u16string& text) {
        for (char16_t unit : text) append_little(out, unit, 2);
        append_little(out, 0, 2);
    };
    append_text(plan.spec);
    append_text(payload_id);
    if (!plan.cache) return out;
    for (size_t i = 0; i < entries.size(); ++i) {
        append_little(out, entries[i].name.size(), 2);
        append_text(entries[i].name);
        append_little(out, entries[i].size, 8);
        if (plan.full) append_little(out, digests[i], format::digest_size);
    }
    return out;
}

std::string read_cache_plan(std::string_view block, cache_plan_summary& summary) {
    if (block.size() < format::header_size || std::memcmp(block.data(), format::magic, sizeof format::magic) != 0) {
        return "the cache plan has no valid header";
    }
    uint8_t mode = static_cast<uint8_t>(block[format::mode_offset]);
    uint8_t verify = static_cast<uint8_t>(block[format::verify_offset]);
    if ((mode != format::mode_per_run && mode != format::mode_cache) ||
        (verify != format::verify_sizes && verify != format::verify_full && verify != format::verify_quick)) {
        return "the cache plan names an unknown mode or verification level";
    }
    summary.cache = mode == format::mode_cache;
    summary.full = verify == format::verify_full;
    summary.quick = verify == format::verify_quick;
    summary.entries = static_cast<uint32_t>(read_little(block.data() + format::entry_count_offset, 4));
    size_t at = format::header_size;
    auto read_text = [&](size_t units, std::u16string& text) {
        if ((units + 1) * 2 > block.size() - at) return false;
        text.clear();
        for (size_t i = 0; i < units; ++i) {
            text.push_back(static_cast<char16_t>(read_little(block.data() + at + 2 * i, 2)));
        }
        at += (units + 1) * 2;
        return true;
    };
    if (!read_text(read_little(block.data() + format::spec_units_offset, 2), summary.spec) ||
        !read_text(read_little(block.data() + format::id_units_offset, 2), summary.payload_id)) {
        return "the cache plan is cut short";
    }
    return "";
}

}  // namespace vastel::pack
