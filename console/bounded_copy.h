// Bounded copies into fixed buffers.
//
// Every copy or append of a string into a fixed buffer in the launcher goes
// through these. A capacity counts units (UTF-16 code units for wide buffers,
// bytes for narrow ones) and includes the terminating zero, so a buffer of N
// units holds at most N - 1 units of text. A source that does not fit is
// never cut short: the process ends through abnormal_stop(), with no message,
// and nothing is written beyond the buffer.
#pragma once

#include <stddef.h>

#include "console/abnormal_stop.h"

namespace vastel {

// Copies src into dst from its first unit.
void bounded_copy(wchar_t* dst, size_t capacity, const wchar_t* src);
void bounded_copy(char* dst, size_t capacity, const char* src);

// Appends src after the text already in dst (which must be zero-terminated
// within capacity).
void bounded_append(wchar_t* dst, size_t capacity, const wchar_t* src);
void bounded_append(char* dst, size_t capacity, const char* src);

// Appends the first count units of src (which need not be zero-terminated).
void bounded_append_units(wchar_t* dst, size_t capacity, const wchar_t* src, size_t count);

// Appends the first count units of src (or its units up to its zero, when
// that comes first) at dst[*end] and moves *end to the new end of the text.
// *end is the caller's running length of dst, so a builder that appends many
// small pieces never rescans the buffer for its end.
void bounded_append_at(wchar_t* dst, size_t capacity, size_t* end, const wchar_t* src, size_t count);

// Appends the narrow text src, each byte widened on its own by the C
// runtime's mbstowcs (in the "C" locale, to the unit of the same value). A
// byte that does not give exactly one unit is the abnormal stop.
void bounded_append_widened(wchar_t* dst, size_t capacity, const char* src);

}  // namespace vastel
