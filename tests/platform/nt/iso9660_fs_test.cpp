// The stand-in CD file system: it claims ISO 9660 discs through the real mount path, tells a
// changed disc at verify, leaves other discs and bad descriptors alone, and serves its volume's
// root read-only.
#include <gtest/gtest.h>
#include <nt/fileinfo.h>
#include <nt/io_fs.h>
#include <nt/loader.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the CD file system against a made-up drive whose medium is the byte vector `disc`. SetUp
// empties the disc, creates the drive's driver, which leaves its device in `ramCd`, and then
// starts the file system. A test assigns an image to `disc` and opens a path on the device; that
// open leads to the mount, and the reads behind it arrive in DriveDispatch. To change discs, a
// test assigns another image and sets DO_VERIFY_VOLUME itself, since the drive does not notice the
// new contents.
constexpr ULONG kSector = 2048;

// A CD drive whose disc is an image in memory, refusing reads while a verify is pending unless
// told to go past it, as class drivers do.
std::vector<UCHAR> disc;
// Set by IoCreateDevice in InitDrive. The tests reach the current VPB and the verify flag through
// it, and TearDown finds the driver to delete.
PDEVICE_OBJECT ramCd = nullptr;

// Serves every major function, but only reads do any work: the others complete at once with
// success and zero bytes. No request is left pending, so the status returned is the final one.
NTSTATUS DriveDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS s = STATUS_SUCCESS;
  ULONG_PTR n = 0;
  if (sp->MajorFunction == IRP_MJ_READ) {
    auto offset = static_cast<ULONGLONG>(sp->Parameters.Read.ByteOffset.QuadPart);
    ULONG length = sp->Parameters.Read.Length;
    // This comes before the media checks, so a pending verify hides even an empty drive. The file
    // system has to set SL_OVERRIDE_VERIFY_VOLUME to read the descriptor during a verify;
    // otherwise it would be asked for the verify it is carrying out.
    if ((Device->Flags & DO_VERIFY_VOLUME) && !(sp->Flags & SL_OVERRIDE_VERIFY_VOLUME)) {
      s = STATUS_VERIFY_REQUIRED;
    } else if (disc.empty()) {
      s = STATUS_NO_MEDIA_IN_DEVICE;
    } else if (offset + length > disc.size()) {
      // The offset is 64 bits wide, so the sum is too. With a one-sector image a read of sector 16
      // needs 32768 + 2048 = 34816 bytes, finds 2048 and gets this status.
      s = STATUS_END_OF_FILE;
    } else {
      // The device sets neither DO_BUFFERED_IO nor DO_DIRECT_IO, so the data goes straight to the
      // requester's buffer.
      memcpy(Irp->UserBuffer, disc.data() + offset, length);
      n = length;
    }
  }
  // Status and count must be in place before completion, and the IRP may be gone after it, which
  // is why the return uses the local `s`.
  Irp->IoStatus.Status = s;
  Irp->IoStatus.Information = n;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return s;
}

NTSTATUS InitDrive(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  // Writes get the same routine, which reports success without touching `disc`. A write-protected
  // status seen by a test therefore comes from above the drive.
  for (auto& f : Driver->MajorFunction) f = DriveDispatch;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(u"\\Device\\TestRamCd"));
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_CD_ROM, FILE_REMOVABLE_MEDIA, FALSE, &ramCd);
  // IoCreateDevice sets this flag on a new device, and it keeps others from using the device until
  // it is cleared. On failure there is no device to clear it on.
  if (NT_SUCCESS(s)) ramCd->Flags &= ~DO_DEVICE_INITIALIZING;
  return s;
}

// Just enough to hold the descriptor in block 16: 20 * 2048 = 40960 bytes.
constexpr ULONG kImageBlocks = 20;
// The root's recording time in the images: 2026-12-17 20:30:15 one hour east of UTC, and the same
// instant in 100 ns units since 1601.
constexpr UCHAR kRootRecorded[7] = {126, 12, 17, 20, 30, 15, 4};
// The year byte counts from 1900 and the last byte counts quarter hours, so 126 is 2026 and 4 is
// one hour. The instant is thus 19:30:15 UTC, 13442009415 seconds after 1601 began, times
// 10,000,000.
constexpr LONGLONG kRootRecordedTime = 134420094150000000LL;

