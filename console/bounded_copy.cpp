#include "console/bounded_copy.h"

#include <stdlib.h>

namespace vastel {

namespace {

template <typename Unit>
size_t text_length_within(const Unit* dst, size_t capacity) {
    size_t length = 0;
    while (length < capacity && dst[length] != 0) ++length;
    // A buffer with no terminator inside its capacity has no room left.
    if (length == capacity) abnormal_stop();
    return length;
}

// Stores src[0..count) (or up to its zero when count is unbounded) at
// dst[start], checking before every unit that the unit and a terminating
// zero still fit. Returns the new length of the text.
template <typename Unit>
size_t store_units(Unit* dst, size_t capacity, size_t start, const Unit* src, size_t count) {
    size_t at = start;
    for (size_t i = 0; i < count && src[i] != 0; ++i) {
        if (at + 2 > capacity) abnormal_stop();
        dst[at++] = src[i];
    }
    if (at + 1 > capacity) abnormal_stop();
    dst[at] = 0;
    return at;
}

}  // namespace

void bounded_copy(wchar_t* dst, size_t capacity, const wchar_t* src) {
    store_units(dst, capacity, 0, src, static_cast<size_t>(-1));
}

void bounded_copy(char* dst, size_t capacity, const char* src) {
    store_units(dst, capacity, 0, src, static_cast<size_t>(-1));
}

void bounded_append(wchar_t* dst, size_t capacity, const wchar_t* src) {
    store_units(dst, capacity, text_length_within(dst, capacity), src, static_cast<size_t>(-1));
}

void bounded_append(char* dst, size_t capacity, const char* src) {
    store_units(dst, capacity, text_length_within(dst, capacity), src, static_cast<size_t>(-1));
}

void bounded_append_widened(wchar_t* dst, size_t capacity, const char* src) {
    for (const char* p = src; *p != 0; ++p) {
        const char one[2] = {*p, 0};
        wchar_t unit[2] = {0, 0};
        if (mbstowcs(unit, one, 2) != 1) abnormal_stop();
        bounded_append_units(dst, capacity, unit, 1);
    }
}

void bounded_append_units(wchar_t* dst, size_t capacity, const wchar_t* src, size_t count) {
    store_units(dst, capacity, text_length_within(dst, capacity), src, count);
}

void bounded_append_at(wchar_t* dst, size_t capacity, size_t* end, const wchar_t* src, size_t count) {
    // An end that is not where the text ends would let the copy run past a
    // terminator it cannot see; it is taken from the caller, never searched.
    if (*end >= capacity || dst[*end] != 0) abnormal_stop();
    *end = store_units(dst, capacity, *end, src, count);
}

}  // namespace vastel
