// Test support: replaces the address that a statically linked program's
// import table holds for one system function, so that a test can count or
// refuse the launcher's calls without the launcher knowing. The launcher's
// calls go through these slots (its system functions are dllimport).
#pragma once

#include <windows.h>

// Declares the import slot of a function, e.g. IMPORT_SLOT(Sleep).
#define IMPORT_SLOT(function) extern "C" void* __imp_##function

// Stores replacement in *slot and returns what was there.
inline void* swap_import(void** slot, void* replacement) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    void* previous = *slot;
    *slot = replacement;
    VirtualProtect(slot, sizeof *slot, old, &old);
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    return previous;
}

// Puts replacement into the slot for the lifetime of the object.
struct scoped_import {
    void** slot;
    void* original;
    scoped_import(void** s, void* replacement) : slot(s), original(swap_import(s, replacement)) {}
    ~scoped_import() { swap_import(slot, original); }
    scoped_import(const scoped_import&) = delete;
    scoped_import& operator=(const scoped_import&) = delete;
};
