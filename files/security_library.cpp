#include "files/security_library.h"

#include "paths/system_function.h"

namespace vastel {

namespace {

FARPROC find_export(const char* name) {
    // Already loaded in every process: no search for it can be misled.
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    FARPROC address = kernelbase != nullptr ? GetProcAddress(kernelbase, name) : nullptr;
    if (address != nullptr) return address;
    HMODULE advapi32 = system_library(L"advapi32.dll");
    address = advapi32 != nullptr ? GetProcAddress(advapi32, name) : nullptr;
    // Whichever step failed, the caller is told the function is missing.
    if (address == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return address;
}

}  // namespace

LATE_BOUND_FUNCTION(open_process_token_call, OpenProcessToken, find_export, FALSE);
LATE_BOUND_FUNCTION(get_token_information_call, GetTokenInformation, find_export, FALSE);
LATE_BOUND_FUNCTION(initialize_acl_call, InitializeAcl, find_export, FALSE);
LATE_BOUND_FUNCTION(add_access_allowed_ace_ex_call, AddAccessAllowedAceEx, find_export, FALSE);
LATE_BOUND_FUNCTION(initialize_security_descriptor_call, InitializeSecurityDescriptor, find_export, FALSE);
LATE_BOUND_FUNCTION(set_security_descriptor_dacl_call, SetSecurityDescriptorDacl, find_export, FALSE);
LATE_BOUND_FUNCTION(set_security_descriptor_owner_call, SetSecurityDescriptorOwner, find_export, FALSE);
LATE_BOUND_FUNCTION(set_security_descriptor_control_call, SetSecurityDescriptorControl, find_export, FALSE);
LATE_BOUND_FUNCTION(get_kernel_object_security_call, GetKernelObjectSecurity, find_export, FALSE);
LATE_BOUND_FUNCTION(get_security_descriptor_owner_call, GetSecurityDescriptorOwner, find_export, FALSE);
LATE_BOUND_FUNCTION(equal_sid_call, EqualSid, find_export, FALSE);

}  // namespace vastel
