#include "paths/run_ids.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "paths/env.h"

namespace vastel {

namespace {

constexpr size_t pid_text_capacity = 128;
constexpr int random_id_bytes = 8;

const wchar_t random_id_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

wchar_t random_id_text[random_id_capacity];

// Appends the memo variable's value if it has one. An empty value reads as
// missing, so a cleared memo is made afresh.
bool append_memoised(wchar_t* output, size_t capacity, const char* variable) {
    wchar_t* value = env_get(variable);
    if (value == nullptr) return false;
    bounded_append(output, capacity, value);
    free(value);
    return true;
}

// The variable is written before the output, so the memo exists even when
// the append ends the process.
void memoise_and_append(wchar_t* output, size_t capacity, const char* variable, const wchar_t* value) {
    env_set(variable, value);
    bounded_append(output, capacity, value);
}

unsigned long long system_time_now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

uint32_t xorshift32_step(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

}  // namespace

void append_parent_pid(wchar_t* output, size_t capacity) {
    wchar_t* parent = env_get("VASTEL_ONEFILE_PARENT");
    if (parent != nullptr) {
        // The C runtime's digit class, not '0'..'9': other scripts' decimal
        // digits pass, a sign or a blank does not.
        for (const wchar_t* unit = parent; *unit != 0; ++unit) {
            if (!iswctype(*unit, _DIGIT)) abnormal_stop();
        }
        bounded_append(output, capacity, parent);
        free(parent);
        return;
    }
    append_own_process_id(output, capacity);
}

void append_own_process_id(wchar_t* output, size_t capacity) {
    char pid_text[pid_text_capacity];
    snprintf(pid_text, sizeof pid_text, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    bounded_append_widened(output, capacity, pid_text);
}

void format_start_time(unsigned long long filetime, wchar_t* text, size_t capacity) {
    swprintf(text, capacity, L"%lld", static_cast<long long>(filetime));
}

void format_time_us(unsigned long long filetime, wchar_t* text, size_t capacity) {
    unsigned long long microseconds = filetime / 10;
    swprintf(text, capacity, L"%06ld", static_cast<long>(microseconds % 1000000));
}

void append_start_time(wchar_t* output, size_t capacity) {
    if (append_memoised(output, capacity, "VASTEL_ONEFILE_START")) return;
    wchar_t text[time_text_capacity];
    format_start_time(system_time_now(), text, time_text_capacity);
    memoise_and_append(output, capacity, "VASTEL_ONEFILE_START", text);
}

void append_time_us(wchar_t* output, size_t capacity) {
    if (append_memoised(output, capacity, "VASTEL_ONEFILE_TIME_US")) return;
    wchar_t text[time_text_capacity];
    format_time_us(system_time_now(), text, time_text_capacity);
    memoise_and_append(output, capacity, "VASTEL_ONEFILE_TIME_US", text);
}

void append_random_id(wchar_t* output, size_t capacity) {
    if (append_memoised(output, capacity, "VASTEL_ONEFILE_RANDOM")) return;
    memoise_and_append(output, capacity, "VASTEL_ONEFILE_RANDOM", make_random_id());
}

void random_id_from_seed(uint32_t seed, wchar_t* text) {
    uint32_t state = seed;
    uint32_t pending = 0;
    int pending_bits = 0;
    size_t length = 0;
    for (int i = 0; i < random_id_bytes; ++i) {
        state = xorshift32_step(state);
        pending = (pending << 8) | (state & 0xFF);
        pending_bits += 8;
        while (pending_bits >= 6) {
            pending_bits -= 6;
            text[length++] = random_id_alphabet[(pending >> pending_bits) & 63];
        }
        pending &= (1u << pending_bits) - 1;
    }
    // 64 bits leave 4 over: the last character carries them in its high bits,
    // so its index is a multiple of 4.
    if (pending_bits > 0) text[length++] = random_id_alphabet[(pending << (6 - pending_bits)) & 63];
    text[length] = 0;
}

bool is_random_id(const wchar_t* text) {
    for (size_t i = 0; i < random_id_length; ++i) {
        // The alphabet's own terminator is no member of it.
        if (text[i] == 0 || wcschr(random_id_alphabet, text[i]) == nullptr) return false;
    }
    return text[random_id_length] == 0;
}

const wchar_t* make_random_id() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
    // The counter's own address adds the stack placement (randomised by the
    // system) to the mix, so two processes started in the same tick differ.
    uint64_t address = reinterpret_cast<uintptr_t>(&counter);
    uint32_t seed = static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32) ^
                    static_cast<uint32_t>(GetCurrentProcessId()) ^ static_cast<uint32_t>(address >> 32) ^
                    static_cast<uint32_t>(address);
    // xorshift stays at 0 forever from a zero state.
    if (seed == 0) seed = 1;
    random_id_from_seed(seed, random_id_text);
    return random_id_text;
}

}  // namespace vastel
