// Mounting and verifying volumes through registered file systems, hard-error pop-ups, and the
// per-thread state file systems keep in the I/O manager.
#include <gtest/gtest.h>
#include <nt/ex.h>
#include <nt/io_fs.h>
#include <nt/loader.h>
#include <nt/ob.h>
#include <nt/zw.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel_threads.h"

#include "test_irps.h"

namespace {

UNICODE_STRING Us(const char16_t* S) { return nttest::CountedString(S); }

using nttest::CompleteIrp;

// The medium in the test drive, as a serial number the file systems read from it (0: none).
std::atomic<ULONG> mediumSerial{0};

// A test file system: claims media with its serial numbers, recognises them again at verify.
struct TestFs {
  TestFs(const char* N, ULONG First, ULONG Last) : Name(N), FirstSerial(First), LastSerial(Last) {}
  const char* Name;
  ULONG FirstSerial, LastSerial;  // the media it recognises
  PDRIVER_OBJECT Driver = nullptr;
  // The device that is registered with the I/O manager and receives mount requests. Each mounted
  // volume gets a device of its own beside it.
  PDEVICE_OBJECT Control = nullptr;
  std::atomic<int> Mounts{0}, Verifies{0};
  std::vector<std::u16string> Creates;  // names opened on its volumes
  std::vector<UCHAR> Requests;          // major functions its volumes saw after create
  int RaiseHardErrorOnce = 0;           // device controls that pop up before they succeed
  bool OpenDriveWhileMounting = false;
  // The starting value is one the open does not leave behind when it succeeds, so a mount that did
  // not try the open shows up.
  NTSTATUS OpenedDuringMount = STATUS_PENDING;
};

enum class Role { Control, Volume };
// Lies in the extension of every device a test file system creates and leads the shared dispatch
// routine back to its TestFs. Fs is a plain pointer, so the TestFs must outlive its devices;
// TearDown deletes the drivers before it clears Started.
struct FsExtension {
  TestFs* Fs;
  Role Kind;
  PVPB Vpb;  // volumes: the VPB they were mounted with
};

// IoCreateDriver hands InitFs no context of the caller's, so Start leaves the file system here
// just before the call.
TestFs* initialising = nullptr;

// Reads the serial number of the medium and claims it if it lies in the file system's range. A
// claim creates a volume device and ties it to the VPB from the request, after which opens on the
// drive go to that device.
NTSTATUS Mount(TestFs* Fs, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Fs->Mounts++;
  // The drive is opened in the middle of its own mount. Such an open has to reach the device
  // itself; starting another mount from here would lead back into this function.
  if (Fs->OpenDriveWhileMounting) {
    PFILE_OBJECT drive;
    Fs->OpenedDuringMount = NtCreateFileObject(reinterpret_cast<PCWSTR>(u"\\Device\\TestCdRom0"),
                                               FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, &drive, nullptr);
    if (NT_SUCCESS(Fs->OpenedDuringMount)) NtCloseFile(drive);
  }
  ULONG serial = mediumSerial;
  // This status passes the medium on to the next registered file system. With the range 1 to 1,
  // serial 7 is turned down here.
  if (serial < Fs->FirstSerial || serial > Fs->LastSerial) return CompleteIrp(Irp, STATUS_UNRECOGNIZED_VOLUME);
  PDEVICE_OBJECT volume;
  NTSTATUS s = IoCreateDevice(Fs->Driver, sizeof(FsExtension), nullptr, FILE_DEVICE_CD_ROM_FILE_SYSTEM, 0, FALSE,
                              &volume);
  if (!NT_SUCCESS(s)) return CompleteIrp(Irp, s);
  PVPB vpb = sp->Parameters.MountVolume.Vpb;
  *static_cast<FsExtension*>(volume->DeviceExtension) = {Fs, Role::Volume, vpb};
  // An IRP needs one stack location for each driver it passes, so the volume asks for one more
  // than the device below it.
  volume->StackSize = static_cast<CCHAR>(sp->Parameters.MountVolume.DeviceObject->StackSize + 1);
  // IoCreateDevice sets this flag, and outside a driver's initialisation nobody but the driver
  // clears it.
  volume->Flags &= ~DO_DEVICE_INITIALIZING;
  // The VPB is the link from the drive to its volume. VPB_MOUNTED is not set here; it is left to
  // the I/O manager.
  vpb->DeviceObject = volume;
  vpb->SerialNumber = serial;
  // Otherwise the first create on the new volume would find the flag still set and verify a medium
  // that has just been mounted.
  vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  return CompleteIrp(Irp, STATUS_SUCCESS);
}

// Compares the medium now in the drive with the serial number stored at the mount. If the volume
// has 10 and the drive now holds 11, the answer is STATUS_WRONG_VOLUME and the verify flag stays
// set.
NTSTATUS Verify(TestFs* Fs, PIRP Irp) {
  PVPB vpb = IoGetCurrentIrpStackLocation(Irp)->Parameters.VerifyVolume.Vpb;
  Fs->Verifies++;
  if (mediumSerial != vpb->SerialNumber) return CompleteIrp(Irp, STATUS_WRONG_VOLUME);
  vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  return CompleteIrp(Irp, STATUS_SUCCESS);
}

// Serves everything a mounted volume receives apart from verify requests. Creates record the name,
// other requests record their major function, and a device control can be made to raise a hard
// error first.
NTSTATUS VolumeRequest(FsExtension* X, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT real = X->Vpb->RealDevice;
  if (sp->MajorFunction == IRP_MJ_CREATE) {
    // A medium change noticed by the device: verify first, and have a new volume parsed anew.
    if (real->Flags & DO_VERIFY_VOLUME) {
      // STATUS_REPARSE with IO_REMOUNT sends the open back to have its name parsed again, now
      // against the newly mounted volume. The return comes before the name is recorded, so such an
      // open is listed once, by the volume that finally serves it.
      if (IoVerifyVolume(real, FALSE) == STATUS_WRONG_VOLUME) return CompleteIrp(Irp, STATUS_REPARSE, IO_REMOUNT);
    }
    X->Fs->Creates.push_back(std::u16string(sp->FileObject->FileName.Buffer,
                                            sp->FileObject->FileName.Length / sizeof(WCHAR)));
    return CompleteIrp(Irp, STATUS_SUCCESS, FILE_OPENED);
  }
  X->Fs->Requests.push_back(sp->MajorFunction);
  if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL && X->Fs->RaiseHardErrorOnce > 0) {
    // Counted down before the pop-up, so that the repeated request finds 0 and succeeds.
    X->Fs->RaiseHardErrorOnce--;
    // Stores the drive in the thread that issued the request, from where it is read and cleared
    // below.
    IoSetHardErrorOrVerifyDevice(Irp, real);
    // Has to happen before the IRP is handed over, as the dispatch routine goes on to return
    // STATUS_PENDING.
    IoMarkIrpPending(Irp);
    Irp->IoStatus.Status = STATUS_NO_MEDIA_IN_DEVICE;
    PDEVICE_OBJECT device = IoGetDeviceToVerify(Irp->Tail.Overlay.Thread);
    IoSetDeviceToVerify(Irp->Tail.Overlay.Thread, nullptr);
    // The IRP is out of this function's hands from here on and is not touched again; it may
    // already have been completed or sent back.
    IoRaiseHardError(Irp, X->Vpb, device);
    return STATUS_PENDING;
  }
  return CompleteIrp(Irp, STATUS_SUCCESS);
}

