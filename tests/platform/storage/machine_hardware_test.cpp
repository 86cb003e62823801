// A running machine's hardware with the standard devices: each kind's class stack under its
// class's filters, drives that arrive and leave as PnP tells their stacks, and media changed by
// drive letter with the paths that are refused.
#include <nt/clock.h>
#include <storage/class_driver.h>
#include <storage/disk.h>
#include <storage/disk_class.h>
#include <storage/hardware.h>
#include <storage/recorder.h>
#include <storage/tape.h>
#include <storage/tape_class.h>

#include <filesystem>
#include <fstream>

#include "device_test_runner.h"
#include "spy_filter.h"
#include "virtual_clock.h"

using namespace storage;
using storage_test::SpyDriver;
using storage_test::TheSpy;
namespace fs = std::filesystem;

namespace {

// The four drives take targets 0 to 3 on port 3, which leaves 4 and up free for drives the tests
// add. R has no Removable key and is removable by default; F is fixed and so must name a medium.
// R's 1MB is the size the media change test must see replaced by 2MB.
const char kHardware[] =
    "[Drive E]\nKind = recorder\nPort = 3\nTarget = 0\nVendor = ZEV\nProduct = RECORDER\nRevision = 1\n"
    "Medium = media/E.img\nNewMedium = CD-RW\n"
    "[Drive R]\nKind = disk\nPort = 3\nTarget = 1\nVendor = ZEV\nProduct = REMOVABLE\nRevision = 1\n"
    "Medium = media/R.img\nNewMedium = 1MB\n"
    "[Drive F]\nKind = disk\nRemovable = no\nPort = 3\nTarget = 2\nVendor = ZEV\nProduct = FIXED\nRevision = 1\n"
    "Medium = media/F.img\nNewMedium = 1MB\n"
    "[Drive T]\nKind = tape\nPort = 3\nTarget = 3\nVendor = ZEV\nProduct = TAPE\nRevision = 1\n"
    "Medium = media/T.img\nNewMedium = DDS\n";

// Starts the four drives from a hardware.ini in a temporary folder, with the spy as filter driver
// for the three classes. Tests change the running machine through Running and look at the results
// through the class devices, the media folder and the spy's record.
class RunningMachine : public ::testing::Test {
 protected:
  // Declared ahead of Running, so the clock exists before the hardware starts and is destroyed
  // after it.
  testtools::VirtualClock Clock{FALSE};
  void SetUp() override {
    char Template[] = "/tmp/machine_hw_XXXXXX";
    Folder = mkdtemp(Template);
    std::ofstream(Folder + "/hardware.ini") << kHardware;
    HardwareDescription hw;
    std::string error;
    ASSERT_TRUE(LoadHardware(Folder, &hw, &error)) << error;
    // Must come before Start, which refuses a description if a kind in it has no factory.
    RegisterStandardDevices();
    Filters.CdRom = Filters.Disk = Filters.Tape = {SpyDriver()};
    ASSERT_EQ(STATUS_SUCCESS, MachineHardware::Start(hw, Filters, &Running, &error)) << error;
    // Starting the drives already sent PnP requests through the filters. Dropping them here lets
    // PnpSeen report just what a test itself causes.
    TheSpy().ForgetTraffic();
  }
  void TearDown() override {
    // The drives keep their media in Folder, so they are taken down before it is deleted.
    Running.reset();
    fs::remove_all(Folder);
  }
  // Tells whether a name opens, and hands out the device behind it. The file is closed again
  // before returning, so the pointer is good for comparing while the stack is up and is not a
  // reference to keep. On failure Device is left alone.
  bool Opens(const char16_t* Name, PDEVICE_OBJECT* Device = nullptr) {
    PFILE_OBJECT f = nullptr;
    if (!NT_SUCCESS(NtOpenDevice(Name, &f))) return false;
    if (Device) *Device = f->DeviceObject;
    NtCloseFile(f);
    return true;
  }
  std::u16string TapeLink(char Letter) {
    TapeClassState s;
    EXPECT_TRUE(TapeQueryState(Running->ClassDevice(Letter), &s));
    return u"\\??\\Tape" + std::u16string(1, char16_t(u'0' + s.Number));
  }
  // Describes a tape drive on port 3, with Path and Lun left at their defaults. Letter, target and
  // medium are the parts that can collide with a running drive.
  DriveDescription Tape(char Letter, UCHAR Target, const std::string& Medium) {
    DriveDescription d;
    d.Letter = Letter;
    d.Kind = DriveKind::Tape;
    d.Port = 3;
    d.Target = Target;
    d.Vendor = "ZEV";
    d.Product = "NEW TAPE";
    d.Revision = "1";
    d.Medium = Medium;
    d.NewMedium = "DDS-2";
    return d;
  }
  // Takes the record and leaves it empty, so two calls in a row report separate stretches of
  // traffic.
  std::vector<UCHAR> PnpSeen() { return std::exchange(TheSpy().PnpMinors, {}); }

