// Access to the process environment by ASCII name, through the system's
// GetEnvironmentVariableW/SetEnvironmentVariableW (the C runtime's copy of the
// environment is neither read nor updated). Names of up to 39 characters;
// a longer name, or a byte that does not widen to exactly one unit, is the
// abnormal stop.
#pragma once

namespace vastel {

// A heap copy of the value (the caller owns it), or null when the variable is
// missing, empty, longer than 32767 units, or the copy cannot be made.
wchar_t* env_get(const char* name);

// Creates or replaces the variable; failures go unnoticed.
void env_set(const char* name, const wchar_t* value);

// Removes the variable; removing a missing one is no error.
void env_unset(const char* name);

// ---- for tests -------------------------------------------------------------
// env_get's own lookup, by a wide name of any length; nothing outside env.cpp
// calls it.
wchar_t* env_get_wide(const wchar_t* name);

}  // namespace vastel