// All major functions of a test file system arrive here. The control device takes mount requests,
// since there is no volume yet, while verify requests go to the volume that is already mounted.
NTSTATUS FsDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  auto* x = static_cast<FsExtension*>(Device->DeviceExtension);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  if (x->Kind == Role::Control) {
    if (sp->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && sp->MinorFunction == IRP_MN_MOUNT_VOLUME)
      return Mount(x->Fs, Irp);
    // Opening and closing the control device works; any other request to it is refused.
    return CompleteIrp(Irp, sp->MajorFunction == IRP_MJ_CREATE || sp->MajorFunction == IRP_MJ_CLOSE ||
                                 sp->MajorFunction == IRP_MJ_CLEANUP
                             ? STATUS_SUCCESS
                             : STATUS_INVALID_DEVICE_REQUEST);
  }
  if (sp->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && sp->MinorFunction == IRP_MN_VERIFY_VOLUME)
    return Verify(x->Fs, Irp);
  return VolumeRequest(x, Irp);
}

// Runs inside IoCreateDriver and takes its TestFs from initialising. Registration is left to
// Start, once Control exists.
NTSTATUS InitFs(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = FsDispatch;
  TestFs* fs = initialising;
  fs->Driver = Driver;
  NTSTATUS s = IoCreateDevice(Driver, sizeof(FsExtension), nullptr, FILE_DEVICE_CD_ROM_FILE_SYSTEM, 0, FALSE,
                              &fs->Control);
  if (!NT_SUCCESS(s)) return s;
  *static_cast<FsExtension*>(fs->Control->DeviceExtension) = {fs, Role::Control, nullptr};
  fs->Control->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// The drive: takes every request itself and counts the opens that reach it.
std::atomic<int> driveCreates{0};
PDEVICE_OBJECT drive = nullptr;
// Succeeds whatever is asked. A create counted here was not served by a file system, which is how
// the tests tell the two paths apart.
NTSTATUS DriveDispatch(PDEVICE_OBJECT, PIRP Irp) {
  if (IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_CREATE) driveCreates++;
  return CompleteIrp(Irp, STATUS_SUCCESS);
}
NTSTATUS InitDrive(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = DriveDispatch;
  UNICODE_STRING name = Us(u"\\Device\\TestCdRom0");
  // The removable-media characteristic marks a drive whose medium can change, which the verify
  // tests depend on.
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_CD_ROM, FILE_REMOVABLE_MEDIA, FALSE, &drive);
  if (NT_SUCCESS(s)) drive->Flags &= ~DO_DEVICE_INITIALIZING;
  return s;
}

