// Registered file systems and the callbacks that hear of their comings and goings.
#include <algorithm>
#include <mutex>
#include <vector>

#include <nt/ob.h>

#include "io/io_fs_internal.h"
#include "io/io_internal.h"

namespace nt {
namespace {

struct ChangeCallback {
  PDRIVER_OBJECT Driver;
  PDRIVER_FS_NOTIFICATION Routine;
};

// When both locks are needed, CallbackLock is taken first and Lock inside it. Taking CallbackLock
// while holding Lock would break that order and could deadlock.
struct Registry {
  // Guards both lists. Callbacks run under CallbackLock only, so that they may register or
  // attach without deadlock against mounts.
  std::mutex Lock;
  // Recursive because a callback may register a file system or another callback, which takes this
  // lock again on the same thread.
  std::recursive_mutex CallbackLock;
  // Each entry owns a reference, taken on registration and dropped after the removal has been
  // announced.
  std::vector<PDEVICE_OBJECT> FileSystems;  // in mount order: newest first, low priority last
  std::vector<ChangeCallback> Callbacks;
};

Registry& FsRegistry() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed.
  static Registry* r = new Registry;
  return *r;
}

// The kind of file system that mounts volumes on a device of this type.
DEVICE_TYPE FileSystemTypeFor(DEVICE_TYPE DeviceType) {
  switch (DeviceType) {
    case FILE_DEVICE_DISK:
    case FILE_DEVICE_VIRTUAL_DISK:
      return FILE_DEVICE_DISK_FILE_SYSTEM;
    case FILE_DEVICE_CD_ROM:
    case FILE_DEVICE_DVD:
      return FILE_DEVICE_CD_ROM_FILE_SYSTEM;
    case FILE_DEVICE_TAPE:
      return FILE_DEVICE_TAPE_FILE_SYSTEM;
    default:
      // No kind above has the value 0, so other device types select none of them.
      return 0;
  }
}

void Notify(PDEVICE_OBJECT FileSystem, BOOLEAN Active) {
  Registry& r = FsRegistry();
  std::lock_guard<std::recursive_mutex> cg(r.CallbackLock);
  std::vector<ChangeCallback> callbacks;
  {
    std::lock_guard<std::mutex> g(r.Lock);
    // The calls go through a copy, so a callback can change the list without upsetting the loop;
    // one added meanwhile is not called in this round.
    callbacks = r.Callbacks;
  }
  for (auto& c : callbacks) c.Routine(FileSystem, Active);
}

}  // namespace

std::vector<PDEVICE_OBJECT> IoFileSystemsForMount(DEVICE_TYPE DeviceType) {
  DEVICE_TYPE wanted = FileSystemTypeFor(DeviceType);
  Registry& r = FsRegistry();
  std::vector<PDEVICE_OBJECT> out;
  std::lock_guard<std::mutex> g(r.Lock);
  for (PDEVICE_OBJECT fs : r.FileSystems) {
    if (fs->DeviceType != wanted) continue;
    // Referenced while Lock is held, so an unregistration cannot drop the list's reference first
    // and leave the caller with a dead device.
    ObReferenceObject(fs);
    out.push_back(fs);
  }
  return out;
}

}  // namespace nt

using namespace nt;

NTKERNELAPI VOID IoRegisterFileSystem(PDEVICE_OBJECT DeviceObject) {
  Registry& r = FsRegistry();
  {
    std::lock_guard<std::mutex> g(r.Lock);
    // A second registration of the same device takes no reference and notifies nobody.
    if (std::find(r.FileSystems.begin(), r.FileSystems.end(), DeviceObject) != r.FileSystems.end()) return;
    ObReferenceObject(DeviceObject);
    // Registering A, B, then low-priority L1 and L2 gives the order B, A, L1, L2.
    if (DeviceObject->Flags & DO_LOW_PRIORITY_FILESYSTEM) {
      r.FileSystems.push_back(DeviceObject);
    } else {
      // Ahead of the low-priority ones, behind none.
      r.FileSystems.insert(r.FileSystems.begin(), DeviceObject);
    }
  }
  Notify(DeviceObject, TRUE);
}

