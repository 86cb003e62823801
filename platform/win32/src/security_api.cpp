// Security ids, access lists and descriptors in their documented binary forms, and their
// translation into the access entries the host checks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_connection.h"
#include "security_descriptor.h"
#include "win32/error_codes.h"

namespace {

constexpr BYTE kSidRevision = 1;
// Makes the longest SID accepted here 8 + 4 * 8 = 40 bytes, and matches the eight values
// AllocateAndInitializeSid takes.
constexpr BYTE kMaxSubAuthorities = 8;
constexpr DWORD kErrorInvalidAcl = 1336;

// Eight fixed bytes (revision, count and a six-byte authority), then four for each sub-authority:
// two of them make 16. It trusts the count, so ValidSid must come first for outside data.
size_t SidLength(const SID* Sid) { return 8 + 4u * Sid->SubAuthorityCount; }

// The order of the tests matters: the count is read only once Room covers the fixed part. Callers
// that do not know the size pass the 40-byte maximum, so there the memory behind the pointer must
// really hold the length the SID states.
bool ValidSid(const void* P, size_t Room) {
  const auto* sid = static_cast<const SID*>(P);
  return P && Room >= 8 && sid->Revision == kSidRevision && sid->SubAuthorityCount <= kMaxSubAuthorities &&
         SidLength(sid) <= Room;
}

// One access entry, copied out of its list. Sid holds exactly the SID's own bytes, so comparing
// two vectors compares two accounts.
struct Entry {
  BYTE Type;
  ACCESS_MASK Mask;
  std::vector<BYTE> Sid;
};

// The entries of an access list whose every length has been checked; false when it is malformed.
bool ReadAcl(const ACL* Acl, std::vector<Entry>* Out) {
  // Keeps the subtractions below from wrapping: the offset starts at sizeof(ACL) and never passes
  // AclSize.
  if (Acl->AclSize < sizeof(ACL)) return false;
  const auto* base = reinterpret_cast<const BYTE*>(Acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < Acl->AceCount; ++i) {
    if (Acl->AclSize - at < sizeof(ACCESS_ALLOWED_ACE)) return false;
    ACCESS_ALLOWED_ACE ace;
    // Copied out because an entry's place in the list need not be aligned for the structure.
    std::memcpy(&ace, base + at, sizeof ace);
    // This wraps when AceSize is below 8, but the first test of the next condition rejects such an
    // entry before sidRoom is used.
    const size_t sidRoom = ace.Header.AceSize - offsetof(ACCESS_ALLOWED_ACE, SidStart);
    if (ace.Header.AceSize < sizeof(ACCESS_ALLOWED_ACE) || ace.Header.AceSize > Acl->AclSize - at ||
        !ValidSid(base + at + offsetof(ACCESS_ALLOWED_ACE, SidStart), sidRoom))
      return false;
    const BYTE* sid = base + at + offsetof(ACCESS_ALLOWED_ACE, SidStart);
    // Takes the SID's own length, not the room: an entry of 24 bytes with a 12-byte SID has 4
    // bytes left over after 8 + 12, and they are dropped.
    Out->push_back({ace.Header.AceType, ace.Mask,
                    std::vector<BYTE>(sid, sid + SidLength(reinterpret_cast<const SID*>(sid)))});
    // Steps by the stated size, padding included. It is at least sizeof(ACCESS_ALLOWED_ACE), so
    // the offset always moves on.
    at += ace.Header.AceSize;
  }
  return true;
}

PACL WriteAcl(const std::vector<Entry>& Entries) {
  size_t size = sizeof(ACL);
  for (const Entry& e : Entries) size += offsetof(ACCESS_ALLOWED_ACE, SidStart) + e.Sid.size();
  // AclSize is a 16-bit field, so a larger list cannot be expressed. One entry with a 12-byte SID
  // makes 8 + 8 + 12 = 28 bytes.
  if (size > 0xFFFF) return nullptr;
  auto* acl = static_cast<PACL>(LocalAlloc(LPTR, size));
  if (!acl) return nullptr;
  *acl = {ACL_REVISION, 0, static_cast<WORD>(size), static_cast<WORD>(Entries.size()), 0};
  BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  for (const Entry& e : Entries) {
    const WORD aceSize = static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + e.Sid.size());
    ACCESS_ALLOWED_ACE ace = {{e.Type, 0, aceSize}, e.Mask, 0};
    // Copies only the header and mask. SidStart is where the SID itself begins, and the next copy
    // fills it.
    std::memcpy(at, &ace, offsetof(ACCESS_ALLOWED_ACE, SidStart));
    std::memcpy(at + offsetof(ACCESS_ALLOWED_ACE, SidStart), e.Sid.data(), e.Sid.size());
    at += aceSize;
  }
  return acl;
}

