// The hardware description: strict parsing, the default written when missing, and bringing a
// description to life through registered device factories.
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <nt/loader.h>
#include <storage/class_driver.h>
#include <storage/hardware.h>
#include <storage/port.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_scsi_device.h"
#include "virtual_clock.h"

using namespace storage;
using storage_test::FakeScsiDevice;

namespace {

// F leaves out Path and Lun to show their defaults, and G has no medium keys. G's section mixes
// letter case, stray spaces and CRLF line ends. Its Target 15 and Lun 7 are the highest values
// accepted, since 16 and 8 are refused in BadLinesAreErrorsNamingTheLine. MachineHardwareStart
// uses the same text, so a changed address must be changed there as well.
const char kTwoDrives[] =
    "; two drives\n"
    "[Drive F]\n"
    "Kind = recorder\n"
    "Port = 1\n"
    "Target = 0\n"
    "Vendor = ZEV\n"
    "Product = VIRTUAL RECORDER\n"
    "Revision = 1.00\n"
    "Medium = media/F.img\n"
    "NewMedium = DVD+RW\n"
    "\n"
    "  [ drive g ]  \r\n"
    "  KIND=CdRom\r\n"
    "port = 1\n"
    "Path = 2\n"
    "Target = 15\n"
    "Lun = 7\n"
    "Vendor = A B\n"
    "Product = X\n"
    "Revision = 9\n";

TEST(HardwareText, ParsesDrivesWithOptionalKeysAndLooseSpacing) {
  HardwareDescription hw;
  std::string error;
  ASSERT_TRUE(ParseHardware(kTwoDrives, &hw, &error)) << error;
  ASSERT_EQ(2u, hw.Drives.size());
  const DriveDescription& f = hw.Drives[0];
  EXPECT_EQ('F', f.Letter);
  EXPECT_EQ(DriveKind::Recorder, f.Kind);
  EXPECT_EQ(1, f.Port);
  // F has no Path line, so this is the default.
  EXPECT_EQ(0, f.Path);
  EXPECT_EQ("VIRTUAL RECORDER", f.Product);
  EXPECT_EQ("media/F.img", f.Medium);
  EXPECT_EQ("DVD+RW", f.NewMedium);
  const DriveDescription& g = hw.Drives[1];
  // The section says "drive g"; letters are stored in upper case.
  EXPECT_EQ('G', g.Letter);
  EXPECT_EQ(DriveKind::CdRom, g.Kind);
  EXPECT_EQ(2, g.Path);
  EXPECT_EQ(15, g.Target);
  EXPECT_EQ(7, g.Lun);
  EXPECT_EQ("A B", g.Vendor);
  EXPECT_EQ("", g.Medium) << "no medium: an empty tray";

  // What is written reads back the same.
  HardwareDescription again;
  ASSERT_TRUE(ParseHardware(FormatHardware(hw), &again, &error)) << error;
  ASSERT_EQ(2u, again.Drives.size());
  // The comparison is between texts, not structures, so a key that FormatHardware dropped would be
  // missing from both sides and go unnoticed. The next test therefore also checks single fields
  // after the round trip.
  EXPECT_EQ(FormatHardware(hw), FormatHardware(again));
}

// Covers the keys that belong to one kind of drive: CapabilitiesPage for tapes,
// LongOperationSpeedup for recorders and Removable for disks. A key given to the wrong kind is an
// error, which the test after this one checks.
TEST(HardwareText, TapesAndDisksCarryTheirOwnKeys) {
  const char kText[] =
      "[Drive T]\nKind = tape\nPort = 2\nTarget = 4\nVendor = ZEV\nProduct = TAPE\nRevision = 1\n"
      "Medium = media/T.img\nNewMedium = dds-3\nCapabilitiesPage = YES\n"
      "[Drive E]\nKind = recorder\nPort = 2\nTarget = 3\nVendor = ZEV\nProduct = RW\nRevision = 1\n"
      "LongOperationSpeedup = 250\n"
      "[Drive F]\nKind = disk\nRemovable = no\nPort = 2\nTarget = 5\nVendor = ZEV\nProduct = DISK\nRevision = 1\n"
      "Medium = media/F.img\nNewMedium = 8MB\n"
      "[Drive R]\nKind = disk\nPort = 2\nTarget = 6\nVendor = ZEV\nProduct = MO\nRevision = 1\n";
  HardwareDescription hw;
  std::string error;
  ASSERT_TRUE(ParseHardware(kText, &hw, &error)) << error;
  ASSERT_EQ(4u, hw.Drives.size());
  EXPECT_EQ(DriveKind::Tape, hw.Drives[0].Kind);
  // The tape has no speedup line and cannot have one; 1 is the default, meaning no speedup.
  EXPECT_EQ(1u, hw.Drives[0].LongOperationSpeedup);
  EXPECT_EQ(250u, hw.Drives[1].LongOperationSpeedup);
  EXPECT_TRUE(hw.Drives[0].CapabilitiesPage);
  EXPECT_FALSE(hw.Drives[2].Removable);
  EXPECT_TRUE(hw.Drives[3].Removable) << "disks are removable unless said otherwise";
  EXPECT_EQ("", hw.Drives[3].Medium);
  HardwareDescription again;
  ASSERT_TRUE(ParseHardware(FormatHardware(hw), &again, &error)) << error;
  EXPECT_EQ(FormatHardware(hw), FormatHardware(again));
  // Read from the second parse, to prove that FormatHardware wrote the values that differ from
  // their defaults.
  EXPECT_FALSE(again.Drives[2].Removable);
  EXPECT_TRUE(again.Drives[0].CapabilitiesPage);
  EXPECT_EQ(250u, again.Drives[1].LongOperationSpeedup);
}

TEST(HardwareText, BadLinesAreErrorsNamingTheLine) {
  const std::string drive = "[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = V\nProduct = P\nRevision = R\n";
  struct {
    std::string Text;
    std::string Expect;  // the start of the error
  } cases[] = {
      {"Kind = recorder\n", "line 1: key outside"},
      {"[Drive C]\n", "line 1: expected a section"},
      {"[Drive EE]\n", "line 1: expected a section"},
      {"[Disk E]\n", "line 1: expected a section"},
      {"[Drive E\n", "line 1: expected a section"},
      {drive + "Colour = red\n", "line 8: unknown key"},
      {drive + "Kind = printer\n", "line 8: \"kind\" given twice"},
      {drive + "Medium = ../outside.img\n", "line 8: medium must be"},
      {drive + "Medium = /etc/passwd\n", "line 8: medium must be"},
      {drive + "just words\n", "line 8: expected key = value"},
      {drive + "Lun = 8\n", "line 8: lun must be"},
      {drive + "Path = -1\n", "line 8: path must be"},
      {drive + "NewMedium = CD-R\n", "line 1: drive E has a new medium but no medium path"},
      {"[Drive E]\nKind = tape\nPort = 9\n", "line 3: port must be"},
      {"[Drive E]\nKind = recorder\nPort = 0\nTarget = 16\n", "line 4: target must be"},
      {"[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = TOO LONG!\n", "line 5: vendor must be"},
      {"[Drive E]\nKind = recorder\nPort = 0\n\n[Drive F]\n", "line 1: drive E has no target"},
      {drive + "[Drive F]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = V\nProduct = P\nRevision = R\n",
       "line 8: drive F is at the address of drive E"},
      {drive + "[Drive e]\n", "line 8: drive E is described twice"},
      {std::string(1100, ';') + "\n", "line 1: line too long"},
      {std::string(70000, '\n'), "hardware description larger than 64 KB"},
      {drive + "Removable = maybe\n", "line 8: removable must be yes or no"},
      {drive + "Removable = no\n", "line 8: removable is for disks only"},
      {drive + "LongOperationSpeedup = 0\n", "line 8: longoperationspeedup must be a whole number from 1 to 10000"},
      {drive + "LongOperationSpeedup = 10001\n", "line 8: longoperationspeedup must be"},
      {drive + "LongOperationSpeedup = fast\n", "line 8: longoperationspeedup must be"},
      {"[Drive T]\nKind = tape\nPort = 0\nTarget = 1\nVendor = V\nProduct = P\nRevision = R\nLongOperationSpeedup = 10\n",
       "line 8: longoperationspeedup is for recorders only"},
      {"[Drive T]\nKind = disk\nPort = 0\nTarget = 1\nVendor = V\nProduct = P\nRevision = R\nCapabilitiesPage = yes\n",
       "line 8: capabilitiespage is for tapes only"},
      {drive + "Medium = media/E.img\nNewMedium = DDS-3\n", "line 9: \"DDS-3\" is no medium of a recorder"},
      {"[Drive T]\nKind = tape\nPort = 0\nTarget = 1\nVendor = V\nProduct = P\nRevision = R\nMedium = t.img\nNewMedium = CD-RW\n",
       "line 9: \"CD-RW\" is no medium of a tape"},
      {"[Drive R]\nKind = disk\nPort = 0\nTarget = 1\nVendor = V\nProduct = P\nRevision = R\nMedium = r.img\nNewMedium = 64MB/1024\n",
       "line 9: \"64MB/1024\" is no medium of a disk"},
      {"[Drive F]\nKind = disk\nRemovable = no\nPort = 0\nTarget = 1\nVendor = V\nProduct = P\nRevision = R\n",
       "line 1: drive F is a fixed disk without a medium"},
  };
  for (const auto& c : cases) {
    HardwareDescription hw;
    std::string error;
    EXPECT_FALSE(ParseHardware(c.Text, &hw, &error)) << c.Expect;
    // Compares just the beginning, so a case can leave out the rest of the message. An error
    // shorter than expected simply fails to match, as substr stops at its end.
    EXPECT_EQ(c.Expect, error.substr(0, c.Expect.size())) << error;
  }
}

// Gives a test its own temporary machine folder, removed with its contents afterwards.
class HardwareFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/zev-hardware-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    Folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  std::string Folder;
};