NTKERNELAPI VOID IoUnregisterFileSystem(PDEVICE_OBJECT DeviceObject) {
  Registry& r = FsRegistry();
  {
    std::lock_guard<std::mutex> g(r.Lock);
    auto it = std::find(r.FileSystems.begin(), r.FileSystems.end(), DeviceObject);
    if (it == r.FileSystems.end()) return;
    r.FileSystems.erase(it);
  }
  // The list's reference is dropped only after the callbacks have run, so the device they are
  // given still exists.
  Notify(DeviceObject, FALSE);
  ObDereferenceObject(DeviceObject);
}

NTKERNELAPI NTSTATUS IoRegisterFsRegistrationChange(PDRIVER_OBJECT DriverObject,
                                                    PDRIVER_FS_NOTIFICATION DriverNotificationRoutine) {
  if (!DriverNotificationRoutine) return STATUS_INVALID_PARAMETER;
  Registry& r = FsRegistry();
  // Held to the end, so notifications from other threads wait until the newcomer has been told of
  // the present file systems.
  std::lock_guard<std::recursive_mutex> cg(r.CallbackLock);
  std::vector<PDEVICE_OBJECT> present;
  {
    std::lock_guard<std::mutex> g(r.Lock);
    // Duplicates are not filtered: a pair registered twice is called twice and needs two
    // unregistrations, each removing one entry.
    r.Callbacks.push_back({DriverObject, DriverNotificationRoutine});
    present = r.FileSystems;
    for (PDEVICE_OBJECT fs : present) ObReferenceObject(fs);
  }
  // Pairs with the dereference in IoUnregisterFsRegistrationChange and keeps the driver object
  // alive while its routine is listed.
  ObReferenceObject(DriverObject);
  // The newcomer hears of the file systems already there, the oldest first.
  for (auto it = present.rbegin(); it != present.rend(); ++it) {
    DriverNotificationRoutine(*it, TRUE);
    ObDereferenceObject(*it);
  }
  return STATUS_SUCCESS;
}

NTKERNELAPI VOID IoUnregisterFsRegistrationChange(PDRIVER_OBJECT DriverObject,
                                                  PDRIVER_FS_NOTIFICATION DriverNotificationRoutine) {
  Registry& r = FsRegistry();
  // Waits for a notification running on another thread, so the routine is not being called from
  // there once this returns.
  std::lock_guard<std::recursive_mutex> cg(r.CallbackLock);
  bool removed = false;
  {
    std::lock_guard<std::mutex> g(r.Lock);
    auto it = std::find_if(r.Callbacks.begin(), r.Callbacks.end(), [&](const ChangeCallback& c) {
      return c.Driver == DriverObject && c.Routine == DriverNotificationRoutine;
    });
    if (it != r.Callbacks.end()) {
      r.Callbacks.erase(it);
      removed = true;
    }
  }
  // Done after Lock is released, since dropping the last reference can run deletion code.
  if (removed) ObDereferenceObject(DriverObject);
}

// FileSystemType is compared as given, without the mapping that mounts use. Counting goes on past
// Count so the caller learns the size needed: three matches with Count 2 store two devices, set
// Found to 3 and return STATUS_BUFFER_TOO_SMALL. The stored devices carry references in that case
// too. Count 0 with null Devices just asks for the number.
NTKERNELAPI NTSTATUS NtEnumerateFileSystems(DEVICE_TYPE FileSystemType, PDEVICE_OBJECT* Devices, ULONG Count,
                                            PULONG Found) {
  if (!Found || (Count && !Devices)) return STATUS_INVALID_PARAMETER;
  Registry& r = FsRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  ULONG n = 0;
  for (PDEVICE_OBJECT fs : r.FileSystems) {
    if (fs->DeviceType != FileSystemType) continue;
    if (n < Count) {
      ObReferenceObject(fs);
      Devices[n] = fs;
    }
    ++n;
  }
  *Found = n;
  return n > Count ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}