// The group a SID names, as the host knows it; 0 for none.
uint8_t TrusteeOf(const std::vector<BYTE>& Sid) {
  // Authority is the last of the six authority bytes, and Rids is the complete list of
  // sub-authorities in order.
  struct Row {
    BYTE Authority;
    std::vector<DWORD> Rids;
    hostlink::Trustee Who;
  };
  static const Row kRows[] = {
      {1, {SECURITY_WORLD_RID}, hostlink::Trustee::Everyone},
      {3, {SECURITY_CREATOR_OWNER_RID}, hostlink::Trustee::Creator},
      {5, {SECURITY_INTERACTIVE_RID}, hostlink::Trustee::InteractiveUsers},
      {5, {SECURITY_LOCAL_SYSTEM_RID}, hostlink::Trustee::System},
      {5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}, hostlink::Trustee::Administrators},
  };
  const auto* sid = reinterpret_cast<const SID*>(Sid.data());
  static const BYTE kZero[5] = {};
  // The authority is stored with its highest byte first, so each known one has five zeros before
  // its value.
  if (std::memcmp(sid->IdentifierAuthority.Value, kZero, 5) != 0) return 0;
  for (const Row& r : kRows) {
    // The count must match exactly: Administrators is authority 5 with 32 and 544, so a SID with
    // 32 alone, or with a third number, is not taken for it.
    if (sid->IdentifierAuthority.Value[5] != r.Authority || sid->SubAuthorityCount != r.Rids.size()) continue;
    if (std::memcmp(Sid.data() + 8, r.Rids.data(), 4 * r.Rids.size()) == 0) return static_cast<uint8_t>(r.Who);
  }
  return 0;
}

}  // namespace

WINBASEAPI HLOCAL LocalAlloc(DWORD uFlags, size_t uBytes) {
  // A request for 0 bytes still allocates one, so null means failure and nothing else.
  void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

WINBASEAPI HLOCAL LocalFree(HLOCAL hMem) {
  std::free(hMem);
  return nullptr;
}

WINBASEAPI BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                         DWORD n0, DWORD n1, DWORD n2, DWORD n3, DWORD n4, DWORD n5, DWORD n6,
                                         DWORD n7, PSID* pSid) {
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > kMaxSubAuthorities) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // All eight arguments are gathered, but only the first nSubAuthorityCount are copied; the rest
  // are ignored.
  const DWORD rids[kMaxSubAuthorities] = {n0, n1, n2, n3, n4, n5, n6, n7};
  auto* sid = static_cast<SID*>(LocalAlloc(LPTR, 8 + 4u * nSubAuthorityCount));
  if (!sid) return FALSE;
  sid->Revision = kSidRevision;
  sid->SubAuthorityCount = nSubAuthorityCount;
  sid->IdentifierAuthority = *pIdentifierAuthority;
  std::memcpy(reinterpret_cast<BYTE*>(sid) + 8, rids, 4u * nSubAuthorityCount);
  *pSid = sid;
  return TRUE;
}

// Works because AllocateAndInitializeSid takes its memory from LocalAlloc. Returns null.
WINBASEAPI PVOID FreeSid(PSID pSid) { return LocalFree(pSid); }

WINBASEAPI BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, BOOL* IsMember) {
  // Only a null token is supported, which asks about the calling program itself.
  if (TokenHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!IsMember || !ValidSid(SidToCheck, 8 + 4 * kMaxSubAuthorities)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hostlink::HelloReply identity;
  if (!win32::HostConnection::Identity(&identity)) return FALSE;
  const auto* sid = static_cast<const BYTE*>(SidToCheck);
  switch (static_cast<hostlink::Trustee>(TrusteeOf({sid, sid + SidLength(static_cast<const SID*>(SidToCheck))}))) {
    case hostlink::Trustee::Everyone:
    case hostlink::Trustee::InteractiveUsers: *IsMember = TRUE; break;
    case hostlink::Trustee::Administrators: *IsMember = identity.Administrator ? TRUE : FALSE; break;
    // Includes SIDs TrusteeOf does not know: the call succeeds and answers that the caller is not
    // a member.
    default: *IsMember = FALSE; break;
  }
  return TRUE;
}

WINBASEAPI BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  // A fresh descriptor has no access list present, which DescribeSecurity reads as default
  // security, not as open to all.
  if (!pSecurityDescriptor || dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor) = {SECURITY_DESCRIPTOR_REVISION, 0, 0, nullptr, nullptr,
                                                             nullptr, nullptr};
  return TRUE;
}

