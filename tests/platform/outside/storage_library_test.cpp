// The storage library stand-in as the desktop application calls it, against the machine's
// emulated recorder E:: what it does is checked by what the drive itself then says.
#include <gtest/gtest.h>
#include <mkudffs_volume.h>
#include <outside/kq_storage.h>
#include <temp_folder.h>

#include <string>
#include <vector>

#include "outside_machine.h"

namespace {

using outside_test::DiscState;

constexpr ULONG kWrittenBlocks = 32;
const KQ_Identity kApplication = {1, 7, "Tovanel"};

// A device of the library, closed however the test leaves.
struct Device {
  explicit Device(uint32_t Number) { Opened = KQ_OpenStorageDevice(Number, &Record, nullptr); }
  ~Device() {
    if (Record) KQ_StorageDevice_Close(Record);
  }
  int Opened;
  KQ_StorageDevice Record = nullptr;
};

struct ProgressSeen {
  int Calls = 0;
  uint32_t Last = 0;
  static void Note(uint32_t* Status, uint32_t Percent, uint32_t, void* Context) {
    auto* self = static_cast<ProgressSeen*>(Context);
    EXPECT_EQ(1u, *Status);
    ++self->Calls;
    self->Last = Percent;
  }
};

std::string Calls() {
  std::vector<char> text(KQ_StandIn_Calls(nullptr, 0) + 1);
  KQ_StandIn_Calls(text.data(), static_cast<uint32_t>(text.size()));
  return text.data();
}

TEST(StorageLibrary, DevicesAreTheRecordersByNumberWithMountPointAndTray) {
  Device recorder(1);
  ASSERT_EQ(KQ_OK, recorder.Opened);
  char16_t mount[KQ_MOUNT_POINT_SIZE / 2] = {};
  uint32_t returned = 0;
  ASSERT_EQ(KQ_OK, KQ_StorageDevice_GetDeviceProperty(recorder.Record, KQ_DEVICE_MOUNT_POINT, sizeof(mount), mount,
                                                      &returned, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::u16string(u"E:\\"), std::u16string(mount));
  uint32_t tray = 0;
  ASSERT_EQ(KQ_OK, KQ_StorageDevice_GetDeviceProperty(recorder.Record, KQ_DEVICE_TRAY_STATE, sizeof(tray), &tray,
                                                      &returned, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(KQ_TRAY_CLOSED, tray);

  struct Row {
    const char* What;
    uint32_t Property, Size;
    int Expect;
  };
  const Row bad[] = {
      {"a property the library lacks", 99, 4, KQ_ERROR_NOT_SUPPORTED},
      {"a mount point buffer too small", KQ_DEVICE_MOUNT_POINT, 4, KQ_ERROR_PARAMETER},
      {"a tray state buffer too small", KQ_DEVICE_TRAY_STATE, 2, KQ_ERROR_PARAMETER},
  };
  for (const Row& row : bad) {
    char buffer[KQ_MOUNT_POINT_SIZE] = {};
    EXPECT_EQ(row.Expect, KQ_StorageDevice_GetDeviceProperty(recorder.Record, row.Property, row.Size, buffer, &returned,
                                                             nullptr, nullptr, nullptr, nullptr))
        << row.What;
  }
  Device none(2);
  EXPECT_EQ(KQ_ERROR_NOT_FOUND, none.Opened) << "the machine has one recorder";
  EXPECT_EQ(nullptr, none.Record);
}

TEST(StorageLibrary, ExclusiveAccessHasOneHolderAtATime) {
  // A disc with no volume on it: a drive whose volume is mounted is not given to a program.
  ASSERT_TRUE(outside_test::InsertNewDisc("exclusive.img", "CD-RW"));
  Device first(1), second(1);
  ASSERT_EQ(KQ_OK, first.Opened);
  ASSERT_EQ(KQ_OK, second.Opened);
  ASSERT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(first.Record, KQ_EXCLUSIVE_ACQUIRE, &kApplication, nullptr));
  char holder[KQ_HOLDER_LENGTH] = {};
  const KQ_Identity other = {1, 5, "Other"};
  EXPECT_EQ(KQ_ERROR_HELD, KQ_StorageDevice_ExclusiveAccess(second.Record, KQ_EXCLUSIVE_PROBE, &other, holder));
  EXPECT_STREQ("Tovanel", holder);
  EXPECT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(first.Record, KQ_EXCLUSIVE_RELEASE, nullptr, nullptr));
  EXPECT_EQ(KQ_ERROR_NOT_HELD, KQ_StorageDevice_ExclusiveAccess(first.Record, KQ_EXCLUSIVE_RELEASE, nullptr, nullptr));
  EXPECT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(second.Record, KQ_EXCLUSIVE_PROBE, &other, holder));
  const KQ_Identity unnamed = {1, 0, ""};
  EXPECT_EQ(KQ_ERROR_PARAMETER, KQ_StorageDevice_ExclusiveAccess(first.Record, KQ_EXCLUSIVE_ACQUIRE, &unnamed, nullptr));
  // Closing the holder's device gives the drive back.
  KQ_StorageDevice_Close(second.Record);
  second.Record = nullptr;
  EXPECT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(first.Record, KQ_EXCLUSIVE_PROBE, &kApplication, nullptr));
}