// Fills in only a primary volume descriptor and leaves the rest zero. Label may have at most 32
// characters, as it is copied at full length over a field of that size. A Version other than 1
// makes a descriptor that should not mount.
std::vector<UCHAR> IsoImage(const char* Label, UCHAR Version = 1) {
  std::vector<UCHAR> image(kImageBlocks * kSector, 0);
  // ISO 9660 keeps the first 16 sectors for the system, so the descriptors start at byte 32768.
  UCHAR* pvd = image.data() + 16 * kSector;
  pvd[0] = 1;
  memcpy(pvd + 1, "CD001", 5);
  pvd[6] = Version;
  // The label field is padded with spaces, not ended by a zero; the tests expect the mounted label
  // without the padding.
  memset(pvd + 40, ' ', 32);
  memcpy(pvd + 40, Label, strlen(Label));
  memcpy(pvd + 80, &kImageBlocks, sizeof kImageBlocks);  // the volume's size, little-endian half
  // The root's directory record is at 156 and its recording time 18 bytes into it. Its extent and
  // length stay zero, so the root has no entries to find.
  memcpy(pvd + 156 + 18, kRootRecorded, sizeof kRootRecorded);
  return image;
}

// VolumeLabelLength counts bytes: FIRST_DISC is stored as 20 and gives 10 characters.
std::u16string LabelOf(PVPB Vpb) {
  return std::u16string(Vpb->VolumeLabel, Vpb->VolumeLabelLength / sizeof(WCHAR));
}

class IsoFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disc.clear();
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(u"\\Driver\\TestRamCd"));
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, InitDrive));
    ASSERT_EQ(STATUS_SUCCESS, NtStartIsoFileSystem());
  }
  // Undoes SetUp in reverse, so the file system is stopped while the drive still exists.
  void TearDown() override {
    NtStopIsoFileSystem();
    IoDeleteDriver(ramCd->DriverObject);
  }
  // A path ending in a backslash names the root directory of the volume. Without it the path names
  // the volume, or the bare device if nothing mounts.
  static NTSTATUS Open(const char16_t* Path, PFILE_OBJECT* File, ACCESS_MASK Access = FILE_GENERIC_READ,
                       ULONG Disposition = FILE_OPEN, ULONG Options = 0) {
    return NtCreateFileObject(reinterpret_cast<PCWSTR>(Path), Access, FILE_SHARE_READ, Disposition, Options, File,
                              nullptr);
  }
  // The volume record of Class on File, in a buffer of Length bytes; *Status is the query's.
  static std::vector<UCHAR> VolumeRecord(PFILE_OBJECT File, FS_INFORMATION_CLASS Class, NTSTATUS* Status,
                                         ULONG Length = 512) {
    std::vector<UCHAR> record(Length);
    ULONG got = 0;
    *Status = NtQueryVolumeInformationFileObject(File, Class, record.data(), Length, &got);
    // Cut to what the query reported, so one that reports nothing gives an empty record. Callers
    // check the status before they cast the data.
    record.resize(got);
    return record;
  }
};

TEST_F(IsoFileSystemTest, RegistersAsACdFileSystemThatOthersCanFind) {
  PDEVICE_OBJECT found[8];
  ULONG n = 0;
  ASSERT_EQ(STATUS_SUCCESS, NtEnumerateFileSystems(FILE_DEVICE_CD_ROM_FILE_SYSTEM, found, 8, &n));
  bool named = false;
  for (ULONG i = 0; i < n; ++i) {
    UNICODE_STRING expected;
    RtlInitUnicodeString(&expected, reinterpret_cast<PCWSTR>(u"\\FileSystem\\Cdfs"));
    // The result is gathered without leaving the loop early, because each device found carries a
    // reference that has to be released below.
    named |= RtlEqualUnicodeString(&found[i]->DriverObject->DriverName, &expected, FALSE) != FALSE;
    ObDereferenceObject(found[i]);
  }
  EXPECT_TRUE(named);
}

