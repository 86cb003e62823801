// Volume controls: a lock only an unused volume grants and only its holder lifts, and a
// dismount that leaves old handles failing and the next open mounting the medium anew.
#include <nt/scsi.h>

#include <atomic>
#include <functional>
#include <thread>

#include "volume_fixture.h"

namespace {

using VolumeControl = VolumeTest;

NTSTATUS FsControl(PFILE_OBJECT File, ULONG Code) {
  return VolumeTest::SendFileRequest(File, IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST,
                                     [&](PIRP, PIO_STACK_LOCATION Sp) { Sp->Parameters.FileSystemControl.FsControlCode = Code; },
                                     nullptr);
}
constexpr ULONG LOCK = 0x90018, UNLOCK = 0x9001C, DISMOUNT = 0x90020, IS_MOUNTED = 0x90028;

TEST_F(VolumeControl, OnlyAnUnusedVolumeLocksAndOnlyItsHolderUnlocks) {
  PFILE_OBJECT volume, other, file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\busy", FILE_CREATE, &file));
  ASSERT_EQ(STATUS_SUCCESS, Write(file, 0, "cached"));
  EXPECT_EQ(STATUS_ACCESS_DENIED, FsControl(volume, LOCK)) << "a file is open";
  Close(file);
  // Nor does its cache, which the lazy writer lets go of.
  ASSERT_EQ(STATUS_SUCCESS, FsControl(volume, LOCK)) << "the closed file's delayed close does not count";
  EXPECT_EQ(STATUS_ACCESS_DENIED, Open(u"\\busy", FILE_OPEN, &file));
  EXPECT_EQ(STATUS_ACCESS_DENIED, Open(u"", FILE_OPEN, &other)) << "nor is the volume opened again";
  ASSERT_EQ(STATUS_SUCCESS, FsControl(volume, UNLOCK));
  EXPECT_EQ(STATUS_NOT_LOCKED, FsControl(volume, UNLOCK));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\busy", FILE_OPEN, &file));
  Close(file);
  Close(volume);
}

TEST_F(VolumeControl, ADismountFailsOldHandlesAndTheNextOpenMountsAnew) {
  PutFile(u"\\kept", "still on the medium");
  PFILE_OBJECT volume, file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &file));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
  PVPB before = file->Vpb;
  EXPECT_EQ(STATUS_SUCCESS, FsControl(volume, IS_MOUNTED));
  ASSERT_EQ(STATUS_SUCCESS, FsControl(volume, DISMOUNT));
  std::string back;
  EXPECT_FALSE(NT_SUCCESS(Read(file, 0, 5, &back))) << "the old volume serves nothing";
  EXPECT_EQ(STATUS_VOLUME_DISMOUNTED, FsControl(volume, DISMOUNT));
  Close(volume);
  PFILE_OBJECT again;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &again));
  EXPECT_NE(before, again->Vpb) << "a new volume";
  EXPECT_EQ(STATUS_SUCCESS, Read(again, 0, 5, &back));
  EXPECT_EQ("still", back);
  Close(again);
  Close(file);
}

// The handle that dismounted or ejected the volume has the drive let go of it as the handle
// closes: by a forced unmount after a dismount, with eject after an eject the core only answered
// (another program held the drive then).
TEST_F(VolumeControl, ClosingTheHandleThatDismountedTheVolumeUnmountsTheDrive) {
  const struct {
    const char* What;
    std::function<NTSTATUS(PFILE_OBJECT)> Dismount;
    ULONG Flag;
  } rows[] = {
      {"a dismount", [](PFILE_OBJECT V) { return FsControl(V, DISMOUNT); }, OPFLAG_UNMOUNT_FORCED},
      {"an eject while the drive was held",
       [this](PFILE_OBJECT V) {
         formatter.HeldByAnotherProgram = 1;
         ULONG returned = 0;
         NTSTATUS s = Unlocked([&] { return NtDeviceIoControl(V, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned); });
         formatter.HeldByAnotherProgram = 0;
         return s;
       },
       OPFLAG_UNMOUNT_EJECT},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.What);
    fake.Unmounts = fake.LastUnmountFlags = 0;
    PFILE_OBJECT volume;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
    ASSERT_EQ(STATUS_SUCCESS, r.Dismount(volume));
    EXPECT_EQ(0u, fake.Unmounts) << "not while the handle is open";
    Close(volume);
    EXPECT_EQ(1u, fake.Unmounts);
    EXPECT_EQ(r.Flag, fake.LastUnmountFlags & r.Flag);
    // A disc again for the next row: out, in and walked.
    MediaRemoved(T);
    InsertAttachedMedium();
    Settle();
  }
}