TEST(StorageLibrary, EraseBlanksAWrittenCdRw) {
  ASSERT_TRUE(outside_test::InsertNewDisc("erase.img", "CD-RW"));
  ASSERT_TRUE(outside_test::WriteFirstBlocks(kWrittenBlocks));
  DiscState state{};
  ASSERT_TRUE(outside_test::ReadDiscState(&state));
  ASSERT_EQ(1, state.DiscStatus) << "the written disc is incomplete";

  Device recorder(1);
  ASSERT_EQ(KQ_OK, recorder.Opened);
  ASSERT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(recorder.Record, KQ_EXCLUSIVE_ACQUIRE, &kApplication, nullptr));
  KQ_StandIn_ClearCalls();
  EXPECT_EQ(KQ_OK, KQ_StorageDevice_EraseMedia(recorder.Record, 0, nullptr, nullptr));
  EXPECT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(recorder.Record, KQ_EXCLUSIVE_RELEASE, nullptr, nullptr));
  ASSERT_TRUE(outside_test::ReadDiscState(&state));
  EXPECT_EQ(0, state.DiscStatus) << "the disc is blank again";
  EXPECT_NE(std::string::npos, Calls().find("KQ_StorageDevice_EraseMedia 0 -> 0\n")) << Calls();
}

// Closing the session leaves room for another (the disc stays incomplete, with a new empty
// session) or finalises the disc; a finalised disc is not mounted for writing again.
TEST(StorageLibrary, CloseSessionOnACdRLeavesTheDiscAsAsked) {
  struct Row {
    uint32_t Mode;
    UCHAR DiscStatus, LastSessionState, Sessions;
  };
  const Row rows[] = {{KQ_CLOSE_SESSION, 1, 0, 2}, {KQ_CLOSE_AND_FINALISE, 2, 3, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE("close mode " + std::to_string(row.Mode));
    ASSERT_TRUE(outside_test::InsertNewDisc("close" + std::to_string(row.Mode) + ".img", "CD-R"));
    ASSERT_TRUE(outside_test::WriteFirstBlocks(kWrittenBlocks));
    Device recorder(1);
    ASSERT_EQ(KQ_OK, recorder.Opened);
    ASSERT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(recorder.Record, KQ_EXCLUSIVE_ACQUIRE, &kApplication, nullptr));
    KQ_StorageVolume volume = nullptr;
    ASSERT_EQ(KQ_OK, KQ_StorageDevice_OpenVolume(recorder.Record, nullptr, nullptr, nullptr, &volume));
    ProgressSeen mounting, closing;
    const uint32_t forWriting = KQ_MOUNT_WRITE;
    EXPECT_EQ(KQ_OK, KQ_Volume_Mount(volume, &forWriting, ProgressSeen::Note, &mounting));
    EXPECT_EQ(100u, mounting.Last);
    const uint32_t revision = KQ_VOLUME_UDF_REVISION, implementation = KQ_VOLUME_IMPLEMENTATION;
    const uint32_t selector = 0x800;
    const KQ_Identity id = {2, 8, "*Tovanel"};
    EXPECT_EQ(KQ_OK, KQ_Volume_SetProperty(volume, &revision, sizeof(selector), &selector, nullptr, nullptr, nullptr));
    EXPECT_EQ(KQ_OK, KQ_Volume_SetProperty(volume, &implementation, sizeof(id), &id, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, KQ_Volume_CloseSession(volume, ProgressSeen::Note, &closing, row.Mode));
    EXPECT_EQ(100u, closing.Last);
    KQ_Volume_Close(volume);
    // The drive answers others again once the holder lets go.
    EXPECT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(recorder.Record, KQ_EXCLUSIVE_RELEASE, nullptr, nullptr));

    DiscState state{};
    ASSERT_TRUE(outside_test::ReadDiscState(&state));
    EXPECT_EQ(row.DiscStatus, state.DiscStatus);
    EXPECT_EQ(row.LastSessionState, state.LastSessionState);
    EXPECT_EQ(row.Sessions, state.Sessions);

    ASSERT_EQ(KQ_OK, KQ_StorageDevice_OpenVolume(recorder.Record, nullptr, nullptr, nullptr, &volume));
    EXPECT_EQ(row.Mode == KQ_CLOSE_SESSION ? KQ_OK : KQ_ERROR_DEVICE, KQ_Volume_Mount(volume, &forWriting, nullptr, nullptr));
    KQ_Volume_Close(volume);
  }
}