std::vector<std::pair<PDEVICE_OBJECT, BOOLEAN>> changes;
VOID NoteChange(PDEVICE_OBJECT Device, BOOLEAN Active) { changes.push_back({Device, Active}); }

// Gives each test a fresh drive without a medium. A test starts its file systems, puts in a medium
// by setting mediumSerial and opens names below the drive; mounting then happens as a result of
// the open.
class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a single test, so counts and changes from the one before must be
    // wiped.
    mediumSerial = 0;
    driveCreates = 0;
    changes.clear();
    UNICODE_STRING n = Us(u"\\Driver\\TestCdDrive");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, InitDrive));
    Drive = drive;
  }
  void TearDown() override {
    for (auto& fs : Started) {
      // Unregistered first, so that the I/O manager no longer holds the control device when its
      // driver is deleted.
      IoUnregisterFileSystem(fs->Control);
      // VPBs the device no longer holds belong to the file system that mounted them.
      for (PDEVICE_OBJECT v = fs->Driver->DeviceObject; v; v = v->NextDevice) {
        auto* x = static_cast<FsExtension*>(v->DeviceExtension);
        // A remount gives the drive a new VPB and leaves the old one with its volume. The VPB the
        // drive still holds is skipped, because it is used again just below.
        if (x->Kind == Role::Volume && x->Vpb != Drive->Vpb) ExFreePool(x->Vpb);
      }
      IoDeleteDriver(fs->Driver);
    }
    // Only now, as the device extensions deleted above pointed at these objects.
    Started.clear();
    // The volume device behind this VPB went with its driver, so the link is cut before the drive
    // itself is deleted.
    Drive->Vpb->Flags = 0;
    Drive->Vpb->DeviceObject = nullptr;
    IoDeleteDriver(Drive->DriverObject);
    // The responder's context is a local variable of a test and must not be used after it ends.
    NtSetHardErrorResponder(nullptr, nullptr);
  }

  // A registered test file system that lives until the test's end.
  TestFs& Start(const char* Name, ULONG FirstSerial, ULONG LastSerial) {
    // Held by pointer so that references returned earlier, and the pointers in the device
    // extensions, stay valid when the vector grows.
    Started.push_back(std::make_unique<TestFs>(Name, FirstSerial, LastSerial));
    TestFs& fs = *Started.back();
    initialising = &fs;
    std::u16string name = u"\\FileSystem\\" + std::u16string(Name, Name + strlen(Name));
    UNICODE_STRING n = Us(name.c_str());
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, InitFs));
    // The file system registered last is asked first, so the order of Start calls in a test
    // matters.
    IoRegisterFileSystem(fs.Control);
    return fs;
  }

  static NTSTATUS Open(const char16_t* Path, PFILE_OBJECT* File, ACCESS_MASK Access = FILE_GENERIC_READ) {
    return NtCreateFileObject(reinterpret_cast<PCWSTR>(Path), Access, FILE_SHARE_READ, FILE_OPEN, 0, File, nullptr);
  }

  PDEVICE_OBJECT Drive = nullptr;
  std::vector<std::unique_ptr<TestFs>> Started;
};