TEST_F(IsoFileSystemTest, MountsAnIsoDiscAndFindsTheChangeAtVerify) {
  disc = IsoImage("FIRST_DISC");
  PFILE_OBJECT volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd", &volume, FILE_GENERIC_READ | FILE_GENERIC_WRITE));
  PVPB first = ramCd->Vpb;
  ASSERT_TRUE(first->Flags & VPB_MOUNTED);
  EXPECT_EQ(u"FIRST_DISC", LabelOf(first));
  PFILE_OBJECT file = nullptr;
  // The image's root is empty, so a not-found status shows that the name was looked up on the
  // mounted volume.
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\Device\\TestRamCd\\README.TXT", &file));

  ramCd->Flags |= DO_VERIFY_VOLUME;
  // The disc still holds the same image, so the verify succeeds and the VPB stays.
  EXPECT_EQ(STATUS_SUCCESS, IoVerifyVolume(ramCd, FALSE));
  EXPECT_EQ(first, ramCd->Vpb);

  disc = IsoImage("SECOND_DISC");
  ramCd->Flags |= DO_VERIFY_VOLUME;
  // The status reports that the old volume is gone, yet the call has already mounted the new disc,
  // as the checks below show.
  EXPECT_EQ(STATUS_WRONG_VOLUME, IoVerifyVolume(ramCd, FALSE));
  // Comparing pointers is meaningful here because `volume`, opened on the first disc, is still
  // open.
  ASSERT_NE(first, ramCd->Vpb);
  EXPECT_TRUE(ramCd->Vpb->Flags & VPB_MOUNTED);
  EXPECT_EQ(u"SECOND_DISC", LabelOf(ramCd->Vpb));
  // Were the flag left set, DriveDispatch would go on refusing ordinary reads.
  EXPECT_FALSE(ramCd->Flags & DO_VERIFY_VOLUME);
  NtCloseFile(volume);
}

TEST_F(IsoFileSystemTest, LeavesOtherDiscsAndBadDescriptorsUnmounted) {
  // Three ways to fail: no CD001 signature, a descriptor of version 2, and a disc too short to
  // have a sector 16.
  for (auto image : {std::vector<UCHAR>(20 * kSector, 0), IsoImage("BADVERSION", 2), std::vector<UCHAR>(kSector, 1)}) {
    disc = image;
    PFILE_OBJECT volume;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd", &volume, FILE_GENERIC_READ | FILE_GENERIC_WRITE));  // opened as the device itself
    EXPECT_FALSE(ramCd->Vpb->Flags & VPB_MOUNTED);
    EXPECT_TRUE(volume->Flags & FO_DIRECT_DEVICE_OPEN);
    NtCloseFile(volume);
  }
}