// A property of the volume in E:, mounted for reading, as the application reads it; the
// library's code, with the value in Buffer.
int ReadVolumeProperty(uint32_t Property, void* Buffer, uint32_t Size) {
  Device recorder(1);
  if (recorder.Opened != KQ_OK) return recorder.Opened;
  KQ_StorageVolume volume = nullptr;
  int code = KQ_StorageDevice_OpenVolume(recorder.Record, nullptr, nullptr, nullptr, &volume);
  const uint32_t forReading = KQ_MOUNT_READ;
  if (code == KQ_OK) code = KQ_Volume_Mount(volume, &forReading, nullptr, nullptr);
  uint32_t returned = 0;
  if (code == KQ_OK)
    code = KQ_Volume_GetProperty(volume, &Property, Size, Buffer, &returned, nullptr, nullptr, nullptr, nullptr);
  if (volume) KQ_Volume_Close(volume);
  return code;
}

// What udfinfo says of the volume in an image ("impid", "udfrev").
std::string UdfInfo(const std::string& Image, const std::string& Field) {
  const std::string report = testtools::ToolOutput("udfinfo " + Image);
  const size_t at = report.find("\n" + Field + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + Field.size() + 2;
  return report.substr(start, report.find('\n', start) - start);
}

// The revision, the volume's state and the implementation that wrote it, read from volumes
// mkudffs made and judged by what udfinfo reads of the same images.
TEST(StorageLibrary, VolumePropertiesAreWhatTheDiscsVolumeSays) {
  struct Row {
    const char* Options;  // mkudffs
    const char* Kind;     // the disc the image becomes
    bool Appendable;
    uint32_t RevisionBit;
    bool Closed;
  };
  const Row rows[] = {
      {"--media-type=cdrw --udfrev=2.01", "CD-RW", false, KQ_UDF_200, true},
      {"--media-type=dvdram --udfrev=1.02", "DVD-RAM", false, KQ_UDF_102, true},
      {"--media-type=cdr --udfrev=1.50 --vat", "CD-R", true, KQ_UDF_150, false},
      {"--media-type=cdr --udfrev=2.50 --vat --closed", "CD-R", false, KQ_UDF_250, true},
  };
  testtools::TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Options);
    // Each a disc of its own: an image once a disc keeps its state beside it.
    const std::string name = "volume" + std::to_string(&row - rows) + ".img", image = folder.Path + "/" + name;
    ASSERT_FALSE(testtools::MkudffsVolume(image, row.Options, 4096).empty());
    const std::string implementation = UdfInfo(image, "impid");
    ASSERT_FALSE(implementation.empty()) << "udfinfo reads no implementation";
    ASSERT_TRUE(outside_test::InsertImage(image, name, row.Kind, row.Appendable));
    uint32_t revision = 0, state = 0;
    char text[KQ_IMPLEMENTATION_TEXT_SIZE] = {};
    EXPECT_EQ(KQ_OK, ReadVolumeProperty(KQ_VOLUME_REVISION_STATE, &revision, sizeof(revision)));
    EXPECT_EQ(row.RevisionBit, revision) << "udfinfo: " << UdfInfo(image, "udfrev");
    EXPECT_EQ(KQ_OK, ReadVolumeProperty(KQ_VOLUME_STATE, &state, sizeof(state)));
    EXPECT_EQ(KQ_VOLUME_RECOGNISED | (row.Closed ? KQ_VOLUME_CLOSED : 0), state);
    EXPECT_EQ(KQ_OK, ReadVolumeProperty(KQ_VOLUME_IMPLEMENTATION, text, sizeof(text)));
    EXPECT_EQ(implementation, text);
  }
}

