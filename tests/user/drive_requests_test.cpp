// A program's requests on a drive's volume, carried through the host to the drive's stack: the
// SCSI pass-through in both forms on both volume names, answered by the emulated recorder E:
// (the machine's blank CD-RW).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "handle_closer.h"
#include "machine_environment.h"

namespace {

// The commands as a program spells them.
constexpr UCHAR kModeSense10 = 0x5A;
constexpr UCHAR kReadDiscInformation = 0x51;
constexpr UCHAR kSenseLength = 32;
constexpr ULONG kTimeoutSeconds = 60;
constexpr size_t kDataLength = 252;
constexpr UCHAR kCapabilitiesPage = 0x2A;
constexpr size_t kModeHeader10 = 8;
constexpr UCHAR kDiscStatusMask = 0x03;
constexpr UCHAR kDiscErasable = 0x10;
constexpr size_t kLockStateByte = 6;  // of the capabilities page
constexpr UCHAR kLockState = 0x02;

std::string Volume(const char* Prefix) { return std::string(Prefix) + char(test::kRecorder) + ":"; }

HANDLE OpenVolume(const std::string& Name) {
  return CreateFileA(Name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The header and sense, and in the buffered form the data after them, in one block.
template <typename Header>
struct PassThroughBlock {
  Header H;
  UCHAR Sense[kSenseLength];
  UCHAR Data[kDataLength];
};

template <typename Header>
void FillHeader(Header* H, const std::vector<UCHAR>& Cdb, ULONG Length) {
  std::memset(H, 0, sizeof(*H));
  H->Length = sizeof(Header);
  H->CdbLength = static_cast<UCHAR>(Cdb.size());
  H->SenseInfoLength = kSenseLength;
  H->DataIn = SCSI_IOCTL_DATA_IN;
  H->DataTransferLength = Length;
  H->TimeOutValue = kTimeoutSeconds;
  H->SenseInfoOffset = offsetof(PassThroughBlock<Header>, Sense);
  std::memcpy(H->Cdb, Cdb.data(), Cdb.size());
}

// Sends a data-in command in either form; false with the last error when the request fails, the
// SCSI status and the data otherwise.
bool SendDataIn(HANDLE Volume, bool Direct, const std::vector<UCHAR>& Cdb, UCHAR* Status, std::vector<UCHAR>* Data) {
  Data->assign(kDataLength, 0xEE);
  DWORD returned = 0;
  if (Direct) {
    PassThroughBlock<SCSI_PASS_THROUGH_DIRECT> b;
    FillHeader(&b.H, Cdb, kDataLength);
    b.H.DataBuffer = Data->data();
    if (!DeviceIoControl(Volume, IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, sizeof(b), &b, sizeof(b), &returned, nullptr))
      return false;
    *Status = b.H.ScsiStatus;
    Data->resize(b.H.DataTransferLength);
    return true;
  }
  PassThroughBlock<SCSI_PASS_THROUGH> b;
  FillHeader(&b.H, Cdb, kDataLength);
  b.H.DataBufferOffset = offsetof(PassThroughBlock<SCSI_PASS_THROUGH>, Data);
  if (!DeviceIoControl(Volume, IOCTL_SCSI_PASS_THROUGH, &b, sizeof(b), &b, sizeof(b), &returned, nullptr))
    return false;
  *Status = b.H.ScsiStatus;
  Data->assign(b.Data, b.Data + std::min<size_t>(b.H.DataTransferLength, kDataLength));
  return true;
}

const std::vector<UCHAR> kModeSenseCapabilities = {kModeSense10, 0, kCapabilitiesPage, 0, 0, 0, 0, 0,
                                                   kDataLength, 0};
const std::vector<UCHAR> kDiscInformation = {kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, kDataLength, 0};

// Both forms on both names of the volume read the recorder's capabilities page and the disc's
// information, as the drive answers them.
TEST(ProgramDriveRequests, PassThroughReadsTheRecordersAnswersInBothForms) {
  struct Row {
    const char* Prefix;
    bool Direct;
  };
  const Row rows[] = {{"\\\\.\\", false}, {"\\\\.\\", true}, {"\\\\?\\", false}, {"\\\\?\\", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(Volume(row.Prefix) + (row.Direct ? " direct" : " buffered"));
    test::Closer volume{OpenVolume(Volume(row.Prefix))};
    ASSERT_NE(INVALID_HANDLE_VALUE, volume.Handle) << GetLastError();
    UCHAR status = 0xFF;
    std::vector<UCHAR> data;
    ASSERT_TRUE(SendDataIn(volume.Handle, row.Direct, kModeSenseCapabilities, &status, &data)) << GetLastError();
    EXPECT_EQ(SCSISTAT_GOOD, status);
    ASSERT_GT(data.size(), kModeHeader10 + 2);
    EXPECT_EQ(kCapabilitiesPage, data[kModeHeader10] & 0x3F);
    EXPECT_GT(data[kModeHeader10 + 1], 0) << "the page has a body";

    ASSERT_TRUE(SendDataIn(volume.Handle, row.Direct, kDiscInformation, &status, &data)) << GetLastError();
    EXPECT_EQ(SCSISTAT_GOOD, status);
    ASSERT_GT(data.size(), 2u);
    EXPECT_EQ(0, data[2] & kDiscStatusMask) << "the disc is blank";
    EXPECT_TRUE(data[2] & kDiscErasable) << "a CD-RW";
  }
}

// Whether the recorder says its tray is locked, as a program reads it.
bool TrayLocked(HANDLE Volume) {
  UCHAR status = 0xFF;
  std::vector<UCHAR> data;
  EXPECT_TRUE(SendDataIn(Volume, false, kModeSenseCapabilities, &status, &data)) << GetLastError();
  EXPECT_GT(data.size(), kModeHeader10 + kLockStateByte);
  return data.size() > kModeHeader10 + kLockStateByte && (data[kModeHeader10 + kLockStateByte] & kLockState);
}

bool MediaRemoval(HANDLE Volume, bool Prevent) {
  PREVENT_MEDIA_REMOVAL p = {static_cast<BOOLEAN>(Prevent)};
  DWORD returned = 0;
  return DeviceIoControl(Volume, IOCTL_STORAGE_MEDIA_REMOVAL, &p, sizeof(p), nullptr, 0, &returned, nullptr);
}

// Preventing removal locks the recorder's tray until the program allows it again, or until its
// handle closes: what a program leaves prevented does not outlive its handle.
TEST(ProgramDriveRequests, MediaRemovalLocksTheTrayForTheHandlesLife) {
  test::Closer watcher{OpenVolume(Volume("\\\\.\\"))};
  ASSERT_NE(INVALID_HANDLE_VALUE, watcher.Handle) << GetLastError();
  ASSERT_FALSE(TrayLocked(watcher.Handle));
  {
    test::Closer volume{OpenVolume(Volume("\\\\?\\"))};
    ASSERT_NE(INVALID_HANDLE_VALUE, volume.Handle) << GetLastError();
    ASSERT_TRUE(MediaRemoval(volume.Handle, true)) << GetLastError();
    EXPECT_TRUE(TrayLocked(watcher.Handle));
    EXPECT_TRUE(MediaRemoval(volume.Handle, false)) << GetLastError();
    EXPECT_FALSE(TrayLocked(watcher.Handle));
    EXPECT_FALSE(MediaRemoval(volume.Handle, false)) << "nothing of this handle is left to allow";
    ASSERT_TRUE(MediaRemoval(volume.Handle, true)) << GetLastError();
  }
  EXPECT_FALSE(TrayLocked(watcher.Handle)) << "the closed handle's prevention went with it";
}

}  // namespace