TEST_F(HardwareFolder, MissingFileGetsTheDefaultRecorderWithABlankCdRwAtE) {
  HardwareDescription hw;
  std::string error;
  ASSERT_TRUE(LoadHardware(Folder, &hw, &error)) << error;
  ASSERT_TRUE(std::filesystem::exists(Folder + "/hardware.ini"));
  ASSERT_EQ(1u, hw.Drives.size());
  const DriveDescription& e = hw.Drives[0];
  EXPECT_EQ('E', e.Letter);
  EXPECT_EQ(DriveKind::Recorder, e.Kind);
  EXPECT_EQ("CD-RW", e.NewMedium);
  // The parser refuses a new medium without a path, so the default must name both for the written
  // file to be readable on the next start.
  EXPECT_FALSE(e.Medium.empty());
  // Filled in by LoadHardware, which knows the folder; after a plain ParseHardware the caller has
  // to set it, as the next test does.
  EXPECT_EQ(Folder, e.MachineFolder);

  // A damaged file is refused, not replaced.
  std::ofstream(Folder + "/hardware.ini", std::ios::app) << "Port = 3\n";
  EXPECT_FALSE(LoadHardware(Folder, &hw, &error));
  EXPECT_NE(std::string::npos, error.find("hardware.ini: line")) << error;
}