TEST_F(MountTest, RegistrationChangeHearsPresentFileSystemsThenEachChange) {
  TestFs& a = Start("TestFsA", 1, 1);
  // Borrowed only to identify who is listening; a file system that is already registered can
  // listen as well.
  PDRIVER_OBJECT listener = a.Driver;
  ASSERT_EQ(STATUS_SUCCESS, IoRegisterFsRegistrationChange(listener, NoteChange));
  TestFs& b = Start("TestFsB", 2, 2);
  IoUnregisterFileSystem(b.Control);
  IoUnregisterFsRegistrationChange(listener, NoteChange);
  IoRegisterFileSystem(b.Control);  // unheard
  using Change = std::pair<PDEVICE_OBJECT, BOOLEAN>;
  // a was there before the listener and is reported at once. b is heard coming and going, but its
  // second registration follows the removal of the listener.
  EXPECT_EQ((std::vector<Change>{{a.Control, TRUE}, {b.Control, TRUE}, {b.Control, FALSE}}), changes);
}

TEST_F(MountTest, FirstOpenAsksNewestFileSystemFirstAndTheClaimerServesTheVolume) {
  TestFs& older = Start("TestFsOld", 7, 7);
  TestFs& newer = Start("TestFsNew", 1, 1);
  mediumSerial = 7;
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0\\dir\\a.txt", &file));
  EXPECT_EQ(1, newer.Mounts.load());  // asked first, passed
  EXPECT_EQ(1, older.Mounts.load());
  EXPECT_TRUE(Drive->Vpb->Flags & VPB_MOUNTED);
  EXPECT_EQ(file->Vpb, Drive->Vpb);
  // Requests on the file go to the volume device that the claimer stored in the VPB, not to the
  // drive.
  EXPECT_EQ(Drive->Vpb->DeviceObject, IoGetRelatedDeviceObject(file));
  ASSERT_EQ(1u, older.Creates.size());
  EXPECT_EQ(u"\\dir\\a.txt", older.Creates[0]);
  // The open file holds one reference on the VPB, given back when it is closed.
  EXPECT_EQ(1u, Drive->Vpb->ReferenceCount);
  // A mounted volume is not mounted again.
  PFILE_OBJECT second;
  // The bare device name opens the volume as a whole. It goes to the file system as well, which
  // records an empty name.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0", &second));
  EXPECT_EQ(1, older.Mounts.load());
  EXPECT_EQ(2u, older.Creates.size());
  NtCloseFile(second);
  NtCloseFile(file);
  EXPECT_EQ(0u, Drive->Vpb->ReferenceCount);
  // With a volume mounted, no create reached the drive's own driver.
  EXPECT_EQ(0, driveCreates.load());
}

