// Constants fixed when a launcher is built. They are defined by the generated
// source that vastel-pack writes for each launcher (payload blob, its length,
// the five build-time settings and the cache plan), never read from anywhere at run time.
#pragma once

extern "C" {
// The embedded blob: magic, one zstd frame, trailer.
extern const unsigned char payload_blob[];
extern const unsigned long long payload_blob_length;

// The build-time settings, zero-terminated UTF-16.
extern const wchar_t build_company_name[];
extern const wchar_t build_product_name[];
extern const wchar_t build_version[];
extern const wchar_t build_file_version[];
extern const wchar_t build_product_version[];

// The cache plan, laid out as resources/cache_plan_format.h states. Read
// through embedded_cache_plan() (paths/cache_plan.h) only.
extern const unsigned char cache_plan[];
extern const unsigned long long cache_plan_length;
}