// Both drives have the kind recorder, so one factory makes them, and Vendor and Product decide how
// the device answers. E reports INQUIRY version 2 and rejects GET CONFIGURATION with sense key 5,
// illegal request; F reports version 5 and accepts the command.
TEST_F(HardwareFolder, StandardRecorderIsTheModelItsIdentityNames) {
  const char kText[] =
      "[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = JVC\nProduct = XR-W204\n"
      "Revision = 1.04\nMedium = media/E.img\nNewMedium = CD-R\n"
      "[Drive F]\nKind = recorder\nPort = 0\nTarget = 2\nVendor = ZEV\n"
      "Product = VIRTUAL RECORDER\nRevision = 1.00\n";
  HardwareDescription hw;
  std::string error;
  ASSERT_TRUE(ParseHardware(kText, &hw, &error)) << error;
  RegisterStandardDevices();
  const struct {
    char Letter;
    uint8_t Version;     // INQUIRY: SCSI-2 for the older recorders
    uint8_t ConfigSense; // GET CONFIGURATION: MMC only
  } Cases[] = {{'E', 2, 0x05}, {'F', 5, 0x00}};
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.Letter);
    // Index by letter, E at 0 and F at 1, which holds as long as the text lists its drives in
    // letter order from E without gaps. It is a copy, so the folder can be set without touching
    // hw.
    DriveDescription d = hw.Drives[c.Letter - 'E'];
    d.MachineFolder = Folder;
    auto device = CreateDevice(d, &error);
    ASSERT_TRUE(device) << error;
    // Allocation lengths are 36 for INQUIRY, in byte 4, and 16 for GET CONFIGURATION, in bytes 7
    // and 8. They match the data lengths given in the commands below.
    uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0}, config[10] = {0x46, 2, 0, 0, 0, 0, 0, 0, 16, 0};
    uint8_t data[36] = {};
    ScsiCommand cmd{inquiry, 6, data, 36, DataDirection::In};
    ASSERT_EQ(SCSISTAT_GOOD, device->Execute(cmd).Status);
    // Has to be checked before the second command, which reuses the same buffer.
    EXPECT_EQ(c.Version, data[2]);
    cmd = {config, 10, data, 16, DataDirection::In};
    // The low four bits of sense byte 2 are the sense key; 0 means that nothing was reported.
    EXPECT_EQ(c.ConfigSense, device->Execute(cmd).Sense[2] & 0x0F);
  }
  // Factories are registered for the whole process, so the recorder's is cleared to keep it out of
  // later tests.
  RegisterDeviceFactory(DriveKind::Recorder, nullptr);
}