// The root of a mounted disc opens as a directory and answers what a program asks of a drive:
// the label and serial, the file system's name and that it is read-only, the size with nothing
// free, and the root's attributes and time.
TEST_F(IsoFileSystemTest, TheRootTellsWhatTheVolumeIsAndHolds) {
  disc = IsoImage("CLOSED_DISC");
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd\\", &root, FILE_GENERIC_READ, FILE_OPEN, FILE_DIRECTORY_FILE));
  ASSERT_TRUE(ramCd->Vpb->Flags & VPB_MOUNTED);

  NTSTATUS s;
  std::vector<UCHAR> v = VolumeRecord(root, FileFsVolumeInformation, &s);
  ASSERT_EQ(STATUS_SUCCESS, s);
  auto* volume = reinterpret_cast<FILE_FS_VOLUME_INFORMATION*>(v.data());
  EXPECT_EQ(u"CLOSED_DISC", std::u16string(reinterpret_cast<const char16_t*>(volume->VolumeLabel),
                                           volume->VolumeLabelLength / sizeof(WCHAR)));
  // The serial is compared with the VPB's, not with a constant, so this only requires the two to
  // agree.
  EXPECT_EQ(ramCd->Vpb->SerialNumber, volume->VolumeSerialNumber);
  // The descriptor's own date fields are zero in the image, so the expected time can only come
  // from the root's record.
  EXPECT_EQ(kRootRecordedTime, volume->VolumeCreationTime.QuadPart);
  // A buffer too short for the label: as much as fits, and the caller is told.
  VolumeRecord(root, FileFsVolumeInformation, &s, offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel) + 4);
  // The 4 extra bytes hold two of the label's 11 characters. This status is a warning, so a
  // partial record still comes back.
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW, s);

  std::vector<UCHAR> a = VolumeRecord(root, FileFsAttributeInformation, &s);
  ASSERT_EQ(STATUS_SUCCESS, s);
  auto* attributes = reinterpret_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(a.data());
  EXPECT_EQ(u"CDFS", std::u16string(reinterpret_cast<const char16_t*>(attributes->FileSystemName),
                                    attributes->FileSystemNameLength / sizeof(WCHAR)));
  EXPECT_TRUE(attributes->FileSystemAttributes & FILE_READ_ONLY_VOLUME);

  FILE_FS_FULL_SIZE_INFORMATION full;
  ASSERT_EQ(STATUS_SUCCESS, NtQueryVolumeInformationFileObject(root, FileFsFullSizeInformation, &full, sizeof full, nullptr));
  EXPECT_EQ(kImageBlocks, full.TotalAllocationUnits.QuadPart);
  EXPECT_EQ(0, full.CallerAvailableAllocationUnits.QuadPart);
  EXPECT_EQ(0, full.ActualAvailableAllocationUnits.QuadPart);
  // Only the product is fixed: one sector of 2048 bytes or four of 512 would both pass.
  EXPECT_EQ(kSector, full.SectorsPerAllocationUnit * full.BytesPerSector);
  FILE_FS_SIZE_INFORMATION size;
  ASSERT_EQ(STATUS_SUCCESS, NtQueryVolumeInformationFileObject(root, FileFsSizeInformation, &size, sizeof size, nullptr));
  EXPECT_EQ(kImageBlocks, size.TotalAllocationUnits.QuadPart);
  EXPECT_EQ(0, size.AvailableAllocationUnits.QuadPart);
  // This record has a fixed size, so one byte less is an error and not a partial answer as with
  // the label.
  EXPECT_EQ(STATUS_INFO_LENGTH_MISMATCH,
            NtQueryVolumeInformationFileObject(root, FileFsSizeInformation, &size, sizeof size - 1, nullptr));

  FILE_BASIC_INFORMATION basic;
  ASSERT_EQ(STATUS_SUCCESS, NtQueryInformationFileObject(root, FileBasicInformation, &basic, sizeof basic, nullptr));
  EXPECT_EQ(ULONG(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY), basic.FileAttributes);
  EXPECT_EQ(kRootRecordedTime, basic.LastWriteTime.QuadPart);
  FILE_STANDARD_INFORMATION standard;
  ASSERT_EQ(STATUS_SUCCESS,
            NtQueryInformationFileObject(root, FileStandardInformation, &standard, sizeof standard, nullptr));
  EXPECT_TRUE(standard.Directory);
  NtCloseFile(root);
}

// A disc changed under an open root: the next open verifies it and reaches the new volume.
TEST_F(IsoFileSystemTest, AnOpenAfterADiscChangeReachesTheNewVolume) {
  disc = IsoImage("FIRST_DISC");
  PFILE_OBJECT first;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd\\", &first));
  disc = IsoImage("SECOND_DISC");
  ramCd->Flags |= DO_VERIFY_VOLUME;
  PFILE_OBJECT second;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd\\", &second));
  // The first root keeps the VPB it was opened on, although its disc is no longer in the drive.
  EXPECT_NE(first->Vpb, second->Vpb);
  EXPECT_EQ(u"SECOND_DISC", LabelOf(second->Vpb));
  EXPECT_FALSE(ramCd->Flags & DO_VERIFY_VOLUME);
  NtCloseFile(second);
  NtCloseFile(first);
}