WINBASEAPI BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                          BOOL) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sd->Control = bDaclPresent ? (sd->Control | SE_DACL_PRESENT) : (sd->Control & ~SE_DACL_PRESENT);
  // Keeps the caller's pointer without copying the list, so the list must outlive the use of the
  // descriptor. Present with a null list differs from not present: DescribeSecurity makes the
  // first open to all and the second the default.
  sd->Dacl = bDaclPresent ? pDacl : nullptr;
  return TRUE;
}

WINBASEAPI DWORD SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries,
                                  PACL OldAcl, PACL* NewAcl) {
  if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries)) return ERROR_INVALID_PARAMETER;
  std::vector<Entry> entries;
  // The new list starts from copies of the old entries; OldAcl itself is never changed, even when
  // a later entry is refused.
  if (OldAcl && !ReadAcl(OldAcl, &entries)) return kErrorInvalidAcl;
  for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
    const EXPLICIT_ACCESS_A& x = pListOfExplicitEntries[i];
    if (x.Trustee.TrusteeForm != TRUSTEE_IS_SID || !ValidSid(x.Trustee.ptstrName, 8 + 4 * kMaxSubAuthorities))
      return ERROR_INVALID_PARAMETER;
    const auto* sid = reinterpret_cast<const BYTE*>(x.Trustee.ptstrName);
    std::vector<BYTE> sidBytes(sid, sid + SidLength(reinterpret_cast<const SID*>(sid)));
    // Every mode but a grant first removes what the list holds for that SID, allowed or denied.
    // With read already allowed, granting write leaves two entries, while setting write leaves
    // write alone.
    if (x.grfAccessMode != GRANT_ACCESS)
      std::erase_if(entries, [&](const Entry& e) { return e.Sid == sidBytes; });
    switch (x.grfAccessMode) {
      case GRANT_ACCESS:
      case SET_ACCESS: entries.push_back({ACCESS_ALLOWED_ACE_TYPE, x.grfAccessPermissions, sidBytes}); break;
      // Denials come first, as the system orders them.
      case DENY_ACCESS:
        // Each denial goes to the very front, so two denials in one call end up in reverse order.
        entries.insert(entries.begin(), {ACCESS_DENIED_ACE_TYPE, x.grfAccessPermissions, sidBytes});
        break;
      // The removal above has already done the work.
      case REVOKE_ACCESS: break;
      default: return ERROR_INVALID_PARAMETER;
    }
  }
  *NewAcl = WriteAcl(entries);
  // Errors are returned, not left as the last error alone. The list comes from LocalAlloc, so the
  // caller releases it with LocalFree.
  return *NewAcl ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

namespace win32 {

bool DescribeSecurity(const SECURITY_ATTRIBUTES* Attributes, uint8_t* Form,
                      std::vector<hostlink::AccessEntry>* Entries) {
  Entries->clear();
  *Form = hostlink::kDefaultSecurity;
  if (!Attributes || !Attributes->lpSecurityDescriptor) return true;
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(Attributes->lpSecurityDescriptor);
  std::vector<Entry> entries;
  // The list is read only when it is marked present and is not null; a malformed one fails the
  // call instead of falling back to default security.
  if (sd->Revision != SECURITY_DESCRIPTOR_REVISION || ((sd->Control & SE_DACL_PRESENT) && sd->Dacl &&
                                                       !ReadAcl(sd->Dacl, &entries))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!(sd->Control & SE_DACL_PRESENT)) return true;
  if (!sd->Dacl) {
    *Form = hostlink::kOpenToAll;
    return true;
  }
  *Form = hostlink::kAccessList;
  // Keeps the list's order. An empty list still has the form kAccessList with no entries, unlike a
  // null one.
  for (const Entry& e : entries) {
    const uint8_t who = TrusteeOf(e.Sid);
    if (!who || (e.Type != ACCESS_ALLOWED_ACE_TYPE && e.Type != ACCESS_DENIED_ACE_TYPE)) continue;
    // Leaving a denial out would give more than the descriptor does.
    if (Entries->size() == hostlink::kMaxAccessEntries) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    Entries->push_back({who, e.Type == ACCESS_ALLOWED_ACE_TYPE, 0, e.Mask});
  }
  return true;
}

}  // namespace win32