// Starts the same description twice. First the CD-ROM kind has no factory, so the start must fail
// as a whole and undo the recorder it had already made; then both kinds have one and the drives
// can be reached by letter and by address.
TEST(MachineHardwareStart, DrivesComeUpThroughTheirFactoryWithLetters) {
  testtools::VirtualClock clock{FALSE};
  std::vector<std::string> made;
  // The factory holds a reference to the local list, so it must be unregistered before the test
  // returns, as the last lines do.
  RegisterDeviceFactory(DriveKind::Recorder, [&](const DriveDescription& d) {
    made.push_back(d.Medium);
    return std::make_unique<FakeScsiDevice>();
  });
  HardwareDescription hw;
  // A null error pointer is accepted by a caller that does not want the message.
  ASSERT_TRUE(ParseHardware(kTwoDrives, &hw, nullptr));
  std::unique_ptr<MachineHardware> running;
  std::string error;

  // The CD-ROM drive has no model yet: nothing comes up.
  EXPECT_EQ(STATUS_NO_SUCH_DEVICE, MachineHardware::Start(hw, {}, &running, &error));
  EXPECT_EQ("no device model for drives of kind cdrom", error);
  EXPECT_EQ(nullptr, running);
  PFILE_OBJECT f = nullptr;
  // F was built before G failed, so a letter left behind by an incomplete rollback would still
  // open here.
  EXPECT_NE(STATUS_SUCCESS, NtOpenDevice(u"\\??\\F:", &f)) << "the first drive was taken down again";

  RegisterDeviceFactory(DriveKind::CdRom, [](const DriveDescription&) { return std::make_unique<FakeScsiDevice>(); });
  ASSERT_EQ(STATUS_SUCCESS, MachineHardware::Start(hw, {}, &running, &error)) << error;
  // One entry comes from the failed start and one from the good one. The first proves that the
  // recorder really was made before the failure, and so that there was something to undo.
  EXPECT_EQ((std::vector<std::string>{"media/F.img", "media/F.img"}), made);
  ASSERT_NE(nullptr, running->Port(1));
  // The arguments are path, target and LUN, taken from G's section.
  EXPECT_EQ(running->Device('G'), running->Port(1)->Device(2, 15, 7));
  ASSERT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\G:", &f));
  SCSI_ADDRESS addr = {};
  EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(f, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &addr, sizeof(addr), nullptr));
  EXPECT_EQ(1, addr.PortNumber);
  EXPECT_EQ(15, addr.TargetId);
  NtCloseFile(f);

  // Destroying the machine takes its drive letters away, which the failed open confirms.
  running.reset();
  EXPECT_NE(STATUS_SUCCESS, NtOpenDevice(u"\\??\\G:", &f));
  RegisterDeviceFactory(DriveKind::Recorder, nullptr);
  RegisterDeviceFactory(DriveKind::CdRom, nullptr);
}

}  // namespace
