// SIDs built from their parts and access lists built from explicit access entries.
#include <windows.h>

#include "platform/securitytest.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// A test switch set through SetDescriptorBuildFailure. While it is true, both builders below fail
// with ERROR_NOT_ENOUGH_MEMORY before allocating anything.
std::atomic<bool> g_failBuild{false};

// One ACE held apart from its final layout. sid is a copy of the SID's bytes, so entries taken
// from the old ACL and from the caller's list can be compared by value.
struct AceEntry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::vector<BYTE> sid;
};

// Copies GetLengthSid bytes starting at the SID, so sid must point at a well-formed SID.
std::vector<BYTE> SidBytes(PSID sid) {
    const BYTE* p = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(p, p + GetLengthSid(sid));
}

// Only these two inheritance bits are translated; e.g. both set gives OBJECT_INHERIT_ACE |
// CONTAINER_INHERIT_ACE.
BYTE AceFlagsOf(DWORD inheritance) {
    BYTE flags = 0;
    if (inheritance & SUB_OBJECTS_ONLY_INHERIT) flags |= OBJECT_INHERIT_ACE;
    if (inheritance & SUB_CONTAINERS_ONLY_INHERIT) flags |= CONTAINER_INHERIT_ACE;
    return flags;
}

}  // namespace

namespace plat::security {

void SetDescriptorBuildFailure(bool fail) { g_failBuild.store(fail); }

}  // namespace plat::security

// Builds the SID in a zeroed LocalAlloc block that the caller releases with FreeSid. The block
// holds the revision, the count, the six authority bytes as given, then the first
// nSubAuthorityCount sub-authorities.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid) {
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pSid = nullptr;
    if (g_failBuild.load()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                           nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    // 8 header bytes plus 4 per sub-authority; e.g. a count of 2 gives 16 bytes. Sub-authorities
    // beyond the count are not copied.
    SIZE_T size = 8 + 4 * SIZE_T(nSubAuthorityCount);
    auto* sid = reinterpret_cast<BYTE*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size));
    if (!sid) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    sid[0] = SID_REVISION;
    sid[1] = nSubAuthorityCount;
    std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
    std::memcpy(sid + 8, subs, 4 * SIZE_T(nSubAuthorityCount));
    *pSid = sid;
    return TRUE;
}

// LocalFree returns null on success, so this returns null on success and hands back the pointer on
// failure.
PVOID FreeSid(PSID pSid) {
    if (!pSid) return nullptr;
    return LocalFree(static_cast<HLOCAL>(pSid)) == nullptr ? nullptr : pSid;
}

// Merges the old ACL with the explicit entries into a new LocalAlloc block that the caller frees.
// All deny ACEs come before all allow ACEs. *NewAcl stays null on every error after the first
// check.
DWORD SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                       PACL* NewAcl) {
    if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries)) return ERROR_INVALID_PARAMETER;
    *NewAcl = nullptr;
    if (g_failBuild.load()) return ERROR_NOT_ENOUGH_MEMORY;

    std::vector<AceEntry> denied, allowed;
    if (OldAcl) {
        // Only allow and deny ACEs can be carried over; any other revision or ACE type makes the
        // whole call fail with ERROR_INVALID_ACL.
        if (OldAcl->AclRevision != ACL_REVISION && OldAcl->AclRevision != ACL_REVISION_DS) return ERROR_INVALID_ACL;
        for (DWORD i = 0; i < OldAcl->AceCount; ++i) {
            LPVOID ace = nullptr;
            if (!GetAce(OldAcl, i, &ace)) return ERROR_INVALID_ACL;
            auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (a->Header.AceType != ACCESS_ALLOWED_ACE_TYPE && a->Header.AceType != ACCESS_DENIED_ACE_TYPE)
                return ERROR_INVALID_ACL;
            AceEntry entry{a->Header.AceType, a->Header.AceFlags, a->Mask, SidBytes(&a->SidStart)};
            (entry.type == ACCESS_DENIED_ACE_TYPE ? denied : allowed).push_back(std::move(entry));
        }
    }
    // Entries are applied in list order. SET_ACCESS removes every earlier ACE for the SID and adds
    // one allow ACE, GRANT and DENY only append, and REVOKE only removes. E.g. DENY then SET for
    // the same SID leaves just the allow ACE.
    for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_W& e = pListOfExplicitEntries[i];
        if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID) return ERROR_CALL_NOT_IMPLEMENTED;
        PSID sid = reinterpret_cast<PSID>(e.Trustee.ptstrName);
        if (!sid || !IsValidSid(sid)) return ERROR_INVALID_SID;
        std::vector<BYTE> bytes = SidBytes(sid);
        auto drop = [&](std::vector<AceEntry>& list) {
            // SIDs match when their bytes are equal, so two encodings of the same SID would
            // compare as different.
            std::erase_if(list, [&](const AceEntry& a) { return a.sid == bytes; });
        };
        switch (e.grfAccessMode) {
        case SET_ACCESS:
            drop(allowed);
            drop(denied);
            allowed.push_back({ACCESS_ALLOWED_ACE_TYPE, AceFlagsOf(e.grfInheritance), e.grfAccessPermissions, bytes});
            break;
        case GRANT_ACCESS:
            allowed.push_back({ACCESS_ALLOWED_ACE_TYPE, AceFlagsOf(e.grfInheritance), e.grfAccessPermissions, bytes});
            break;
        case DENY_ACCESS:
            denied.push_back({ACCESS_DENIED_ACE_TYPE, AceFlagsOf(e.grfInheritance), e.grfAccessPermissions, bytes});
            break;
        case REVOKE_ACCESS:
            drop(allowed);
            drop(denied);
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
    }
    // Each ACE takes 8 bytes for its header and mask plus its SID. E.g. two ACEs with 12-byte SIDs
    // give 8 + 20 + 20 = 48. The total must fit AclSize's 16 bits.
    size_t size = sizeof(ACL);
    for (const auto* list : {&denied, &allowed})
        for (const auto& a : *list) size += 8 + a.sid.size();
    if (size > 0xFFFF) return ERROR_INVALID_PARAMETER;
    auto* acl = reinterpret_cast<BYTE*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size));
    if (!acl) return ERROR_NOT_ENOUGH_MEMORY;
    auto* header = reinterpret_cast<ACL*>(acl);
    header->AclRevision = ACL_REVISION;
    header->AclSize = WORD(size);
    header->AceCount = WORD(denied.size() + allowed.size());
    BYTE* out = acl + sizeof(ACL);
    // The lists are written in the same deny-then-allow order used for sizing, so out ends exactly
    // at AclSize.
    for (const auto* list : {&denied, &allowed}) {
        for (const auto& a : *list) {
            WORD aceSize = WORD(8 + a.sid.size());
            out[0] = a.type;
            out[1] = a.flags;
            std::memcpy(out + 2, &aceSize, 2);
            std::memcpy(out + 4, &a.mask, 4);
            std::memcpy(out + 8, a.sid.data(), a.sid.size());
            out += aceSize;
        }
    }
    *NewAcl = header;
    return ERROR_SUCCESS;
}
