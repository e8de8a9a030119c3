#include "files/owner_only.h"

#include "console/abnormal_stop.h"
#include "files/security_library.h"

namespace vastel {

namespace {

// A self-relative descriptor with an owner alone: the header and one SID.
constexpr DWORD owner_descriptor_capacity = sizeof(SECURITY_DESCRIPTOR_RELATIVE) + SECURITY_MAX_SID_SIZE;
alignas(8) unsigned char owner_descriptor[owner_descriptor_capacity];

// The largest user SID and its TOKEN_USER header, and an ACL of one allowed
// entry for such a SID, so the descriptor needs no heap.
constexpr DWORD token_user_capacity = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE;
constexpr DWORD acl_capacity = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE;

alignas(8) unsigned char token_user_buffer[token_user_capacity];
alignas(8) unsigned char acl_buffer[acl_capacity];
SECURITY_DESCRIPTOR descriptor;
SECURITY_ATTRIBUTES attributes;
bool built;
PSID user_sid;

}  // namespace

PSID current_user_sid() {
    if (user_sid != nullptr) return user_sid;
    HANDLE token = nullptr;
    if (!open_process_token_call(GetCurrentProcess(), TOKEN_QUERY, &token)) abnormal_stop();
    DWORD length = 0;
    BOOL read = get_token_information_call(token, TokenUser, token_user_buffer, token_user_capacity, &length);
    CloseHandle(token);
    if (!read) abnormal_stop();
    user_sid = reinterpret_cast<TOKEN_USER*>(token_user_buffer)->User.Sid;
    return user_sid;
}

SECURITY_ATTRIBUTES* owner_only_attributes() {
    if (built) return &attributes;
    PSID user = current_user_sid();
    ACL* acl = reinterpret_cast<ACL*>(acl_buffer);
    if (!initialize_acl_call(acl, acl_capacity, ACL_REVISION)) abnormal_stop();
    if (!add_access_allowed_ace_ex_call(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                        user)) {
        abnormal_stop();
    }
    if (!initialize_security_descriptor_call(&descriptor, SECURITY_DESCRIPTOR_REVISION)) abnormal_stop();
    if (!set_security_descriptor_dacl_call(&descriptor, TRUE, acl, FALSE)) abnormal_stop();
    // Named, not left to the token's default owner: an elevated run where
    // the Administrators group owns what its members create (the servers'
    // default) would otherwise make folders that neither the sweep nor a
    // cache verification counts as this user's.
    if (!set_security_descriptor_owner_call(&descriptor, user, FALSE)) abnormal_stop();
    // Protected: the temporary folder's own entries (often Everyone or
    // Users with write access) are not inherited into the per-run folder.
    if (!set_security_descriptor_control_call(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) abnormal_stop();
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    built = true;
    return &attributes;
}

bool owned_by_current_user(HANDLE object) {
    DWORD needed = 0;
    if (!get_kernel_object_security_call(object, OWNER_SECURITY_INFORMATION, owner_descriptor,
                                         owner_descriptor_capacity, &needed)) {
        return false;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!get_security_descriptor_owner_call(owner_descriptor, &owner, &defaulted) || owner == nullptr) return false;
    return equal_sid_call(owner, current_user_sid()) != 0;
}

bool made_by_current_user(HANDLE folder) {
    if (owned_by_current_user(folder)) return true;
    // Only then the volume: under Wine its query costs more than the owner's.
    DWORD flags = 0;
    bool owners_kept = !GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
                       (flags & FILE_PERSISTENT_ACLS) != 0;
    return !owners_kept;
}

}  // namespace vastel