  std::string Folder;
  ClassFilters Filters;
  std::unique_ptr<MachineHardware> Running;
};

TEST_F(RunningMachine, EachDriveGetsTheStackOfItsClassUnderItsClassFilters) {
  struct {
    char Letter;
    DEVICE_TYPE Type;
    const char16_t* Link;  // null: no drive letter
  } Cases[] = {{'E', FILE_DEVICE_CD_ROM, u"\\??\\E:"},
               {'R', FILE_DEVICE_DISK, u"\\??\\R:"},
               {'F', FILE_DEVICE_DISK, nullptr},
               {'T', FILE_DEVICE_TAPE, nullptr}};
  for (const auto& C : Cases) {
    PDEVICE_OBJECT cls = Running->ClassDevice(C.Letter);
    ASSERT_NE(nullptr, cls) << C.Letter;
    EXPECT_EQ(C.Type, cls->DeviceType) << C.Letter;
    // The lower device comes back with a reference added, which the ObDereferenceObject below must
    // release or the device could not go away.
    PDEVICE_OBJECT below = IoGetLowerDeviceObject(cls);
    EXPECT_EQ(SpyDriver(), below->DriverObject) << C.Letter << ": the class's filter sits below it";
    ObDereferenceObject(below);
    std::u16string letter = std::u16string(u"\\??\\") + char16_t(C.Letter) + u":";
    PDEVICE_OBJECT opened = nullptr;
    // A null Link expects the open to fail: the fixed disk and the tape get no drive letter from
    // their class.
    EXPECT_EQ(C.Link != nullptr, Opens(letter.c_str(), &opened)) << C.Letter;
    if (C.Link) {
      // The letter must lead to the class device at the top, not to the filter or the port's
      // device below it.
      EXPECT_EQ(cls, opened);
    }
    EXPECT_TRUE(fs::exists(Folder + "/media/" + C.Letter + ".state")) << "a blank medium was made";
  }
  PDEVICE_OBJECT opened = nullptr;
  // The tape has no letter, so its numbered link is checked in its place.
  EXPECT_TRUE(Opens(TapeLink('T').c_str(), &opened));
  EXPECT_EQ(Running->ClassDevice('T'), opened);
}

TEST_F(RunningMachine, ADriveArrivesAndLeavesAsPnpTellsItsStack) {
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Running->AddDrive(Tape('U', 4, "media/U.img"), &error)) << error;
  EXPECT_EQ(std::vector<UCHAR>{IRP_MN_START_DEVICE}, PnpSeen());
  // Fetched while the drive is present, because TapeLink asks its class device; the name is needed
  // again after the removal.
  std::u16string link = TapeLink('U');
  EXPECT_TRUE(Opens(link.c_str()));
  ScsiDevice* device = Running->Device('U');
  ASSERT_NE(nullptr, device);
  NtClockAdvance(5000);
  // A SCSI drive may answer its first commands with unit attention or not ready. These results are
  // ignored so that such answers are used up before the write, which has to succeed.
  for (int i = 0; i < 3; ++i) storage::test::RunCdb(*device, {0x00, 0, 0, 0, 0, 0});
  // WRITE(6) with the fixed bit set and a count of 2, so the 1024 bytes are two blocks of 512.
  // That is the 2 expected as end of data after the removal.
  std::vector<uint8_t> cdb = {0x0A, 1, 0, 0, 2, 0};
  ASSERT_TRUE(storage::test::SendCdb(*device, cdb, std::vector<uint8_t>(1024, 7)).Good());

