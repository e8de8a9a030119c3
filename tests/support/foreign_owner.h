// Test support: a stand-in for GetKernelObjectSecurity that reports SYSTEM as
// the owner, as for a folder a service made. Wine keeps no owner but the
// user's, so another owner can only be the system's answer replaced.
#pragma once

#include <windows.h>

inline BOOL WINAPI owned_by_system(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor, DWORD capacity,
                                   LPDWORD needed) {
    static unsigned char system_sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system_sid;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &size);
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&absolute, system_sid, FALSE);
    *needed = capacity;
    return MakeSelfRelativeSD(&absolute, descriptor, needed);
}
