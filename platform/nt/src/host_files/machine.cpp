// The attached machine folder: drive C: and the registry file.
#include "registry/registry_store.h"

#include <nt/machine.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Machine {
  std::mutex Lock;
  std::string Folder;
  std::string DriveC;
  bool Attached = false;
};

Machine& TheMachine() {
  static auto* m = new Machine;  // never destroyed: drivers may run during process exit
  return *m;
}

// The machine's own folders (C: and its system folder) are writable by their owner only,
// whatever the umask: other accounts' programs may not put files where the host loads drivers.
constexpr mode_t kMachineFolderMode = 0755;

// Makes a folder of the machine; one made by a superuser host for a machine folder another
// account owns is given to that account, the machine's other administrator.
bool MakeDir(const std::string& Path, const struct stat* MachineOwner = nullptr) {
  if (::mkdir(Path.c_str(), kMachineFolderMode) == 0) {
    ::chmod(Path.c_str(), kMachineFolderMode);
    if (MachineOwner && ::geteuid() == 0 && MachineOwner->st_uid != 0)
      (void)::lchown(Path.c_str(), MachineOwner->st_uid, MachineOwner->st_gid);
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RegistryFile(const std::string& Folder) { return Folder + "/registry.reg"; }

}  // namespace

NTKERNELAPI NTSTATUS NtMachineAttach(const char* MachineFolder) {
  if (!MachineFolder || !*MachineFolder) return STATUS_INVALID_PARAMETER;
  if (NtMachineFolder()) NtMachineDetach();
  std::string folder = MachineFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string driveC = folder + "/drive_c";
  struct stat owner;
  if (!MakeDir(folder) || ::stat(folder.c_str(), &owner) != 0 || !MakeDir(driveC, &owner) ||
      !MakeDir(driveC + "/WINDOWS", &owner) || !MakeDir(driveC + "/WINDOWS/system32", &owner))
    return STATUS_OBJECT_PATH_NOT_FOUND;
  NTSTATUS s = nt::reg::LoadFile(RegistryFile(folder));
  if (!NT_SUCCESS(s)) return s;
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> g(m.Lock);
  m.Folder = folder;
  m.DriveC = driveC;
  m.Attached = true;
  return STATUS_SUCCESS;
}

NTKERNELAPI VOID NtMachineDetach() {
  Machine& m = TheMachine();
  if (!NtMachineFolder()) return;
  NtRegistrySave();
  {
    std::lock_guard<std::mutex> g(nt::reg::Lock());
    nt::reg::ResetLocked();
  }
  std::lock_guard<std::mutex> g(m.Lock);
  m.Attached = false;
  m.Folder.clear();
  m.DriveC.clear();
}

NTKERNELAPI NTSTATUS NtRegistrySave() {
  std::string folder;
  {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> g(m.Lock);
    if (!m.Attached) return STATUS_DEVICE_NOT_READY;
    folder = m.Folder;
  }
  return nt::reg::SaveFile(RegistryFile(folder));
}

NTKERNELAPI const char* NtMachineFolder() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> g(m.Lock);
  return m.Attached ? m.Folder.c_str() : nullptr;
}

NTKERNELAPI const char* NtMachineDriveC() {
  Machine& m = TheMachine();
  std::lock_guard<std::mutex> g(m.Lock);
  return m.Attached ? m.DriveC.c_str() : nullptr;
}