TEST_F(MountTest, FileSystemOpeningTheDeviceItMountsGetsTheDeviceItself) {
  TestFs& fs = Start("TestFsOpener", 3, 3);
  fs.OpenDriveWhileMounting = true;
  mediumSerial = 3;
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0\\x", &file));
  EXPECT_EQ(STATUS_SUCCESS, fs.OpenedDuringMount);
  // The single create at the drive is the one made from inside Mount; the outer open of \x went to
  // the volume.
  EXPECT_EQ(1, driveCreates.load());
  EXPECT_EQ(1, fs.Mounts.load());
  NtCloseFile(file);
}

TEST_F(MountTest, UnclaimedMediumFailsPathOpensButTheDeviceItselfStillOpens) {
  TestFs& fs = Start("TestFsNone", 5, 5);
  // Outside the range 5 to 5, so nobody claims the medium.
  mediumSerial = 9;
  PFILE_OBJECT file = nullptr;
  // A path needs a file system to look it up, while the bare device name below can do without one.
  EXPECT_EQ(STATUS_UNRECOGNIZED_VOLUME, Open(u"\\Device\\TestCdRom0\\x", &file));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0", &file));
  EXPECT_EQ(1, driveCreates.load());
  EXPECT_TRUE(file->Flags & FO_DIRECT_DEVICE_OPEN);
  NtCloseFile(file);
  // An open for attributes only goes straight to the device without asking anyone.
  int mounts = fs.Mounts;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0", &file, FILE_READ_ATTRIBUTES | SYNCHRONIZE));
  // The count did not move: an open for attributes does not set off a mount.
  EXPECT_EQ(mounts, fs.Mounts.load());
  NtCloseFile(file);
}

TEST_F(MountTest, VerifyKeepsTheSameMediumAndRemountsAnotherOne) {
  TestFs& fs = Start("TestFsAny", 1, 100);
  mediumSerial = 10;
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0\\f", &file));
  PVPB first = Drive->Vpb;
  Drive->Flags |= DO_VERIFY_VOLUME;
  // Serial 10 is still in the drive, so the volume keeps its VPB and the flag is cleared.
  EXPECT_EQ(STATUS_SUCCESS, IoVerifyVolume(Drive, FALSE));
  EXPECT_FALSE(Drive->Flags & DO_VERIFY_VOLUME);
  EXPECT_EQ(first, Drive->Vpb);

  // The medium changes: the next open verifies, finds another volume and is parsed again.
  mediumSerial = 11;
  Drive->Flags |= DO_VERIFY_VOLUME;
  PFILE_OBJECT after;
  // The create reaches the old volume and finds the flag set. Verify compares 11 with 10 and
  // reports the wrong volume, the open is parsed again, and Mount claims serial 11 with a new VPB.
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0\\g", &after));
  EXPECT_NE(first, Drive->Vpb);
  EXPECT_EQ(11u, Drive->Vpb->SerialNumber);
  EXPECT_EQ(Drive->Vpb, after->Vpb);
  // The old VPB is still referenced by file, so it cannot simply be reused for the new medium.
  EXPECT_EQ(first, file->Vpb);  // the old handle stays with the old volume
  EXPECT_EQ(2, fs.Mounts.load());
  EXPECT_EQ((std::vector<std::u16string>{u"\\f", u"\\g"}), fs.Creates);
  NtCloseFile(after);
  NtCloseFile(file);
}

// Context is the caller's vector, which collects what was reported. Answering with a retry every
// time is fine only because the file system stops raising the error after one go.
NT_HARD_ERROR_RESPONSE RetryAndCount(NTSTATUS Status, PVPB, PDEVICE_OBJECT Device, PVOID Context) {
  auto* seen = static_cast<std::vector<std::pair<NTSTATUS, PDEVICE_OBJECT>>*>(Context);
  seen->push_back({Status, Device});
  return NtHardErrorRetry;
}

