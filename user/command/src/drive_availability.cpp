// Whether a drive may be used now: no other program holds it, and no drive of the system is
// being formatted or unmounted or has files open. One check runs at a time in the session.
#include <common/processor_settings.h>
#include <common/profile.h>

#include <cstdio>
#include <string>

#include "command_processor.h"
#include "command_texts.h"
#include "drive_lock_binding.h"

namespace {

// The same text DriveHeldByOther leaves when the library names no holder; the two must match for
// the comparison in DriveAvailable to work.
constexpr char kDefaultOwner[] = "Zorlane";
constexpr ULONG kBusyStatus3 = S3_FORMATTING | S3_UNMOUNTING | S3_FILESOPEN;
constexpr UINT kBoxStyle = MB_OK | MB_TOPMOST | MB_SETFOREGROUND | MB_ICONINFORMATION;

// Set while the error box is up: a message box runs its own message loop, and this keeps a second
// one from opening over it.
bool gFilesOpenBoxUp = false;

// The named mutex that serialises the checks, with an access list that lets the interactive
// users open and take it. It is let go and closed however the check ends.
class AvailabilityMutex {
 public:
  AvailabilityMutex() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &sid_)) {
      EXPLICIT_ACCESS_A entry = {};
      entry.grfAccessPermissions = MUTEX_ALL_ACCESS;
      entry.grfAccessMode = SET_ACCESS;
      entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
      entry.Trustee.ptstrName = static_cast<LPSTR>(sid_);
      // If one of these steps fails, attributes stays null and the mutex is created with default
      // security; the check itself still goes on.
      if (SetEntriesInAclA(1, &entry, nullptr, &acl_) == ERROR_SUCCESS &&
          InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE)) {
        // The structure only points at descriptor_, which in turn points at acl_, so both are
        // members and are still alive when CreateMutexA runs.
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
        attributes = &attributes_;
      }
    }
    mutex_ = CreateMutexA(attributes, TRUE, Name());
    // The existence of the name is the lock, and nobody waits for it. When another check already
    // has it, the handle is closed at once and Taken is false; no release is due, because the
    // initial ownership asked for is not given on an existing mutex.
    if (mutex_ && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex_);
      mutex_ = nullptr;
    }
  }
  ~AvailabilityMutex() {
    if (mutex_) {
      ReleaseMutex(mutex_);
      // Closing the last handle removes the name, and only then can the next check create it anew.
      CloseHandle(mutex_);
    }
    if (sid_) FreeSid(sid_);
    if (acl_) LocalFree(acl_);
  }
  AvailabilityMutex(const AvailabilityMutex&) = delete;
  AvailabilityMutex& operator=(const AvailabilityMutex&) = delete;
  bool Taken() const { return mutex_ != nullptr; }

 private:
  // Sessions have their own namespace from NT 5 on.
  static const char* Name() {
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    const bool nt5 = GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion >= 5;
    return nt5 ? "Local\\ZEVDriveAvailability" : "ZEVDriveAvailability";
  }
  HANDLE mutex_ = nullptr;
  PSID sid_ = nullptr;
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
};

struct SystemWords {
  ULONG Status2 = 0, Status3 = 0;
  int WritableDrives = 0;
};

SystemWords CombinedWords() {
  SystemWords all;
  for (char l = 'A'; l <= 'Z'; ++l) {
    DriveWords w;
    // A drive whose status cannot be read adds nothing to the combined words.
    if (!DriveSupported(l) || !CmdReadStatus(l, &w)) continue;
    all.Status2 |= w.Status2;
    all.Status3 |= w.Status3;
    if (w.Status1 & S1_WRITABLE_DRIVE) ++all.WritableDrives;
  }
  return all;
}

ULONG Status3Of(char Letter, bool* Read) {
  DriveWords w;
  *Read = CmdReadStatus(Letter, &w) != 0;
  return w.Status3;
}

// Files open on the drive itself: the user may close them and go on.
bool AskAboutOpenFiles(char Letter, const std::string& Caption, const std::string& Name) {
  const std::string question = CmdFormatText(5097, {Name});
  if (MessageBoxA(nullptr, question.c_str(), Caption.c_str(), (kBoxStyle & ~MB_OK) | MB_YESNO) != IDYES) return false;
  bool read = false;
  // The status is read afresh, since the files may have been closed while the question was up. A
  // drive that can no longer be read passes, as it does in DriveAvailable.
  const ULONG s3 = Status3Of(Letter, &read);
  if (!read || !(s3 & S3_FILESOPEN)) return true;
  if (!gFilesOpenBoxUp) {
    gFilesOpenBoxUp = true;
    MessageBoxA(nullptr, CmdFormatText(5108, {Name}).c_str(), Caption.c_str(),
                (kBoxStyle & ~MB_ICONINFORMATION) | MB_ICONERROR);
    gFilesOpenBoxUp = false;
  }
  return false;
}

}  // namespace

BOOL DriveSupported(char Letter) {
  ULONG caps = 0;
  return MekGetDriveCaps(Letter, &caps) != 0;
}

BOOL DriveAvailable(char Letter, BOOL Verbose) {
  // Held until the function returns, message boxes included, so a check begun meanwhile gets FALSE
  // without waiting or a message.
  AvailabilityMutex mutex;
  if (!mutex.Taken()) return FALSE;
  char owner[kDriveOwnerLength] = {};
  const bool held = DriveHeldByOther(Letter, owner);
  std::string caption, name;
  if (Verbose) {
    char value[kKcfValueSize];
    caption = ReadPconfigString("FullName", value, nullptr) ? value : kNoPconfig;
    name = ReadPconfigString("Name", value, nullptr) ? value : kNoPconfig;
  }
  const bool checksOff = AvailabilityChecksOff();
  // A holder known only by the default name gets no box here; the status words below decide.
  if (held && Verbose && !checksOff && std::string(owner) != kDefaultOwner) {
    MessageBoxA(nullptr, CmdFormatText(5006, {owner, owner}).c_str(), caption.c_str(), kBoxStyle);
    return FALSE;
  }
  if (checksOff) return TRUE;
  bool read = false;
  const ULONG own3 = Status3Of(Letter, &read);
  if (!read) return TRUE;
  // Words of all supported drives together: formatting on E: also makes D: unavailable.
  const SystemWords all = CombinedWords();
  if (!(all.Status3 & kBusyStatus3)) return TRUE;
  // Background formatting on one of the drives lifts a refusal for formatting or unmounting, but
  // not one for open files.
  if (!(all.Status3 & S3_FILESOPEN) && (all.Status2 & S2_BACKGROUNDFORMATTING)) return TRUE;
  // A quiet check refuses here without asking, even when the files are open on the drive itself.
  if (!Verbose) return FALSE;
  if (own3 & S3_FILESOPEN) return AskAboutOpenFiles(Letter, caption, name);
  // The text depends on whether the system has exactly one writable drive.
  const UINT id = all.WritableDrives == 1 ? 5095 : 5081;
  MessageBoxA(nullptr, CmdFormatText(id, {name, name, name}).c_str(), caption.c_str(), kBoxStyle);
  return FALSE;
}
