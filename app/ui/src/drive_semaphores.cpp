// The cross-session drive semaphores: one disc job per drive on the whole machine, whichever
// session runs it, and the name of the user who holds a drive.
#include <disc/app_strings.h>
#include <shell32/shell_folders.h>

#include <cstring>
#include <vector>

#include "ui/resource_ids.h"
#include "ui/tovanel_app.h"

namespace {

constexpr DWORD kSemaphoreUse = SYNCHRONIZE | SEMAPHORE_MODIFY_STATE;
constexpr DWORD kUserNameBuffer = 514;

bool ValidDrive(int Index) { return Index >= 0 && Index < disc::kDriveCount; }

std::string SemaphoreName(int Index) { return std::string(kDriveSemaphorePrefix) + char('A' + Index); }

// A descriptor whose list has one entry per SID with its rights; the list is freed with
// LocalFree. False when the builder is missing or any step fails.
template <typename Builder>
bool DescriptorFor(Builder Build, PSID* Sids, const DWORD* Rights, int Count, SECURITY_DESCRIPTOR* Descriptor,
                   PACL* Acl) {
  if (!Build) return false;
  EXPLICIT_ACCESS_A entries[3] = {};
  for (int i = 0; i < Count; ++i) {
    if (!Sids[i]) return false;
    entries[i].grfAccessPermissions = Rights[i];
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = i == 0 ? TRUSTEE_IS_WELL_KNOWN_GROUP : TRUSTEE_IS_GROUP;
    entries[i].Trustee.ptstrName = static_cast<LPSTR>(Sids[i]);
  }
  return Build(static_cast<ULONG>(Count), entries, nullptr, Acl) == ERROR_SUCCESS &&
         InitializeSecurityDescriptor(Descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(Descriptor, TRUE, *Acl, FALSE);
}

// The interactive users, the local system and the administrators.
void MakeSids(PSID Sids[3]) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &Sids[0]);
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &Sids[1]);
  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &Sids[2]);
}

void FreeSids(PSID Sids[3]) {
  for (int i = 0; i < 3; ++i)
    if (Sids[i]) FreeSid(Sids[i]);
}

}  // namespace

void CTovanelApp::OpenDriveSemaphores() {
  if (m_osClass < ui::OS_WINXP) return;
  if (!m_advapi) {
    char system[MAX_PATH] = "";
    GetSystemDirectoryA(system, sizeof system);
    m_advapi = LoadLibraryA((std::string(system) + "\\ADVAPI32.DLL").c_str());
    m_setEntriesInAcl =
        m_advapi ? reinterpret_cast<AclBuilder>(reinterpret_cast<void (*)()>(GetProcAddress(m_advapi, "SetEntriesInAclA")))
                 : nullptr;
  }
  for (int i = 0; i < disc::kDriveCount; ++i) {
    m_driveSemaphores[i] = nullptr;
    m_driveHeld[i] = 0;
    CreateDriveSemaphore(i);
  }
}

void CTovanelApp::CloseDriveSemaphores() {
  for (int i = 0; i < disc::kDriveCount; ++i) {
    if (m_driveSemaphores[i]) CloseHandle(m_driveSemaphores[i]);
    m_driveSemaphores[i] = nullptr;
    m_driveHeld[i] = 0;
  }
  if (m_advapi) FreeLibrary(m_advapi);
  m_advapi = nullptr;
  m_setEntriesInAcl = nullptr;
}

bool CTovanelApp::CreateDriveSemaphore(int Index) {
  if (!ValidDrive(Index)) return false;
  PSID sids[3] = {};
  MakeSids(sids);
  const DWORD rights[3] = {kSemaphoreUse, SEMAPHORE_ALL_ACCESS, SEMAPHORE_ALL_ACCESS};
  SECURITY_DESCRIPTOR descriptor = {};
  PACL acl = nullptr;
  const bool described = DescriptorFor(m_setEntriesInAcl, sids, rights, 3, &descriptor, &acl);
  HANDLE semaphore = nullptr;
  if (described) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    const std::string name = SemaphoreName(Index);
    semaphore = CreateSemaphoreA(&attributes, 1, 1, name.c_str());
    // Another session's semaphore that this user may not create: open it for use.
    if (!semaphore) semaphore = OpenSemaphoreA(kSemaphoreUse, FALSE, name.c_str());
  }
  if (acl) LocalFree(acl);
  FreeSids(sids);
  m_driveSemaphores[Index] = semaphore;
  return semaphore != nullptr;
}

