// Path spec expansion: {TOKEN} placeholders replaced by run-time values.
#pragma once

#include <stddef.h>

// Expands spec into output (capacity units, terminating zero included).
// true: the whole spec was expanded. false: unknown token, literal text that
// does not fit, a shell folder the system cannot give, or {TEMP} giving
// nothing; output then holds the text expanded so far. A token value that does
// not fit ends the process (abnormal stop).
bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity);

// Appends the shell folder (a CSIDL value) to destination; false when the
// system does not give it, destination unchanged.
bool append_shell_folder(wchar_t* destination, int folder, size_t capacity);
