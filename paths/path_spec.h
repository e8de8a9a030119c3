// Path spec expansion: {TOKEN} placeholders replaced by run-time values.
// Token names are matched ignoring ASCII case; there is no escape, every "{"
// opens a token (dropping one already open), a "}" with no open token is
// literal text, and a token still open at the end is dropped.
#pragma once

#include <stddef.h>

namespace vastel {

// Expands spec into output (capacity units, at least 1, terminating zero
// included); the previous content is replaced.
// true: the whole spec was expanded. false: unknown token (the empty name and
// names of 1024 units or more included), literal text that does not fit, a
// shell folder the system cannot give, {TEMP} giving nothing, or {PAYLOAD_ID}
// in a launcher whose cache plan names no payload; output then
// holds the text expanded so far. A token value that does not fit ends the
// process (abnormal stop), as do a null program name and a {PID} memo that
// is not all digits.
bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

// ---- for tests -------------------------------------------------------------
// Nothing outside path_spec.cpp uses what follows; tests use it to check one
// step of the expansion alone.

// Appends the shell folder (a CSIDL value) to destination, read where the
// shell reads it (paths/user_folders.h) or, failing that, asked of the shell;
// false when the system does not give it, destination unchanged. A folder
// that does not fit capacity is the abnormal stop.
bool append_shell_folder(wchar_t* destination, int folder, size_t capacity);

}  // namespace vastel
