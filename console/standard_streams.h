// Console attachment and usable standard streams for a GUI-subsystem process.
//
// Run once per process on the main thread, before any other thread exists.
// Attaches to the console of the process that started this one, gives every
// C-runtime standard stream without a descriptor one (the standard handle,
// else the NUL device, else the console device), sets the console modes
// behind the streams it repairs, makes stdout and stderr unbuffered and
// installs the resulting handles with SetStdHandle. Reports nothing, never
// stops the process; handles opened here stay open for the process's life.
#pragma once

#include <windows.h>

namespace vastel {

void setup_standard_streams();

// Whether a console is attached to the process, even one whose streams the
// user sent to NUL on purpose: the only kind of process that console events
// reach. The list of a process without a console is empty.
bool process_has_console();

// ---- for tests -------------------------------------------------------------
// Nothing outside standard_streams.cpp uses what follows; tests use it to drive
// the repair step by step.

// Set by the first repair when a stream still has no descriptor afterwards;
// read by the second repair, which then falls back to the console device.
extern bool stdout_unusable;
extern bool stderr_unusable;
extern bool stdin_unusable;

// Adds always_bits and, where the console accepts them, tried_bits to the
// console mode of handle. A handle that is not a console is left alone.
void update_console_mode(HANDLE handle, DWORD always_bits, DWORD tried_bits);

}  // namespace vastel