// A volume the library has read stays the disc's own: a blank disc put in afterwards is seen as
// blank, and the drive can be held again. The swap falls between two of the system's polls, and
// this program's own checks that the new disc is ready take the drive's word of the change.
TEST(StorageLibrary, ADiscPutInAfterAReadIsSeenAfresh) {
  testtools::TempFolder folder;
  const std::string image = folder.Path + "/read.img";
  ASSERT_FALSE(testtools::MkudffsVolume(image, "--media-type=cdrw --udfrev=2.01", 4096).empty());
  ASSERT_TRUE(outside_test::InsertImage(image, "read.img", "CD-RW", false));
  uint32_t state = 0;
  ASSERT_EQ(KQ_OK, ReadVolumeProperty(KQ_VOLUME_STATE, &state, sizeof(state)));

  ASSERT_TRUE(outside_test::InsertNewDisc("after-read.img", "CD-RW"));
  char fileSystem[32] = {};
  GetVolumeInformationA("E:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem);
  EXPECT_EQ(std::string::npos, std::string(fileSystem).find("UDF")) << fileSystem;
  EXPECT_EQ(KQ_ERROR_NOT_FOUND, ReadVolumeProperty(KQ_VOLUME_STATE, &state, sizeof(state))) << "a blank disc";
  Device recorder(1);
  ASSERT_EQ(KQ_OK, recorder.Opened);
  EXPECT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(recorder.Record, KQ_EXCLUSIVE_ACQUIRE, &kApplication, nullptr));
  EXPECT_EQ(KQ_OK, KQ_StorageDevice_ExclusiveAccess(recorder.Record, KQ_EXCLUSIVE_RELEASE, nullptr, nullptr));
}

TEST(StorageLibrary, VolumePropertiesNeedAMountedUdfVolumeAndRoom) {
  ASSERT_TRUE(outside_test::InsertNewDisc("properties.img", "CD-RW"));
  uint32_t word = 0;
  EXPECT_EQ(KQ_ERROR_NOT_FOUND, ReadVolumeProperty(KQ_VOLUME_STATE, &word, sizeof(word))) << "a blank disc";
  testtools::TempFolder folder;
  const std::string image = folder.Path + "/room.img";
  ASSERT_FALSE(testtools::MkudffsVolume(image, "--media-type=cdrw", 4096).empty());
  ASSERT_TRUE(outside_test::InsertImage(image, "room.img", "CD-RW", false));
  char text[4] = {};
  EXPECT_EQ(KQ_ERROR_PARAMETER, ReadVolumeProperty(KQ_VOLUME_IMPLEMENTATION, text, sizeof(text))) << "no room";
  EXPECT_EQ(KQ_ERROR_PARAMETER, ReadVolumeProperty(KQ_VOLUME_REVISION_STATE, text, 2)) << "no room";
  EXPECT_EQ(KQ_ERROR_NOT_SUPPORTED, ReadVolumeProperty(2, &word, sizeof(word)));
  // Not mounted: nothing of the volume is known.
  Device recorder(1);
  ASSERT_EQ(KQ_OK, recorder.Opened);
  KQ_StorageVolume volume = nullptr;
  ASSERT_EQ(KQ_OK, KQ_StorageDevice_OpenVolume(recorder.Record, nullptr, nullptr, nullptr, &volume));
  const uint32_t property = KQ_VOLUME_STATE;
  EXPECT_EQ(KQ_ERROR_PARAMETER, KQ_Volume_GetProperty(volume, &property, sizeof(word), &word, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr));
  KQ_Volume_Close(volume);
}

}  // namespace
