// The security of the folders the launcher creates for itself: owned by the
// user the process runs as, with a protected DACL of one entry, full control
// for that user, inherited by every file and folder created below. In a shared temporary
// folder (a service's, or C:\Windows\Temp) no other account can then plant a
// file in the folder between its creation and the application's loading, and
// nothing of the parent folder's list is inherited.
#pragma once

#include <windows.h>

namespace vastel {

// The attributes to create such a folder with: not inheritable, the
// descriptor in process-wide buffers built at the first call (main thread
// only) and kept for the process's life. A process whose own user cannot be
// read stops through the abnormal stop: it must not create a folder that
// others could write to.
SECURITY_ATTRIBUTES* owner_only_attributes();

// Whether object (a handle with READ_CONTROL) is owned by the user the
// process runs as; false when its owner cannot be read. Main thread only
// (a process-wide buffer).
bool owned_by_current_user(HANDLE object);

// Whether folder (a handle with READ_CONTROL) was made by the user the
// process runs as: owned by that user, or on a volume that keeps no owners
// (FAT), where nothing tells accounts apart. No other account can give a
// folder this user as its owner. Main thread only.
bool made_by_current_user(HANDLE folder);

// ---- for tests -------------------------------------------------------------
// The owner checks above compare with this; nothing outside owner_only.cpp
// calls it.

// The SID of the user the process runs as, in a process-wide buffer read at
// the first call (main thread only) and kept for the process's life; the
// abnormal stop when it cannot be read.
PSID current_user_sid();

}  // namespace vastel