TEST_F(MountTest, HardErrorIsCancelledByDefaultAndRetriedWhenTheResponderSaysSo) {
  TestFs& fs = Start("TestFsPopUp", 1, 1);
  mediumSerial = 1;
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0\\f", &file));
  fs.RaiseHardErrorOnce = 1;
  // With no responder set, the pop-up counts as cancelled and the request ends with the status
  // that raised it.
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, NtDeviceIoControl(file, 0x1234, nullptr, 0, nullptr, 0, nullptr));

  std::vector<std::pair<NTSTATUS, PDEVICE_OBJECT>> seen;
  NtSetHardErrorResponder(RetryAndCount, &seen);
  fs.RaiseHardErrorOnce = 1;
  fs.Requests.clear();
  EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(file, 0x1234, nullptr, 0, nullptr, 0, nullptr));
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, seen[0].first);
  EXPECT_EQ(Drive, seen[0].second);
  // The first device control raised the error; the second is the same request sent again and
  // succeeds.
  EXPECT_EQ(2u, fs.Requests.size());  // asked again after the pop-up
  NtCloseFile(file);
}

TEST_F(MountTest, StreamFileObjectCleansUpAtOnceAndClosesWithItsLastReference) {
  TestFs& fs = Start("TestFsStream", 1, 1);
  mediumSerial = 1;
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestCdRom0", &file));
  fs.Requests.clear();
  // The stream is made for the drive, but is attached to the volume mounted on it, as the next
  // checks show.
  PFILE_OBJECT stream = IoCreateStreamFileObject(nullptr, Drive);
  ASSERT_NE(nullptr, stream);
  EXPECT_TRUE(stream->Flags & FO_STREAM_FILE);
  // One reference for file and one for the stream.
  EXPECT_EQ(2u, Drive->Vpb->ReferenceCount);
  // No handle will ever be closed for a stream file, so its cleanup is sent at creation; the close
  // waits for the last reference.
  EXPECT_EQ((std::vector<UCHAR>{IRP_MJ_CLEANUP}), fs.Requests);
  ObDereferenceObject(stream);
  EXPECT_EQ((std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_CLOSE}), fs.Requests);
  PFILE_OBJECT lite = IoCreateStreamFileObjectLite(nullptr, Drive);
  ObDereferenceObject(lite);
  // The lite variant adds a single request to the two already seen, as it sends no cleanup.
  EXPECT_EQ(3u, fs.Requests.size());  // only CLOSE
  NtCloseFile(file);
}

// A kernel caller's ZwCreateFile of a volume's name (not drive C:) goes to the file system, as a
// volume open with the sharing asked for, and ZwClose ends it with cleanup and close.
TEST_F(MountTest, ZwCreateFileOfAVolumeReachesItsFileSystemAndZwCloseEndsIt) {
  TestFs& fs = Start("TestFsZw", 1, 1);
  mediumSerial = 1;
  UNICODE_STRING name = Us(u"\\Device\\TestCdRom0");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE volume = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, ZwCreateFile(&volume, GENERIC_READ, &attributes, &io, nullptr, 0, 0, FILE_OPEN,
                                         FILE_NON_DIRECTORY_FILE, nullptr, 0));
  ASSERT_NE(nullptr, volume);
  EXPECT_EQ(ULONG_PTR(FILE_OPENED), io.Information);
  // Nothing follows the device name, so the file system sees an empty name: an open of the volume
  // itself.
  EXPECT_EQ((std::vector<std::u16string>{u""}), fs.Creates);
  EXPECT_EQ(1u, Drive->Vpb->ReferenceCount);
  // The calls that serve drive C:'s files refuse the handle instead of taking it for one of theirs.
  char buffer[4];
  EXPECT_FALSE(NT_SUCCESS(ZwReadFile(volume, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, nullptr, nullptr)));
  EXPECT_EQ(STATUS_SUCCESS, ZwClose(volume));
  // The list also shows that the refused read was not passed on to the file system.
  EXPECT_EQ((std::vector<UCHAR>{IRP_MJ_CLEANUP, IRP_MJ_CLOSE}), fs.Requests);
  EXPECT_EQ(0u, Drive->Vpb->ReferenceCount);
  // A name no device answers for is not found, as before the drive had one.
  UNICODE_STRING missing = Us(u"\\??\\Q:\\file");
  InitializeObjectAttributes(&attributes, &missing, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  EXPECT_EQ(STATUS_OBJECT_PATH_NOT_FOUND, ZwCreateFile(&volume, GENERIC_READ, &attributes, &io, nullptr, 0, 0,
                                                       FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, 0));
}