bool CTovanelApp::TryAcquireDrive(int Index, bool Show) {
  if (m_osClass < ui::OS_WINXP || !ValidDrive(Index) || !m_driveSemaphores[Index]) return true;
  const DWORD waited = WaitForSingleObject(m_driveSemaphores[Index], 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0) {
    ++m_driveHeld[Index];
    RecordDriveUser(Index);
    return true;
  }
  if (waited == WAIT_TIMEOUT) {
    if (Show) ShowDriveHolder(Index);
    return false;
  }
  // A failed wait is no acquire: the drive is refused rather than shared.
  return false;
}

void CTovanelApp::ReleaseDriveSemaphore(int Index) {
  if (m_osClass < ui::OS_WINXP || !ValidDrive(Index) || !m_driveSemaphores[Index]) return;
  // Only what this process took goes back, once per acquire.
  int held = m_driveHeld[Index];
  do {
    if (held <= 0) return;
  } while (!m_driveHeld[Index].compare_exchange_weak(held, held - 1));
  ReleaseSemaphore(m_driveSemaphores[Index], 1, nullptr);
}

std::string CTovanelApp::DriveUserNamePath(int Index) {
  char folder[MAX_PATH] = "";
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder)) || !*folder) return std::string();
  std::string path = folder;
  if (path.back() != '\\') path += '\\';
  return path + "TovanelUserName" + char('A' + Index) + ".txt";
}

void CTovanelApp::RecordDriveUser(int Index) {
  char name[kUserNameBuffer] = "";
  DWORD size = sizeof name;
  WriteDriveUserName(GetUserNameA(name, &size) && *name ? std::string(name) : disc::AppString(IDS_UNKNOWN_USER),
                     Index);
}

void CTovanelApp::WriteDriveUserName(const std::string& Name, int Index) {
  if (!ValidDrive(Index)) return;
  const std::string path = DriveUserNamePath(Index);
  if (path.empty()) return;
  // Every user may read the file and remove it to put their own in its place, but only its
  // writer may change it: no user can make another's warning name someone else.
  PSID sids[3] = {};
  MakeSids(sids);
  const DWORD rights[3] = {GENERIC_READ | DELETE, GENERIC_ALL, GENERIC_ALL};
  SECURITY_DESCRIPTOR descriptor = {};
  PACL acl = nullptr;
  if (DescriptorFor(m_setEntriesInAcl, sids, rights, 3, &descriptor, &acl)) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    DeleteFileA(path.c_str());
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const std::string name = Name.substr(0, kHolderNameLimit);
      DWORD written = 0;
      WriteFile(file, name.data(), static_cast<DWORD>(name.size()), &written, nullptr);
      CloseHandle(file);
    }
  }
  if (acl) LocalFree(acl);
  FreeSids(sids);
}

void CTovanelApp::ReadDriveUserName(std::string* Text, int Index) {
  *Text = disc::AppString(IDS_UNKNOWN_USER);
  if (!ValidDrive(Index)) return;
  HANDLE file = CreateFileA(DriveUserNamePath(Index).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char name[kHolderNameLimit] = {};
  DWORD read = 0;
  if (ReadFile(file, name, sizeof name, &read, nullptr)) {
    // Only the text up to a terminator, and no control characters: it is shown to the user.
    std::string text(name, strnlen(name, read));
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    *Text = text;
  }
  CloseHandle(file);
}

void CTovanelApp::ShowDriveHolder(int Index) {
  std::string holder;
  ReadDriveUserName(&holder, Index);
  // The text names the holder twice.
  const std::string text = disc::AppStringWith(IDS_DRIVE_HELD, holder);
  MessageBoxA(nullptr, text.c_str(), disc::AppString(IDS_CAPTION).c_str(),
              MB_OK | MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
}