  ASSERT_EQ(STATUS_SUCCESS, Running->RemoveDrive('U', &error)) << error;
  // The order matters: the stack hears of the surprise removal first and is removed after it. From
  // here on the device pointer is stale.
  EXPECT_EQ((std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}), PnpSeen());
  EXPECT_FALSE(Opens(link.c_str()));
  EXPECT_EQ(nullptr, Running->Device('U'));
  // Loaded by its base path, without an extension, straight from the files the removed drive left.
  auto cartridge = TapeCartridge::Load(Folder + "/media/U", &error);
  ASSERT_TRUE(cartridge) << error;
  EXPECT_EQ(2u, cartridge->State().Partitions[0].Eod) << "the cartridge left with its data";
  // Lets go of the cartridge before the returning drive loads the same files.
  cartridge.reset();
  ASSERT_EQ(STATUS_SUCCESS, Running->AddDrive(Tape('U', 4, "media/U.img"), &error)) << "it can come back: " << error;

  // Uses a free letter and target and names no medium, so the missing CD-ROM factory is the one
  // thing left to refuse it.
  DriveDescription cd = Tape('V', 5, "");
  cd.Kind = DriveKind::CdRom;
  cd.NewMedium.clear();
  struct {
    const char* What;
    DriveDescription Drive;
    NTSTATUS Expect;
  } Refused[] = {
      {"a taken letter", Tape('E', 6, ""), STATUS_OBJECT_NAME_COLLISION},
      {"a taken address", Tape('V', 3, ""), STATUS_OBJECT_NAME_COLLISION},
      {"a medium in another drive", Tape('V', 6, "media/T.img"), STATUS_OBJECT_NAME_COLLISION},
      {"no model for the kind", cd, STATUS_NO_SUCH_DEVICE},
  };
  for (const auto& R : Refused) {
    EXPECT_EQ(R.Expect, Running->AddDrive(R.Drive, &error)) << R.What;
    EXPECT_NE("", error) << R.What;
    // A refused drive must leave nothing half made. The case with letter E cannot show that here,
    // so E's own drive is checked after the loop.
    EXPECT_EQ(nullptr, Running->ClassDevice('V')) << R.What;
  }
  EXPECT_NE(nullptr, Running->Device('E')) << "the drive at the taken letter stays";
  EXPECT_EQ(STATUS_NO_SUCH_DEVICE, Running->RemoveDrive('Q', &error));
}