// Nothing on the disc changes: opens that would create, replace or write, and changes asked of
// an open root or volume, are refused as a write-protected medium's are.
TEST_F(IsoFileSystemTest, EveryChangeIsRefused) {
  disc = IsoImage("CLOSED_DISC");
  struct OpenCase {
    const char16_t* Path;
    ACCESS_MASK Access;
    ULONG Disposition, Options;
    NTSTATUS Expected;
  };
  // The order of checks shows in the statuses. Creating the existing root is a collision, not a
  // write-protect error, while creating a missing name is write-protected. FILE_OVERWRITE_IF is
  // refused even with read access, and a plain read of a missing name is just not found.
  const OpenCase opens[] = {
      {u"\\Device\\TestRamCd\\", FILE_GENERIC_WRITE, FILE_OPEN, 0, STATUS_MEDIA_WRITE_PROTECTED},
      {u"\\Device\\TestRamCd\\", DELETE, FILE_OPEN, 0, STATUS_MEDIA_WRITE_PROTECTED},
      {u"\\Device\\TestRamCd\\", FILE_GENERIC_READ, FILE_OVERWRITE_IF, 0, STATUS_MEDIA_WRITE_PROTECTED},
      {u"\\Device\\TestRamCd\\", FILE_GENERIC_READ, FILE_CREATE, 0, STATUS_OBJECT_NAME_COLLISION},
      {u"\\Device\\TestRamCd\\", FILE_GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY},
      {u"\\Device\\TestRamCd\\NEW.TXT", FILE_GENERIC_WRITE, FILE_CREATE, 0, STATUS_MEDIA_WRITE_PROTECTED},
      {u"\\Device\\TestRamCd\\NEW.TXT", FILE_GENERIC_WRITE, FILE_OPEN_IF, 0, STATUS_MEDIA_WRITE_PROTECTED},
      {u"\\Device\\TestRamCd\\OLD.TXT", FILE_GENERIC_READ, FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND},
  };
  for (const OpenCase& c : opens) {
    SCOPED_TRACE(::testing::Message() << "access " << std::hex << c.Access << " disposition " << c.Disposition);
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(c.Expected, Open(c.Path, &file, c.Access, c.Disposition, c.Options));
    // Closes a file only if an open that should have failed went through, so that it cannot
    // disturb the later cases.
    if (file) NtCloseFile(file);
  }

  PFILE_OBJECT root, volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd\\", &root));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd", &volume, FILE_GENERIC_READ | FILE_GENERIC_WRITE));
  // A label record laid out by hand: a little-endian byte length of 8, then four UTF-16
  // characters, 12 bytes in all.
  UCHAR label[sizeof(ULONG) + 8] = {8, 0, 0, 0, 'N', 0, 'E', 0, 'W', 0, '!', 0};
  EXPECT_EQ(STATUS_MEDIA_WRITE_PROTECTED, NtSetVolumeInformationFileObject(root, FileFsLabelInformation, label, sizeof label));
  FILE_BASIC_INFORMATION basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  EXPECT_EQ(STATUS_MEDIA_WRITE_PROTECTED, NtSetInformationFileObject(root, FileBasicInformation, &basic, sizeof basic));
  UCHAR data[kSector] = {};
  LARGE_INTEGER at{};
  IO_STATUS_BLOCK iosb;
  EXPECT_EQ(STATUS_MEDIA_WRITE_PROTECTED, NtWriteFileObject(volume, data, sizeof data, &at, &iosb));
  // Compares the whole image, so a change anywhere on the disc would show.
  EXPECT_EQ(IsoImage("CLOSED_DISC"), disc) << "the disc is as it was";
  NtCloseFile(volume);
  NtCloseFile(root);
}

}  // namespace