TEST(IoThreadState, TopLevelIrpAndDeviceToVerifyBelongToEachThread) {
  IoSetTopLevelIrp(FSRTL_FSP_TOP_LEVEL_IRP);
  // Starts with a value other than null, so that null afterwards proves that the other thread ran
  // and saw no value of this one.
  PIRP seenElsewhere = FSRTL_CACHE_TOP_LEVEL_IRP;
  nttest::KernelThread other([&] { seenElsewhere = IoGetTopLevelIrp(); });
  other.Join();
  EXPECT_EQ(nullptr, seenElsewhere);
  EXPECT_EQ(FSRTL_FSP_TOP_LEVEL_IRP, IoGetTopLevelIrp());
  // The thread goes on to run other tests, which must not inherit the value.
  IoSetTopLevelIrp(nullptr);

  ULONG_PTR low, high;
  IoGetStackLimits(&low, &high);
  // The address of a local variable has to lie between the limits of the current thread's stack.
  auto here = reinterpret_cast<ULONG_PTR>(&low);
  EXPECT_TRUE(low < here && here < high);
}

// Exercises the share counters directly, without files. Conflicts are looked for in both
// directions, so a writer that shares reading still blocks a reader that does not share writing.
TEST(ShareAccess, OpensConflictOnlyWhenTheyDoNotShareWhatOthersUse) {
  struct Case {
    ACCESS_MASK FirstAccess;
    ULONG FirstShare;
    ACCESS_MASK SecondAccess;
    ULONG SecondShare;
    NTSTATUS Expected;
  };
  const Case cases[] = {
      {FILE_READ_DATA, FILE_SHARE_READ, FILE_READ_DATA, FILE_SHARE_READ, STATUS_SUCCESS},
      {FILE_READ_DATA, FILE_SHARE_READ, FILE_WRITE_DATA, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
      {FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_READ_DATA, FILE_SHARE_READ,
       STATUS_SHARING_VIOLATION},
      {FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
       STATUS_SUCCESS},
      {DELETE, 0, FILE_READ_ATTRIBUTES, 0, STATUS_SUCCESS},
      {FILE_READ_DATA, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SHARE_ACCESS share{};
    FILE_OBJECT first{}, second{};
    IoSetShareAccess(c.FirstAccess, c.FirstShare, &first, &share);
    // The last argument asks for an update: a successful check also enters the second open in the
    // counts, while a refused one leaves them alone.
    EXPECT_EQ(c.Expected, IoCheckShareAccess(c.SecondAccess, c.SecondShare, &second, &share, TRUE))
        << std::hex << c.FirstAccess << "/" << c.FirstShare << " then " << c.SecondAccess << "/" << c.SecondShare;
    IoRemoveShareAccess(&first, &share);
    // Removed only if it was entered; taking out a refused open would spoil the counts.
    if (c.Expected == STATUS_SUCCESS) IoRemoveShareAccess(&second, &share);
    EXPECT_EQ(0u, share.OpenCount);
  }
}

}  // namespace