TEST_F(RunningMachine, MediaChangeByLetterForEveryKind) {
  std::string error;
  // The path is relative to the media folder, so this makes media/second, while the hardware
  // description writes "media/R.img" from the machine folder.
  ASSERT_EQ(STATUS_SUCCESS, Running->ChangeMedium('R', "second.img", "2MB", &error)) << error;
  EXPECT_TRUE(fs::exists(Folder + "/media/second.state"));
  NtClockAdvance(3000);
  PFILE_OBJECT f = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\R:", &f));
  GET_LENGTH_INFORMATION length = {};
  EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(f, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), nullptr));
  // 2 * 1048576 is 2097152 bytes; a class still holding the old medium's size would say 1048576.
  EXPECT_EQ(2 * 1048576, length.Length.QuadPart) << "the class sees the new medium";
  NtCloseFile(f);
  // A new medium of a name on file is refused; the one on file stays as it was.
  const auto stateBefore = fs::last_write_time(Folder + "/media/second.state");
  EXPECT_EQ(STATUS_UNSUCCESSFUL, Running->ChangeMedium('R', "second.img", "4MB", &error));
  EXPECT_NE(std::string::npos, error.find("exists")) << error;
  // An unchanged time shows that the refused call did not rewrite the state file, which an
  // existence check would miss.
  EXPECT_EQ(stateBefore, fs::last_write_time(Folder + "/media/second.state"));

  // The tapes folder was not there before, so the change has to create it. The name does not clash
  // with R's medium, since the path in front differs.
  ASSERT_EQ(STATUS_SUCCESS, Running->ChangeMedium('T', "tapes/second.img", "DDS-2", &error)) << error;
  auto* tape = dynamic_cast<TapeDrive*>(Running->Device('T'));
  std::string format;
  // The callback gets null when the drive is empty; the name then stays empty and the check below
  // fails cleanly.
  tape->WithCartridge([&](TapeCartridge* T) { format = T ? T->Format().Name : ""; });
  EXPECT_EQ("DDS-2", format);
  EXPECT_TRUE(fs::exists(Folder + "/media/T.state")) << "the first cartridge's files stay";

  auto* recorder = dynamic_cast<Recorder*>(Running->Device('E'));
  // An empty path takes the medium out. The next change names a medium on file with no kind, which
  // loads it without making anything.
  ASSERT_EQ(STATUS_SUCCESS, Running->ChangeMedium('E', "", "", &error)) << error;
  EXPECT_FALSE(recorder->HasMedium());
  ASSERT_EQ(STATUS_SUCCESS, Running->ChangeMedium('E', "E.img", "", &error)) << error;
  EXPECT_TRUE(recorder->HasMedium());

  EXPECT_EQ(STATUS_UNSUCCESSFUL, Running->ChangeMedium('F', "other.img", "1MB", &error));
  EXPECT_NE(std::string::npos, error.find("fixed disk")) << error;
  // R still holds media/second, and a medium can be in one drive at a time, whatever the kinds of
  // the drives.
  EXPECT_EQ(STATUS_SHARING_VIOLATION, Running->ChangeMedium('T', "second.img", "", &error)) << "in drive R";
  EXPECT_EQ(STATUS_NO_SUCH_DEVICE, Running->ChangeMedium('Z', "x.img", "1MB", &error));
}

// Refusal goes by the form of the path as well as by where it leads: "./x.img" and "sub/" would
// stay inside and are denied all the same. "a/../../x.img" climbs past the media folder into the
// machine folder. The links test what lies on disk behind a harmless looking name.
TEST_F(RunningMachine, MediumPathsOutsideTheMediaFolderAreRefused) {
  char Template[] = "/tmp/machine_outside_XXXXXX";
  std::string outside = mkdtemp(Template);
  fs::create_directory_symlink(outside, Folder + "/media/away");
  // Links among a medium's own files that lead out, or lead nowhere that could be checked.
  fs::create_symlink(outside + "/not-yet/x.state", Folder + "/media/dangling.state");
  // The folder it points into exists and the file does not, so making a medium through this link
  // would create y.img outside.
  fs::create_symlink(outside + "/y.img", Folder + "/media/dangling2.img");
  struct {
    const char* Path;
    NTSTATUS Expect;
  } Cases[] = {
      {"/etc/passwd", STATUS_ACCESS_DENIED},
      {"../hardware.ini", STATUS_ACCESS_DENIED},
      {"a/../../x.img", STATUS_ACCESS_DENIED},
      {"./x.img", STATUS_ACCESS_DENIED},
      {"sub/", STATUS_ACCESS_DENIED},
      {"back\\slash.img", STATUS_ACCESS_DENIED},
      {"away/x.img", STATUS_ACCESS_DENIED},  // a link that leads out
      {"dangling.img", STATUS_ACCESS_DENIED},
      {"dangling2.img", STATUS_ACCESS_DENIED},
      {"missing.img", STATUS_UNSUCCESSFUL},   // no files and no kind to make
  };
  for (const auto& C : Cases) {
    std::string error;
    // The other paths come with a kind, so one wrongly let through would really create files and
    // be caught below. The std::string makes this compare text, not pointers.
    EXPECT_EQ(C.Expect, Running->ChangeMedium('R', C.Path, C.Path == std::string("missing.img") ? "" : "1MB", &error))
        << C.Path;
    EXPECT_NE("", error) << C.Path;
  }
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing was made outside";
  std::string base;
  dynamic_cast<DiskDrive*>(Running->Device('R'))->WithMedium([&](DiskMedium* M) { base = M ? M->Base() : ""; });
  // Base is the path without its extension. R keeps the medium it started with, so a refusal must
  // come before the old one is taken out.
  EXPECT_EQ(Folder + "/media/R", base) << "the drive keeps its medium";
  fs::remove_all(outside);
}

