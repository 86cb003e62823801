// The stand-in CD file system: it claims ISO 9660 discs through the real mount path, tells a
// changed disc at verify, and leaves other discs and bad descriptors alone.
#include <gtest/gtest.h>
#include <nt/io_fs.h>
#include <nt/loader.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr ULONG kSector = 2048;

// A CD drive whose disc is an image in memory, refusing reads while a verify is pending unless
// told to go past it, as class drivers do.
std::vector<UCHAR> disc;
PDEVICE_OBJECT ramCd = nullptr;

NTSTATUS DriveDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS s = STATUS_SUCCESS;
  ULONG_PTR n = 0;
  if (sp->MajorFunction == IRP_MJ_READ) {
    auto offset = static_cast<ULONGLONG>(sp->Parameters.Read.ByteOffset.QuadPart);
    ULONG length = sp->Parameters.Read.Length;
    if ((Device->Flags & DO_VERIFY_VOLUME) && !(sp->Flags & SL_OVERRIDE_VERIFY_VOLUME)) {
      s = STATUS_VERIFY_REQUIRED;
    } else if (disc.empty()) {
      s = STATUS_NO_MEDIA_IN_DEVICE;
    } else if (offset + length > disc.size()) {
      s = STATUS_END_OF_FILE;
    } else {
      memcpy(Irp->UserBuffer, disc.data() + offset, length);
      n = length;
    }
  }
  Irp->IoStatus.Status = s;
  Irp->IoStatus.Information = n;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return s;
}

NTSTATUS InitDrive(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = DriveDispatch;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(u"\\Device\\TestRamCd"));
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_CD_ROM, FILE_REMOVABLE_MEDIA, FALSE, &ramCd);
  if (NT_SUCCESS(s)) ramCd->Flags &= ~DO_DEVICE_INITIALIZING;
  return s;
}

std::vector<UCHAR> IsoImage(const char* Label, UCHAR Version = 1) {
  std::vector<UCHAR> image(20 * kSector, 0);
  UCHAR* pvd = image.data() + 16 * kSector;
  pvd[0] = 1;
  memcpy(pvd + 1, "CD001", 5);
  pvd[6] = Version;
  memset(pvd + 40, ' ', 32);
  memcpy(pvd + 40, Label, strlen(Label));
  return image;
}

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
  void TearDown() override {
    NtStopIsoFileSystem();
    IoDeleteDriver(ramCd->DriverObject);
  }
  static NTSTATUS Open(const char16_t* Path, PFILE_OBJECT* File) {
    return NtCreateFileObject(reinterpret_cast<PCWSTR>(Path), FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0,
                              File, nullptr);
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
    named |= RtlEqualUnicodeString(&found[i]->DriverObject->DriverName, &expected, FALSE) != FALSE;
    ObDereferenceObject(found[i]);
  }
  EXPECT_TRUE(named);
}

TEST_F(IsoFileSystemTest, MountsAnIsoDiscAndFindsTheChangeAtVerify) {
  disc = IsoImage("FIRST_DISC");
  PFILE_OBJECT volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd", &volume));
  PVPB first = ramCd->Vpb;
  ASSERT_TRUE(first->Flags & VPB_MOUNTED);
  EXPECT_EQ(u"FIRST_DISC", LabelOf(first));
  PFILE_OBJECT file = nullptr;
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(u"\\Device\\TestRamCd\\README.TXT", &file));

  ramCd->Flags |= DO_VERIFY_VOLUME;
  EXPECT_EQ(STATUS_SUCCESS, IoVerifyVolume(ramCd, FALSE));
  EXPECT_EQ(first, ramCd->Vpb);

  disc = IsoImage("SECOND_DISC");
  ramCd->Flags |= DO_VERIFY_VOLUME;
  EXPECT_EQ(STATUS_WRONG_VOLUME, IoVerifyVolume(ramCd, FALSE));
  ASSERT_NE(first, ramCd->Vpb);
  EXPECT_TRUE(ramCd->Vpb->Flags & VPB_MOUNTED);
  EXPECT_EQ(u"SECOND_DISC", LabelOf(ramCd->Vpb));
  EXPECT_FALSE(ramCd->Flags & DO_VERIFY_VOLUME);
  NtCloseFile(volume);
}

TEST_F(IsoFileSystemTest, LeavesOtherDiscsAndBadDescriptorsUnmounted) {
  for (auto image : {std::vector<UCHAR>(20 * kSector, 0), IsoImage("BADVERSION", 2), std::vector<UCHAR>(kSector, 1)}) {
    disc = image;
    PFILE_OBJECT volume;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"\\Device\\TestRamCd", &volume));  // opened as the device itself
    EXPECT_FALSE(ramCd->Vpb->Flags & VPB_MOUNTED);
    EXPECT_TRUE(volume->Flags & FO_DIRECT_DEVICE_OPEN);
    NtCloseFile(volume);
  }
}

}  // namespace