// Volume events heard by the test, by code.
struct HeardEvents {
  std::atomic<int> Count[FSRTL_VOLUME_MOUNT + 1] = {};
  static VOID Listen(PDEVICE_OBJECT, ULONG Code, PVOID Context) {
    if (Code <= FSRTL_VOLUME_MOUNT) ++static_cast<HeardEvents*>(Context)->Count[Code];
  }
};

// A disc taken out under a mounted volume is announced as the volume's dismount, so that
// programs holding what they knew of that disc let it go; a mount is announced as before.
TEST_F(VolumeControl, AMediumTakenOutIsAnnouncedAsTheVolumesDismount) {
  HeardEvents heard;
  NtSetVolumeEventListener(HeardEvents::Listen, &heard);
  PFILE_OBJECT volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
  Close(volume);
  EXPECT_EQ(1, heard.Count[FSRTL_VOLUME_MOUNT].load());
  EXPECT_EQ(0, heard.Count[FSRTL_VOLUME_DISMOUNT].load());
  MediaRemoved(T);
  Settle();
  NtSetVolumeEventListener(nullptr, nullptr);
  EXPECT_EQ(1, heard.Count[FSRTL_VOLUME_DISMOUNT].load());
}

// A lock request that finds the volume busy and must wait is posted and runs again: its
// listeners hear of the lock once.
TEST_F(VolumeControl, ALockPostedBecauseTheVolumeWasBusyIsAnnouncedOnce) {
  PFILE_OBJECT volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
  HeardEvents heard;
  NtSetVolumeEventListener(HeardEvents::Listen, &heard);
  auto* device = static_cast<VolumeDeviceObject*>(IoGetRelatedDeviceObject(volume)->DeviceExtension);
  ExAcquireResourceSharedLite(&device->Vcb.VcbResource, TRUE);  // busy: the request cannot wait
  volume->Flags &= ~FO_SYNCHRONOUS_IO;
  NTSTATUS locked = STATUS_PENDING;
  std::atomic<bool> done{false};
  std::thread request([&] {  // a program's thread, outside the system lock
    PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(volume);
    PIRP irp = IoAllocateIrp(dev->StackSize, FALSE);
    irp->Tail.Overlay.OriginalFileObject = volume;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    irp->Flags = 0;  // asynchronous: the core may not wait for the volume
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    sp->MinorFunction = IRP_MN_USER_FS_REQUEST;
    sp->FileObject = volume;
    sp->Parameters.FileSystemControl.FsControlCode = LOCK;
    locked = NtCallDriverAndWait(dev, irp, nullptr);
    done = true;
  });
  EXPECT_TRUE(WaitInCore([&] { return device->PostedRequestCount != 0; }, "the lock request to be posted"));
  ExReleaseResourceLite(&device->Vcb.VcbResource);
  EXPECT_TRUE(WaitInCore([&] { return done.load(); }, "the lock request to end"));  // it needs the system lock
  request.join();
  volume->Flags |= FO_SYNCHRONOUS_IO;
  NtSetVolumeEventListener(nullptr, nullptr);
  EXPECT_EQ(STATUS_SUCCESS, locked);
  EXPECT_EQ(1, heard.Count[FSRTL_VOLUME_LOCK].load());
  EXPECT_EQ(0, heard.Count[FSRTL_VOLUME_LOCK_FAILED].load());
  EXPECT_EQ(STATUS_SUCCESS, FsControl(volume, UNLOCK));
  Close(volume);
}

}  // namespace
