// The name the system gives the file an open handle refers to, for the code
// that must know where a handle really lies before it deletes or enters
// anything through it.
//
// The name is the one the object manager keeps for the open file: links,
// junctions and mount points already resolved (a handle opened through one
// names where it led), but short names and the device left as the path
// spelled them, so two names from here compare as text when both were
// opened through the same folder. Windows spells the device
// "\Device\HarddiskVolumeN", Wine "\??\C:"; only names from here are to be
// compared with each other.
//
// GetFinalPathNameByHandleW would give a DOS path, but under Wine it gives up
// on any path past about 260 units (its own buffer is that small), and on
// Windows its DOS form costs a query of the mount manager per call; so the
// object name is asked of ntdll, bound when first called. Safe on several
// threads at once.
#pragma once

#include <stddef.h>
#include <windows.h>

namespace vastel {

// Units a name may have here: a tree path and a device prefix.
constexpr size_t object_name_capacity = 4096 + 128;

// The name of handle's file into name (object_name_capacity units, without a
// terminating zero) and its length in units into *length. false when the
// system gives none, or one that does not fit.
bool read_object_name(HANDLE handle, wchar_t* name, size_t* length);

// Binds the lookup now, on the calling thread: a thread that must never enter
// the loader (a console handler) then reads names without it.
void bind_object_names();

}  // namespace vastel
