// The unpack spec's vocabulary, which vastel-pack checks a spec against and
// the launcher expands: the token names, the longest name a token may have,
// the specs used when none is given and the per-run folder's name that the
// sweep recognises. Token names match ignoring ASCII case.
#pragma once

#include <stddef.h>

#include "format/text_units.h"

namespace vastel {

enum class path_token {
    temp, program, program_base, program_dir, pid, home, cache_dir,
    company, product, version, file_version, product_version,
    random, time_us, time, payload_id,
};

struct path_token_name {
    const char* name;
    path_token token;
};

constexpr path_token_name path_token_names[] = {
    {"TEMP", path_token::temp},
    {"PROGRAM", path_token::program},
    {"PROGRAM_BASE", path_token::program_base},
    {"PROGRAM_DIR", path_token::program_dir},
    {"PID", path_token::pid},
    {"HOME", path_token::home},
    {"CACHE_DIR", path_token::cache_dir},
    {"COMPANY", path_token::company},
    {"PRODUCT", path_token::product},
    {"VERSION", path_token::version},
    {"FILE_VERSION", path_token::file_version},
    {"PRODUCT_VERSION", path_token::product_version},
    {"RANDOM", path_token::random},
    {"TIME_US", path_token::time_us},
    {"TIME", path_token::time},
    {"PAYLOAD_ID", path_token::payload_id},
};

// The launcher reads a token's name into this many units, its zero unit
// included; a longer name is no token.
constexpr size_t path_token_name_capacity = 1024;

// Finds the token named by the length units at name; false for none.
template <typename unit>
constexpr bool find_path_token(const unit* name, size_t length, path_token* found) {
    if (length >= path_token_name_capacity) return false;
    for (const path_token_name& entry : path_token_names) {
        if (equals_ascii_ignoring_case(name, length, entry.name)) {
            *found = entry.token;
            return true;
        }
    }
    return false;
}

// The run identifiers: a spec that names one is a folder of its own per run.
constexpr bool is_run_identifier(path_token token) {
    return token == path_token::pid || token == path_token::time || token == path_token::time_us ||
           token == path_token::random;
}

// The specs used when none is given: a per-run folder in the temporary
// folder, and a cache folder per company, product and payload.
constexpr char default_per_run_spec_text[] = "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
constexpr char default_cache_spec_text[] = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{PAYLOAD_ID}";
template <typename unit>
constexpr auto default_per_run_spec = in_units<unit>(default_per_run_spec_text);
template <typename unit>
constexpr auto default_cache_spec = in_units<unit>(default_cache_spec_text);

// The default per-run folder's name as the sweep recognises it:
// run_folder_prefix, the parent's process ID in decimal, '_', {TIME_US}
// (run_folder_time_digits digits), '_', {RANDOM} (random_id_length base64url
// characters).
constexpr char run_folder_prefix_text[] = "onefile_";
constexpr size_t run_folder_prefix_length = sizeof run_folder_prefix_text - 1;
template <typename unit>
constexpr auto run_folder_prefix = in_units<unit>(run_folder_prefix_text);
constexpr size_t run_folder_time_digits = 6;
constexpr size_t random_id_length = 11;

}  // namespace vastel
