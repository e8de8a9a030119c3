// The security functions the launcher uses, bound when first called.
//
// Importing advapi32 costs every process start (under Wine it brings sechost
// and ucrtbase along, about 50 server round trips), and a child run never
// calls these: only a parent run makes a folder for its owner alone and asks
// who owns a folder it would sweep. Since Windows 8 kernelbase.dll, which
// every process has loaded, exports them all; where it lacks one (Windows 7),
// advapi32.dll is loaded from the system directory alone and gives it.
//
// Each pointer starts out at a function that binds the real one on its first
// call and then calls it; a test may point it at a replacement. Without the
// function the call returns FALSE with ERROR_PROC_NOT_FOUND. Safe on the main
// thread and the console handler's thread at once.
#pragma once

#include <windows.h>

using open_process_token_function = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using get_token_information_function = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using initialize_acl_function = BOOL(WINAPI*)(PACL, DWORD, DWORD);
using add_access_allowed_ace_ex_function = BOOL(WINAPI*)(PACL, DWORD, DWORD, DWORD, PSID);
using initialize_security_descriptor_function = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, DWORD);
using set_security_descriptor_dacl_function = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
using set_security_descriptor_owner_function = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, PSID, BOOL);
using set_security_descriptor_control_function = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                                               SECURITY_DESCRIPTOR_CONTROL);
using get_kernel_object_security_function = BOOL(WINAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD,
                                                          LPDWORD);
using get_security_descriptor_owner_function = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, PSID*, LPBOOL);
using equal_sid_function = BOOL(WINAPI*)(PSID, PSID);

extern open_process_token_function open_process_token_call;
extern get_token_information_function get_token_information_call;
extern initialize_acl_function initialize_acl_call;
extern add_access_allowed_ace_ex_function add_access_allowed_ace_ex_call;
extern initialize_security_descriptor_function initialize_security_descriptor_call;
extern set_security_descriptor_dacl_function set_security_descriptor_dacl_call;
extern set_security_descriptor_owner_function set_security_descriptor_owner_call;
extern set_security_descriptor_control_function set_security_descriptor_control_call;
extern get_kernel_object_security_function get_kernel_object_security_call;
extern get_security_descriptor_owner_function get_security_descriptor_owner_call;
// EqualSid tells a failure by FALSE too, which reads as "not equal".
extern equal_sid_function equal_sid_call;
