// The security functions the launcher uses, bound when first called.
//
// Importing advapi32 costs every process start (under Wine it brings sechost
// and ucrtbase along, about 50 server round trips), and a child run never
// calls these: only a parent run makes a folder for its owner alone and asks
// who owns a folder it would sweep. Since Windows 8 kernelbase.dll, which
// every process has loaded, exports them all; where it lacks one (Windows 7),
// advapi32.dll is loaded from the system directory alone and gives it.
//
// Each pointer, typed by the system's own declaration of its function
// (LATE_BOUND_FUNCTION in paths/system_function.h), starts out at a function
// that binds the real one on its first call and then calls it; a test may
// point it at a replacement. Without the function the call returns FALSE with
// ERROR_PROC_NOT_FOUND. Safe on the main thread and the console handler's
// thread at once.
#pragma once

#include <windows.h>

namespace vastel {

extern decltype(&OpenProcessToken) open_process_token_call;
extern decltype(&GetTokenInformation) get_token_information_call;
extern decltype(&InitializeAcl) initialize_acl_call;
extern decltype(&AddAccessAllowedAceEx) add_access_allowed_ace_ex_call;
extern decltype(&InitializeSecurityDescriptor) initialize_security_descriptor_call;
extern decltype(&SetSecurityDescriptorDacl) set_security_descriptor_dacl_call;
extern decltype(&SetSecurityDescriptorOwner) set_security_descriptor_owner_call;
extern decltype(&SetSecurityDescriptorControl) set_security_descriptor_control_call;
extern decltype(&GetKernelObjectSecurity) get_kernel_object_security_call;
extern decltype(&GetSecurityDescriptorOwner) get_security_descriptor_owner_call;
// EqualSid tells a failure by FALSE too, which reads as "not equal".
extern decltype(&EqualSid) equal_sid_call;

}  // namespace vastel
