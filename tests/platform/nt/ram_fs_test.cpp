// A small file system over a RAM disk, used only here: mounted through the real mount path,
// serving a directory watch that a create completes, and verified after its medium changes.
#include <gtest/gtest.h>
#include <nt/ex.h>
#include <nt/fsrtl.h>
#include <nt/loader.h>
#include <nt/rtl.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_irps.h"

namespace {

// The RAM disk: its first block says which medium it is (0: not formatted).
struct RamDisk {
  ULONG MediumSerial = 0;
  PDEVICE_OBJECT Device = nullptr;
};
RamDisk ramDisk;

using nttest::CompleteIrp;

NTSTATUS DiskDispatch(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (sp->MajorFunction != IRP_MJ_READ) return CompleteIrp(Irp, STATUS_SUCCESS);
  if (sp->Parameters.Read.Length < sizeof(ULONG)) return CompleteIrp(Irp, STATUS_INVALID_PARAMETER);
  memcpy(Irp->UserBuffer, &ramDisk.MediumSerial, sizeof(ULONG));
  return CompleteIrp(Irp, STATUS_SUCCESS, sizeof(ULONG));
}

NTSTATUS InitDisk(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = DiskDispatch;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(u"\\Device\\TestRamDisk"));
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA, FALSE, &ramDisk.Device);
  if (NT_SUCCESS(s)) ramDisk.Device->Flags &= ~DO_DEVICE_INITIALIZING;
  return s;
}

