// The run identifiers: the values of the path spec tokens {PID}, {TIME},
// {TIME_US} and {RANDOM}, which make each per-run directory unique and let a
// child process arrive at the same directory as its parent.
//
// {PID} reads VASTEL_ONEFILE_PARENT. {TIME}, {TIME_US} and {RANDOM} are made
// once and memoised in VASTEL_ONEFILE_START, VASTEL_ONEFILE_TIME_US and
// VASTEL_ONEFILE_RANDOM: a later expansion, in this process or in a process
// that inherits its environment, reuses the stored text unexamined.
//
// Each append_* appends at the end of output (capacity units, terminating zero
// included); a value that does not fit is the abnormal stop. None returns a
// failure.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "format/unpack_spec.h"

namespace vastel {

constexpr size_t random_id_capacity = random_id_length + 1;
constexpr size_t time_text_capacity = 1024;

// The parent run's process ID: VASTEL_ONEFILE_PARENT if set (every unit must
// be a decimal digit, else the abnormal stop), otherwise the own process ID.
// Never writes the environment.
void append_parent_pid(wchar_t* output, size_t capacity);

// This process's own ID in decimal, no sign and no leading zeros.
void append_own_process_id(wchar_t* output, size_t capacity);

// The start time in 100-nanosecond units since 1601, memoised.
void append_start_time(wchar_t* output, size_t capacity);

// The microseconds within the current second, six digits, memoised.
void append_time_us(wchar_t* output, size_t capacity);

// A fresh 11-character random text, memoised.
void append_random_id(wchar_t* output, size_t capacity);

// Whether text is a random text's shape: random_id_length units of its
// alphabet (base64url) and the end. Folder names that carry one are told
// from others' by it.
bool is_random_id(const wchar_t* text);

// ---- for tests -------------------------------------------------------------
// Nothing outside run_ids.cpp uses what follows; tests use it to check the
// identifiers without their memo.

// A fresh random text seeded from the performance counter, the process ID and
// a stack address. The text lives in a process-wide buffer that the next call
// overwrites.
const wchar_t* make_random_id();

// The text that the xorshift32 generator started at seed (never 0) gives:
// the low bytes of its first 8 outputs in unpadded base64url. text holds
// random_id_capacity units.
void random_id_from_seed(uint32_t seed, wchar_t* text);

// filetime (100-nanosecond units since 1601) as the {TIME} and {TIME_US}
// texts, into text of capacity units (at least 24 for either).
void format_start_time(unsigned long long filetime, wchar_t* text, size_t capacity);
void format_time_us(unsigned long long filetime, wchar_t* text, size_t capacity);

}  // namespace vastel
