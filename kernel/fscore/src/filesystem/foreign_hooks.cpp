// The guard on the other CD and DVD file systems of the machine: a disc the core manages would
// otherwise be mounted by them too, hiding the core's volume. Their file-system-control entry is
// replaced by a guard that refuses their mount (and fails their verify) on the core's drives and
// passes everything else to the saved entry. The guards go before the core does: a foreign
// driver left calling into a core that is gone would crash the system.
#include <fscore/config_values.h>
#include <fscore/status.h>
#include <runtime/os_version.h>

#include "control/drive.h"
#include "filesystem/fs_request.h"

namespace {

constexpr ULONG GUARD_DRAIN_POLL_MS = 10;
constexpr ULONG MEI_HOOK = 3;  // its presence is kept as a configuration item

// Names of the foreign drivers, as their driver objects are named. Two names: the first on
// Windows 2000, the second elsewhere; Either: either name, the first one tried first.
struct ForeignName {
  const WCHAR* OnWindows2000;
  const WCHAR* Elsewhere;
  BOOLEAN Either;
};
constexpr ForeignName FOREIGN_NAMES[FOREIGN_HOOK_COUNT] = {
    {u"\\FileSystem\\Cdfs", u"\\FileSystem\\Cdfs", FALSE},
    {u"\\FileSystem\\GRVFS", u"\\FileSystem\\GRVFS_xp", FALSE},
    {u"\\FileSystem\\Brevnor", u"\\FileSystem\\Brevnor_xp", FALSE},
    {u"\\FileSystem\\meiudf", u"\\FileSystem\\meiudf", FALSE},
    {u"\\FileSystem\\Udfs", u"\\FileSystem\\udfs", TRUE},
};

BOOLEAN NameIs(PDRIVER_OBJECT Driver, const WCHAR* Name) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Name);
  return RtlEqualUnicodeString(&Driver->DriverName, &name, FALSE);
}

// The registered CD-ROM file system whose driver is named Name, with a reference; null if none.
PDRIVER_OBJECT FindForeignDriver(const WCHAR* Name) {
  ULONG found = 0;
  NtEnumerateFileSystems(FILE_DEVICE_CD_ROM_FILE_SYSTEM, nullptr, 0, &found);
  if (!found) return nullptr;
  auto* devices = static_cast<PDEVICE_OBJECT*>(
      ExAllocatePoolWithTag(PagedPool, found * sizeof(PDEVICE_OBJECT), TAG_FOREIGN));
  if (!devices) return nullptr;
  ULONG count = found;
  NtEnumerateFileSystems(FILE_DEVICE_CD_ROM_FILE_SYSTEM, devices, count, &found);
  if (found < count) count = found;
  PDRIVER_OBJECT driver = nullptr;
  for (ULONG i = 0; i < count; ++i) {
    PDRIVER_OBJECT d = devices[i]->DriverObject;
    if (!driver && d && d != FsData.DriverObject && NameIs(d, Name)) {
      driver = d;
      ObReferenceObject(driver);
    }
    ObDereferenceObject(devices[i]);
  }
  ExFreePoolWithTag(devices, TAG_FOREIGN);
  return driver;
}

// The drive letter whose device is Target (for a mount: the topmost device of the letter).
Drive* FindCoreDrive(PDEVICE_OBJECT Target, BOOLEAN Topmost) {
  for (Drive* d = DriveList; d; d = d->Next)
    if (d->Letter && LetterDevice(d->Letter, Topmost) == Target) return d;
  return nullptr;
}

