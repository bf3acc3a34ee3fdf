// Private directories on Windows: created with an access list for the
// current user alone, and checked for an owner and an access list that let
// nobody else put, replace or remove entries.
#include "platform_win_internal.h"

#include <aclapi.h>

#include <vector>

namespace kyx_win {

namespace {

// The current user's SID, read once from the process token.
PSID current_user() {
    static std::vector<unsigned char> buf;
    if (buf.empty()) {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buf.resize(size ? size : 1);
        if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) buf.assign(1, 0);
        CloseHandle(token);
    }
    return buf.size() > 1 ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid : nullptr;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

struct OwnerOnly {
    SECURITY_DESCRIPTOR sd;
    std::vector<unsigned char> acl;
    bool ok = false;

    OwnerOnly() {
        PSID user = current_user();
        if (!user) return;
        DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
        acl.resize(size);
        PACL a = reinterpret_cast<PACL>(acl.data());
        ok = InitializeAcl(a, size, ACL_REVISION) &&
             AddAccessAllowedAceEx(a, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, user) &&
             InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&sd, TRUE, a, FALSE) && SetSecurityDescriptorOwner(&sd, user, FALSE) &&
             SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

}  // namespace

PSECURITY_DESCRIPTOR owner_only() {
    static OwnerOnly o;
    return o.ok ? &o.sd : nullptr;
}

// Rights that let someone put, replace or remove files in a directory, or
// take it over.
static const ACCESS_MASK write_rights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_DATA |
                                        FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                        GENERIC_WRITE | GENERIC_ALL;

// The system and the administrators could do anything anyway.
bool owned_and_private(HANDLE h) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    PSID user = current_user();
    bool ok = user && owner && dacl && EqualSid(owner, user);  // a null DACL lets everyone in
    for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
            ok = false;
            break;
        }
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->AceFlags & INHERIT_ONLY_ACE)) continue;
        auto allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        if (!(allowed->Mask & write_rights)) continue;
        if (EqualSid(sid, user) || is_well_known(sid, WinLocalSystemSid) || is_well_known(sid, WinBuiltinAdministratorsSid))
            continue;
        ok = false;
    }
    LocalFree(sd);
    return ok;
}

}  // namespace kyx_win
