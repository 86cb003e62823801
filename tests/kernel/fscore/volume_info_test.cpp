// Volume information as programs ask for it: label and serial, sizes from the formatter, the
// device, and the file system's attributes and name by the medium's format.
#include "volume_fixture.h"

namespace {

using VolumeInfo = VolumeTest;

template <typename Record>
NTSTATUS QueryVolume(PFILE_OBJECT File, FS_INFORMATION_CLASS Class, Record* Out, ULONG Length = sizeof(Record),
                     IO_STATUS_BLOCK* Iosb = nullptr) {
  return VolumeTest::InformationRequest(IRP_MJ_QUERY_VOLUME_INFORMATION, File,
                                        static_cast<FILE_INFORMATION_CLASS>(Class), Out, Length, Iosb);
}

TEST_F(VolumeInfo, LabelSerialSizesAndDeviceComeFromTheMedium) {
  PutFile(u"\\used", std::string(4096, 'u'));
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  struct {
    FILE_FS_VOLUME_INFORMATION Head;
    WCHAR More[32];
  } volume{};
  ASSERT_EQ(STATUS_SUCCESS, QueryVolume(root, FileFsVolumeInformation, &volume));
  EXPECT_EQ(0x1234u, volume.Head.VolumeSerialNumber);
  EXPECT_EQ(u"DISC", std::u16string(reinterpret_cast<char16_t*>(volume.Head.VolumeLabel),
                                    volume.Head.VolumeLabelLength / 2));
  FILE_FS_SIZE_INFORMATION size{};
  ASSERT_EQ(STATUS_SUCCESS, QueryVolume(root, FileFsSizeInformation, &size));
  EXPECT_EQ(static_cast<LONGLONG>(formatter.Capacity / 2048), size.TotalAllocationUnits.QuadPart);
  EXPECT_EQ(static_cast<LONGLONG>((formatter.Capacity - 4096) / 2048), size.AvailableAllocationUnits.QuadPart);
  EXPECT_EQ(2048u, size.BytesPerSector);
  // The full size class answers the same units; the caller may use all that is free.
  FILE_FS_FULL_SIZE_INFORMATION full{};
  ASSERT_EQ(STATUS_SUCCESS, QueryVolume(root, FileFsFullSizeInformation, &full));
  EXPECT_EQ(size.TotalAllocationUnits.QuadPart, full.TotalAllocationUnits.QuadPart);
  EXPECT_EQ(size.AvailableAllocationUnits.QuadPart, full.CallerAvailableAllocationUnits.QuadPart);
  EXPECT_EQ(size.AvailableAllocationUnits.QuadPart, full.ActualAvailableAllocationUnits.QuadPart);
  EXPECT_EQ(1u, full.SectorsPerAllocationUnit);
  EXPECT_EQ(2048u, full.BytesPerSector);
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW, QueryVolume(root, FileFsFullSizeInformation, &full, sizeof(full) - 1, &iosb));
  EXPECT_EQ(0u, iosb.Information);
  FILE_FS_DEVICE_INFORMATION device{};
  ASSERT_EQ(STATUS_SUCCESS, QueryVolume(root, FileFsDeviceInformation, &device));
  EXPECT_EQ(static_cast<DEVICE_TYPE>(FILE_DEVICE_CD_ROM), device.DeviceType);
  EXPECT_NE(0u, device.Characteristics & FILE_REMOVABLE_MEDIA);
  EXPECT_EQ(STATUS_INVALID_PARAMETER, QueryVolume(root, FileFsControlInformation, &device));
  Close(root);
}

TEST_F(VolumeInfo, AttributesFollowTheFormatAndTheRoomGiven) {
  struct {
    FILE_FS_ATTRIBUTE_INFORMATION Head;
    WCHAR More[16];
  } attributes{};
  PFILE_OBJECT root;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\", FILE_OPEN, &root, FILE_GENERIC_READ));
  ASSERT_EQ(STATUS_SUCCESS, QueryVolume(root, FileFsAttributeInformation, &attributes));
  EXPECT_EQ(static_cast<ULONG>(FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK), attributes.Head.FileSystemAttributes);
  EXPECT_EQ(255, attributes.Head.MaximumComponentNameLength);
  EXPECT_EQ(u"UDF1.50", std::u16string(reinterpret_cast<char16_t*>(attributes.Head.FileSystemName),
                                       attributes.Head.FileSystemNameLength / 2));
  formatter.FormatName = "udf2.01";
  ASSERT_EQ(STATUS_SUCCESS, QueryVolume(root, FileFsAttributeInformation, &attributes));
  EXPECT_NE(0u, attributes.Head.FileSystemAttributes & 0x00040000) << "named streams on UDF 2.01";
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW, QueryVolume(root, FileFsAttributeInformation, &attributes, 12, &iosb));
  EXPECT_EQ(0u, iosb.Information);
  EXPECT_EQ(STATUS_BUFFER_OVERFLOW, QueryVolume(root, FileFsAttributeInformation, &attributes, 18, &iosb));
  EXPECT_EQ(6u, attributes.Head.FileSystemNameLength) << "the name is cut to the room left";
  Close(root);
}

}  // namespace