NTSTATUS GuardForeignMount(PDEVICE_OBJECT Device, PIRP Irp, ULONG Index) {
  PDRIVER_DISPATCH saved = ForeignHooks.Entries[Index].Saved;
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  BOOLEAN mount = sp->MinorFunction == IRP_MN_MOUNT_VOLUME;
  if (!mount && sp->MinorFunction != IRP_MN_VERIFY_VOLUME) return saved(Device, Irp);
  PDEVICE_OBJECT target = nullptr;
  if (mount && sp->Parameters.MountVolume.DeviceObject)
    target = IoGetAttachedDevice(sp->Parameters.MountVolume.DeviceObject);
  else if (!mount && sp->Parameters.VerifyVolume.Vpb)
    target = sp->Parameters.VerifyVolume.Vpb->RealDevice;
  if (target) {
    SystemLockScope scope;
    Drive* drive = FindCoreDrive(target, mount);
    if (drive) {
      BOOLEAN formatting, media;
      BOOLEAN ours = WaitDriveReady(drive, &formatting, &media);
      if (ours) {
        ULONGLONG s1;
        ULONG s2, s3;
        QueryDriveStatus(drive, &s1, &s2, &s3);
        ours = (s1 & S1_MEDIAPRESENT) != 0;
      }
      if (!ours) {
        drive->VolumeLinked = 0;
        ours = formatting;
      }
      if (ours && mount) {
        Irp->IoStatus.Status = STATUS_UNRECOGNIZED_VOLUME;
        Irp->IoStatus.Information = 0;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_UNRECOGNIZED_VOLUME;
      }
      if (ours) Irp->IoStatus.Status = STATUS_WRONG_VOLUME;
      else if (!media) Irp->IoStatus.Status = STATUS_NO_MEDIA_IN_DEVICE;
    }
  }
  return saved(Device, Irp);
}

// One entry per hooked driver, each bound to its saved entry; the guard stays counted while
// it runs so that unhooking can wait for it.
template <ULONG Index>
NTSTATUS GuardEntry(PDEVICE_OBJECT Device, PIRP Irp) {
  InterlockedIncrement(&ForeignHooks.ActiveGuards);
  NTSTATUS s = GuardForeignMount(Device, Irp, Index);
  InterlockedDecrement(&ForeignHooks.ActiveGuards);
  return s;
}
constexpr PDRIVER_DISPATCH GUARDS[FOREIGN_HOOK_COUNT] = {GuardEntry<0>, GuardEntry<1>, GuardEntry<2>,
                                                          GuardEntry<3>, GuardEntry<4>};

BOOLEAN RunningOnWindows2000() {
  ULONG type = 0, major = 0, minor = 0;
  GetOsTypeAndVersion(&type, &major, &minor);
  return major == 5 && minor == 0;
}

// Gives a driver back its own entry, unless someone hooked it after the core.
VOID Unhook(ForeignHookEntry* E) {
  PDRIVER_DISPATCH* entry = &E->Driver->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL];
  PDRIVER_DISPATCH expected = E->Guard;
  __atomic_compare_exchange_n(entry, &expected, E->Saved, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  // The saved entry stays: a guard entered just before still calls it.
  ObDereferenceObject(E->Driver);
  E->Driver = nullptr;
}

}  // namespace

VOID HookForeignFileSystems() {
  if (InterlockedCompareExchange(&ForeignHooks.Hooking, 1, 0) != 0) return;
  BOOLEAN windows2000 = RunningOnWindows2000();
  for (ULONG i = 0; i < FOREIGN_HOOK_COUNT; ++i) {
    const ForeignName& n = FOREIGN_NAMES[i];
    PDRIVER_OBJECT driver = FindForeignDriver(n.Either || windows2000 ? n.OnWindows2000 : n.Elsewhere);
    if (!driver && n.Either) driver = FindForeignDriver(n.Elsewhere);
    ForeignHookEntry* e = &ForeignHooks.Entries[i];
    if (i == MEI_HOOK && !e->Driver) SetPCLongValue(PC_MEIINSTALLED, driver ? 1 : 0);
    if (!driver) continue;
    if (e->Driver == driver) {
      ObDereferenceObject(driver);
      continue;
    }
    // A driver of the name that went and came back is a new object: the old one's guard went
    // with it.
    if (e->Driver) Unhook(e);
    PDRIVER_DISPATCH* entry = &driver->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL];
    e->Driver = driver;  // keeps the reference while hooked
    e->Guard = GUARDS[i];
    // The saved entry is in place before the guard is, as a request may arrive at any time.
    PDRIVER_DISPATCH own = __atomic_load_n(entry, __ATOMIC_SEQ_CST);
    do e->Saved = own;
    while (!__atomic_compare_exchange_n(entry, &own, GUARDS[i], false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
  }
  InterlockedExchange(&ForeignHooks.Hooking, 0);
}

VOID UnhookForeignFileSystems() {
  for (ForeignHookEntry& e : ForeignHooks.Entries)
    if (e.Driver) Unhook(&e);
  // A guard already entered still calls through its saved entry; the core waits for it.
  SystemLockScope scope;
  while (InterlockedCompareExchange(&ForeignHooks.ActiveGuards, 0, 0) != 0) ThreadSleep(GUARD_DRAIN_POLL_MS);
}