ULONG ReadSerial(PDEVICE_OBJECT Target) {
  ULONG serial = 0;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  LARGE_INTEGER zero{};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, Target, &serial, sizeof(serial), &zero, &done, &iosb);
  if (!irp) return 0;
  if (IoCallDriver(Target, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return NT_SUCCESS(iosb.Status) ? serial : 0;
}

// The file system: one directory (the root) of names, with change notification.
struct Volume {
  PVPB Vpb;
  PDEVICE_OBJECT Target;
  ULONG Serial;
  std::set<std::u16string> Names;
  PNOTIFY_SYNC NotifySync;
  LIST_ENTRY DirNotifyList;
  UNICODE_STRING RootName;
};

struct RamFs {
  PDEVICE_OBJECT Control = nullptr;
  int Mounts = 0;
};
RamFs ramFs;

Volume* VolumeOf(PDEVICE_OBJECT Device) { return static_cast<Volume*>(Device->DeviceExtension); }

NTSTATUS Mount(PDEVICE_OBJECT Control, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT target = sp->Parameters.MountVolume.DeviceObject;
  ULONG serial = ReadSerial(target);
  if (!serial) return CompleteIrp(Irp, STATUS_UNRECOGNIZED_VOLUME);
  PDEVICE_OBJECT dev;
  NTSTATUS s = IoCreateDevice(Control->DriverObject, sizeof(Volume), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE,
                              &dev);
  if (!NT_SUCCESS(s)) return CompleteIrp(Irp, s);
  auto* v = new (dev->DeviceExtension) Volume();
  v->Vpb = sp->Parameters.MountVolume.Vpb;
  v->Target = target;
  v->Serial = serial;
  FsRtlNotifyInitializeSync(&v->NotifySync);
  v->DirNotifyList.Flink = v->DirNotifyList.Blink = &v->DirNotifyList;
  RtlInitUnicodeString(&v->RootName, reinterpret_cast<PCWSTR>(u"\\"));
  dev->StackSize = static_cast<CCHAR>(target->StackSize + 1);
  dev->Flags &= ~DO_DEVICE_INITIALIZING;
  v->Vpb->DeviceObject = dev;
  v->Vpb->SerialNumber = serial;
  v->Vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  ramFs.Mounts++;
  return CompleteIrp(Irp, STATUS_SUCCESS);
}

NTSTATUS Create(Volume* V, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT real = V->Vpb->RealDevice;
  if (real->Flags & DO_VERIFY_VOLUME) {
    NTSTATUS s = IoVerifyVolume(real, FALSE);
    if (s == STATUS_WRONG_VOLUME) return CompleteIrp(Irp, STATUS_REPARSE, IO_REMOUNT);
  }
  std::u16string name(sp->FileObject->FileName.Buffer, sp->FileObject->FileName.Length / sizeof(WCHAR));
  sp->FileObject->FsContext = V;
  if (name.empty() || name == u"\\") return CompleteIrp(Irp, STATUS_SUCCESS, FILE_OPENED);
  ULONG disposition = sp->Parameters.Create.Options >> 24;
  bool exists = V->Names.count(name) != 0;
  if (!exists && disposition != FILE_CREATE) return CompleteIrp(Irp, STATUS_OBJECT_NAME_NOT_FOUND);
  if (exists && disposition == FILE_CREATE) return CompleteIrp(Irp, STATUS_OBJECT_NAME_COLLISION);
  if (!exists) {
    V->Names.insert(name);
    UNICODE_STRING full;
    full.Buffer = const_cast<PWSTR>(name.c_str());
    full.Length = full.MaximumLength = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    FsRtlNotifyFullReportChange(V->NotifySync, &V->DirNotifyList, &full, sizeof(WCHAR), nullptr, nullptr,
                                FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED, nullptr);
  }
  return CompleteIrp(Irp, STATUS_SUCCESS, exists ? FILE_OPENED : FILE_CREATED);
}

NTSTATUS Verify(PIRP Irp) {
  PVPB vpb = IoGetCurrentIrpStackLocation(Irp)->Parameters.VerifyVolume.Vpb;
  Volume* v = VolumeOf(vpb->DeviceObject);
  if (ReadSerial(v->Target) != v->Serial) return CompleteIrp(Irp, STATUS_WRONG_VOLUME);
  vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  return CompleteIrp(Irp, STATUS_SUCCESS);
}

NTSTATUS FsDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (Device == ramFs.Control) {
    if (sp->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && sp->MinorFunction == IRP_MN_MOUNT_VOLUME)
      return Mount(Device, Irp);
    return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  Volume* v = VolumeOf(Device);
  switch (sp->MajorFunction) {
    case IRP_MJ_CREATE:
      return Create(v, Irp);
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      return sp->MinorFunction == IRP_MN_VERIFY_VOLUME ? Verify(Irp) : CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
    case IRP_MJ_DIRECTORY_CONTROL:
      if (sp->MinorFunction != IRP_MN_NOTIFY_CHANGE_DIRECTORY) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
      FsRtlNotifyFullChangeDirectory(v->NotifySync, &v->DirNotifyList, sp->FileObject, &v->RootName,
                                     (sp->Flags & SL_WATCH_TREE) != 0, FALSE,
                                     sp->Parameters.NotifyDirectory.CompletionFilter, Irp, nullptr, nullptr);
      return STATUS_PENDING;
    case IRP_MJ_CLEANUP:
      FsRtlNotifyCleanup(v->NotifySync, &v->DirNotifyList, sp->FileObject);
      return CompleteIrp(Irp, STATUS_SUCCESS);
    default:
      return CompleteIrp(Irp, STATUS_SUCCESS);
  }
}

NTSTATUS InitFs(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = FsDispatch;
  NTSTATUS s = IoCreateDevice(Driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &ramFs.Control);
  if (!NT_SUCCESS(s)) return s;
  ramFs.Control->Flags &= ~DO_DEVICE_INITIALIZING;
  IoRegisterFileSystem(ramFs.Control);
  return STATUS_SUCCESS;
}

// A watch on a directory handle, as a program's request for changes arrives.
struct DirectoryWatch {
  explicit DirectoryWatch(PFILE_OBJECT Directory) : Buffer(256) {
    KeInitializeEvent(&Done, NotificationEvent, FALSE);
    PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(Directory);
    Irp = IoAllocateIrp(dev->StackSize, FALSE);
    Irp->UserIosb = &Iosb;
    Irp->UserEvent = &Done;
    Irp->UserBuffer = Buffer.data();
    Irp->Tail.Overlay.OriginalFileObject = Directory;
    Irp->Tail.Overlay.Thread = KeGetCurrentThread();
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(Irp);
    sp->MajorFunction = IRP_MJ_DIRECTORY_CONTROL;
    sp->MinorFunction = IRP_MN_NOTIFY_CHANGE_DIRECTORY;
    sp->FileObject = Directory;
    sp->Parameters.NotifyDirectory.Length = static_cast<ULONG>(Buffer.size());
    sp->Parameters.NotifyDirectory.CompletionFilter = FILE_NOTIFY_CHANGE_FILE_NAME;
    Status = IoCallDriver(dev, Irp);
  }
  std::u16string FirstName() const {
    auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(Buffer.data());
    return std::u16string(reinterpret_cast<const char16_t*>(r->FileName), r->FileNameLength / sizeof(WCHAR));
  }
  std::vector<UCHAR> Buffer;
  PIRP Irp;
  NTSTATUS Status;
  IO_STATUS_BLOCK Iosb{};
  KEVENT Done;
};

class RamFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ramDisk.MediumSerial = 0x1111;
    ramFs = RamFs{};
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(u"\\Driver\\TestRamDisk"));
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, InitDisk));
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(u"\\FileSystem\\TestRamFs"));
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, InitFs));
  }
  void TearDown() override {
    PDRIVER_OBJECT fs = ramFs.Control->DriverObject;
    IoUnregisterFileSystem(ramFs.Control);
    for (PDEVICE_OBJECT d = fs->DeviceObject; d; d = d->NextDevice) {
      if (d == ramFs.Control) continue;
      Volume* v = VolumeOf(d);
      if (v->Vpb != ramDisk.Device->Vpb) ExFreePool(v->Vpb);
      FsRtlNotifyUninitializeSync(&v->NotifySync);
      v->~Volume();
    }
    ramDisk.Device->Vpb->Flags = 0;
    ramDisk.Device->Vpb->DeviceObject = nullptr;
    IoDeleteDriver(fs);
    IoDeleteDriver(ramDisk.Device->DriverObject);
  }
  static NTSTATUS Open(const char16_t* Path, ULONG Disposition, PFILE_OBJECT* File) {
    return NtCreateFileObject(reinterpret_cast<PCWSTR>(Path), FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, Disposition, 0, File, nullptr);
  }
};