// A drive's medium named by the hardware description is checked like an operator's insert: a
// link among its files that leads out leaves the drive empty, and the file outside untouched.
TEST_F(RunningMachine, AStartingMediumWhoseFilesLeadOutsideIsRefused) {
  char Template[] = "/tmp/machine_outside_XXXXXX";
  std::string outside = mkdtemp(Template);
  std::ofstream(outside + "/precious") << "precious data";
  fs::create_symlink(outside + "/precious", Folder + "/media/link.img");
  std::string error;
  // AddDrive succeeds with an empty drive, so the reason for the refused medium is looked for on
  // standard error and not in the error string.
  testing::internal::CaptureStderr();
  ASSERT_EQ(STATUS_SUCCESS, Running->AddDrive(Tape('U', 5, "media/link.img"), &error)) << error;
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, said.find("leads outside")) << said;
  // Starts as true, so the test also fails if the callback does not run.
  bool loaded = true;
  dynamic_cast<TapeDrive*>(Running->Device('U'))->WithCartridge([&](TapeCartridge* T) { loaded = T != nullptr; });
  EXPECT_FALSE(loaded);
  // The description asks for a new DDS-2 medium, so following the link could have written a blank
  // cartridge over this file.
  std::ifstream in(outside + "/precious");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ("precious data", text);
  fs::remove_all(outside);
}

// An image another tool made goes into a recorder as a disc of a kind; the paths and drives an
// insert refuses are refused here too, and nothing is written beside a refused image.
TEST_F(RunningMachine, AnImageFromAnotherToolIsAdoptedIntoARecorder) {
  // A bare image of 16 blocks with no state file beside it. Adopting it as a DVD-ROM writes
  // made.state next to it, under the same base name.
  std::ofstream(Folder + "/media/made.img") << std::string(16 * kBlockSize, 'm');
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Running->AdoptMedium('E', "made.img", "DVD-ROM", AdoptedSession::Closed, &error)) << error;
  std::string base;
  dynamic_cast<Recorder*>(Running->Device('E'))->WithMedium([&](Medium* M) { base = M ? M->Base() : ""; });
  EXPECT_EQ(Folder + "/media/made", base);
  EXPECT_TRUE(fs::exists(Folder + "/media/made.state"));

  char Template[] = "/tmp/machine_outside_XXXXXX";
  std::string outside = mkdtemp(Template);
  std::ofstream(outside + "/far.img") << std::string(16 * kBlockSize, 'f');
  fs::create_symlink(outside + "/far.img", Folder + "/media/link.img");
  struct {
    char Letter;
    const char* Path;
    NTSTATUS Expect;
  } cases[] = {
      {'E', "../far.img", STATUS_ACCESS_DENIED},
      {'E', "link.img", STATUS_ACCESS_DENIED},  // a link that leads out
      {'E', "R.img", STATUS_SHARING_VIOLATION},  // another drive's medium
      {'T', "made.img", STATUS_INVALID_DEVICE_REQUEST},  // a tape drive takes no discs
      {'Z', "made.img", STATUS_NO_SUCH_DEVICE},
  };
  // The cases need E to hold the adopted disc and R its first medium. T is refused for its kind of
  // drive although the image itself is fine, and Z because there is no such drive.
  for (const auto& c : cases) {
    EXPECT_EQ(c.Expect, Running->AdoptMedium(c.Letter, c.Path, "DVD-ROM", AdoptedSession::Closed, &error)) << c.Path;
    EXPECT_NE("", error) << c.Path;
  }
  // Looks beside the link's target and beside the link itself, the two places where an adoption
  // gone wrong could leave a state file.
  EXPECT_FALSE(fs::exists(outside + "/far.state"));
  EXPECT_FALSE(fs::exists(Folder + "/media/link.state"));
  dynamic_cast<Recorder*>(Running->Device('E'))->WithMedium([&](Medium* M) { base = M ? M->Base() : ""; });
  EXPECT_EQ(Folder + "/media/made", base) << "the drive keeps its disc";
  fs::remove_all(outside);
}

}  // namespace
