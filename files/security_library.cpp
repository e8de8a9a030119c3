#include "files/security_library.h"

#include "paths/system_function.h"

namespace {

FARPROC find_export(const char* name) {
    // Already loaded in every process: no search for it can be misled.
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    FARPROC address = kernelbase != nullptr ? GetProcAddress(kernelbase, name) : nullptr;
    if (address != nullptr) return address;
    HMODULE advapi32 = system_library(L"advapi32.dll");
    return advapi32 != nullptr ? GetProcAddress(advapi32, name) : nullptr;
}

template <typename Function>
Function bound(Function volatile& cache, const char* name) {
    Function function = bind_once(cache, name, find_export);
    if (function == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return function;
}

open_process_token_function volatile real_open_process_token;
get_token_information_function volatile real_get_token_information;
initialize_acl_function volatile real_initialize_acl;
add_access_allowed_ace_ex_function volatile real_add_access_allowed_ace_ex;
initialize_security_descriptor_function volatile real_initialize_security_descriptor;
set_security_descriptor_dacl_function volatile real_set_security_descriptor_dacl;
set_security_descriptor_owner_function volatile real_set_security_descriptor_owner;
set_security_descriptor_control_function volatile real_set_security_descriptor_control;
get_kernel_object_security_function volatile real_get_kernel_object_security;
get_security_descriptor_owner_function volatile real_get_security_descriptor_owner;
equal_sid_function volatile real_equal_sid;

BOOL WINAPI bind_open_process_token(HANDLE process, DWORD access, PHANDLE token) {
    open_process_token_function function = bound(real_open_process_token, "OpenProcessToken");
    return function != nullptr ? function(process, access, token) : FALSE;
}

BOOL WINAPI bind_get_token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD capacity,
                                       PDWORD length) {
    get_token_information_function function = bound(real_get_token_information, "GetTokenInformation");
    return function != nullptr ? function(token, kind, buffer, capacity, length) : FALSE;
}

BOOL WINAPI bind_initialize_acl(PACL acl, DWORD capacity, DWORD revision) {
    initialize_acl_function function = bound(real_initialize_acl, "InitializeAcl");
    return function != nullptr ? function(acl, capacity, revision) : FALSE;
}

BOOL WINAPI bind_add_access_allowed_ace_ex(PACL acl, DWORD revision, DWORD flags, DWORD access, PSID sid) {
    add_access_allowed_ace_ex_function function = bound(real_add_access_allowed_ace_ex, "AddAccessAllowedAceEx");
    return function != nullptr ? function(acl, revision, flags, access, sid) : FALSE;
}

BOOL WINAPI bind_initialize_security_descriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    initialize_security_descriptor_function function =
        bound(real_initialize_security_descriptor, "InitializeSecurityDescriptor");
    return function != nullptr ? function(descriptor, revision) : FALSE;
}

BOOL WINAPI bind_set_security_descriptor_dacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted) {
    set_security_descriptor_dacl_function function =
        bound(real_set_security_descriptor_dacl, "SetSecurityDescriptorDacl");
    return function != nullptr ? function(descriptor, present, acl, defaulted) : FALSE;
}

BOOL WINAPI bind_set_security_descriptor_owner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
    set_security_descriptor_owner_function function =
        bound(real_set_security_descriptor_owner, "SetSecurityDescriptorOwner");
    return function != nullptr ? function(descriptor, owner, defaulted) : FALSE;
}

BOOL WINAPI bind_set_security_descriptor_control(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                                 SECURITY_DESCRIPTOR_CONTROL bits) {
    set_security_descriptor_control_function function =
        bound(real_set_security_descriptor_control, "SetSecurityDescriptorControl");
    return function != nullptr ? function(descriptor, mask, bits) : FALSE;
}

BOOL WINAPI bind_get_kernel_object_security(HANDLE object, SECURITY_INFORMATION wanted, PSECURITY_DESCRIPTOR descriptor,
                                            DWORD capacity, LPDWORD needed) {
    get_kernel_object_security_function function = bound(real_get_kernel_object_security, "GetKernelObjectSecurity");
    return function != nullptr ? function(object, wanted, descriptor, capacity, needed) : FALSE;
}

BOOL WINAPI bind_get_security_descriptor_owner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
    get_security_descriptor_owner_function function =
        bound(real_get_security_descriptor_owner, "GetSecurityDescriptorOwner");
    return function != nullptr ? function(descriptor, owner, defaulted) : FALSE;
}

BOOL WINAPI bind_equal_sid(PSID first, PSID second) {
    equal_sid_function function = bound(real_equal_sid, "EqualSid");
    return function != nullptr ? function(first, second) : FALSE;
}

}  // namespace

open_process_token_function open_process_token_call = bind_open_process_token;
get_token_information_function get_token_information_call = bind_get_token_information;
initialize_acl_function initialize_acl_call = bind_initialize_acl;
add_access_allowed_ace_ex_function add_access_allowed_ace_ex_call = bind_add_access_allowed_ace_ex;
initialize_security_descriptor_function initialize_security_descriptor_call = bind_initialize_security_descriptor;
set_security_descriptor_dacl_function set_security_descriptor_dacl_call = bind_set_security_descriptor_dacl;
set_security_descriptor_owner_function set_security_descriptor_owner_call = bind_set_security_descriptor_owner;
set_security_descriptor_control_function set_security_descriptor_control_call = bind_set_security_descriptor_control;
get_kernel_object_security_function get_kernel_object_security_call = bind_get_kernel_object_security;
get_security_descriptor_owner_function get_security_descriptor_owner_call = bind_get_security_descriptor_owner;
equal_sid_function equal_sid_call = bind_equal_sid;
