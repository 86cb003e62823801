// Eject-request events: a program that answers eject requests itself waits on its drive's
// event; whoever is handed an eject request signals it, or ejects at once when nobody waits.
#include "api_globals.h"

namespace {

constexpr char kEventPrefix[] = "Global\\ZevApiEject";
constexpr ULONG kEjectAnswerFlags = OPFLAG_UNMOUNT_EJECT | OPFLAG_UNMOUNT_ANSWER;

bool EventName(int Letter, char (&Name)[sizeof kEventPrefix + 1]) {
  if (Letter < 'A' || Letter > 'Z') return false;
  std::memcpy(Name, kEventPrefix, sizeof kEventPrefix - 1);
  Name[sizeof kEventPrefix - 1] = static_cast<char>(Letter);
  Name[sizeof kEventPrefix] = '\0';
  return true;
}

// The event's access list: its creator's account and the system, nobody else.
class CreatorAndSystemOnly {
 public:
  CreatorAndSystemOnly() {
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY, nt = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&creator, 1, SECURITY_CREATOR_OWNER_RID, 0, 0, 0, 0, 0, 0, 0, &sids_[0]) ||
        !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sids_[1]))
      return;
    EXPLICIT_ACCESS_A entries[2] = {};
    for (int i = 0; i < 2; ++i) {
      entries[i].grfAccessPermissions = EVENT_ALL_ACCESS;
      entries[i].grfAccessMode = SET_ACCESS;
      entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
      entries[i].Trustee.ptstrName = static_cast<LPSTR>(sids_[i]);
    }
    if (SetEntriesInAclA(2, entries, nullptr, &acl_) != ERROR_SUCCESS || !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE))
      return;
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    ready_ = true;
  }
  ~CreatorAndSystemOnly() {
    for (PSID sid : sids_)
      if (sid) FreeSid(sid);
    if (acl_) LocalFree(acl_);
  }
  CreatorAndSystemOnly(const CreatorAndSystemOnly&) = delete;
  CreatorAndSystemOnly& operator=(const CreatorAndSystemOnly&) = delete;
  // Null when the descriptor could not be made: then no event is made either.
  SECURITY_ATTRIBUTES* Attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  PSID sids_[2] = {};
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ready_ = false;
};

}  // namespace

int MekEjectRequestNotify(int Letter) {
  char name[sizeof kEventPrefix + 1];
  // A letter the core does not know would never see an eject request: no wait for ever on it.
  if (!EventName(Letter, name) || !MekGetDriveStatus2(Letter, nullptr, nullptr, nullptr, nullptr)) return 0;
  CreatorAndSystemOnly security;
  if (!security.Attributes()) return 0;
  HANDLE event = CreateEventA(security.Attributes(), FALSE, FALSE, name);
  if (!event) return 0;
  // A request made between the create and the wait must not be lost: only an event another
  // waiter made can hold a stale signal.
  if (GetLastError() == ERROR_ALREADY_EXISTS) ResetEvent(event);
  WaitForSingleObject(event, INFINITE);
  CloseHandle(event);
  return 1;
}

int MekProcessEjectRequestNotify(int Letter) {
  char name[sizeof kEventPrefix + 1];
  if (!EventName(Letter, name)) return 0;
  if (HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name)) {
    const bool woke = SetEvent(event);
    CloseHandle(event);
    if (woke) return 1;
  } else if (GetLastError() == ERROR_ACCESS_DENIED) {
    // Another account's program waits: the request is its to answer, not ours to eject.
    return 0;
  }
  // Nobody waits: eject now; the operation goes on in the core without its handle.
  const ULONG handle = MekStartAsyncOp(Letter, 0, OP_UNMOUNT, kEjectAnswerFlags, nullptr, nullptr);
  if (handle) MekFreeOpHandle(handle);
  return 0;
}

int MekEjectRequestTerminateNotify(int Letter) { return MekProcessEjectRequestNotify(Letter); }