TEST_F(RamFsTest, MountsOnFirstOpenAndAPendingWatchIsCompletedByACreate) {
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\", FILE_OPEN, &root));
  EXPECT_EQ(1, ramFs.Mounts);
  DirectoryWatch watch(root);
  ASSERT_EQ(STATUS_PENDING, watch.Status);
  EXPECT_EQ(0, KeReadStateEvent(&watch.Done));
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\new.txt", FILE_CREATE, &file));
  ASSERT_NE(0, KeReadStateEvent(&watch.Done));
  EXPECT_EQ(STATUS_SUCCESS, watch.Iosb.Status);
  EXPECT_EQ(u"new.txt", watch.FirstName());
  NtCloseFile(file);
  // A second watch ends when its handle is cleaned up.
  DirectoryWatch second(root);
  ASSERT_EQ(STATUS_PENDING, second.Status);
  NtCloseFile(root);
  EXPECT_EQ(STATUS_NOTIFY_CLEANUP, second.Iosb.Status);
}

TEST_F(RamFsTest, AChangedMediumIsVerifiedAndTheOpenReachesTheNewVolume) {
  PFILE_OBJECT before;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\a", FILE_CREATE, &before));
  ramDisk.MediumSerial = 0x2222;
  ramDisk.Device->Flags |= DO_VERIFY_VOLUME;
  PFILE_OBJECT after = nullptr;
  // The new medium is empty: the name of the old one is not there.
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\Device\\TestRamDisk\\a", FILE_OPEN, &after));
  EXPECT_EQ(2, ramFs.Mounts);
  EXPECT_EQ(0x2222u, ramDisk.Device->Vpb->SerialNumber);
  EXPECT_NE(before->Vpb, ramDisk.Device->Vpb);
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamDisk\\a", FILE_CREATE, &after));
  EXPECT_EQ(ramDisk.Device->Vpb, after->Vpb);
  NtCloseFile(after);
  NtCloseFile(before);
}

}  // namespace
