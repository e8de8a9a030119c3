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

}  // namespace vastel::pack
