// The disk class stand-in over the emulated port and the disk model, with the spy filter
// between them: names and letters, reads and writes in the medium's blocks, geometry and length
// that follow a medium change, polling of removable disks, eject and prevention, surprise
// removal.
#include <nt/clock.h>
#include <storage/disk.h>
#include <storage/disk_class.h>
#include <storage/port.h>
#include <unistd.h>

#include <filesystem>

#include "spy_filter.h"
#include "virtual_clock.h"

using namespace storage;
using storage_test::SendPnpToStack;
using storage_test::SpyDriver;
using storage_test::TheSpy;
using storage_test::Transfer;

namespace {

constexpr UCHAR kPort = 5;

class DiskClassTest : public ::testing::Test {
 protected:
  testtools::VirtualClock Clock{FALSE};
  void SetUp() override {
    char Template[] = "/tmp/disk_class_XXXXXX";
    Dir = mkdtemp(Template);
    PortConfig config;
    config.PortNumber = kPort;
    ASSERT_EQ(STATUS_SUCCESS, ScsiPort::Create(config, &Port));
  }
  void TearDown() override {
    for (PFILE_OBJECT f : Opened) NtCloseFile(f);
    if (Class) {
      EXPECT_EQ(STATUS_SUCCESS, DiskRemoveDrive(Class));
    }
    Port.reset();
    std::filesystem::remove_all(Dir);
  }
  // A disk at target 1 with a medium of that block size, its stack built with the spy.
  void Start(bool Removable, uint32_t BlockSize = 512, WCHAR Letter = u'S', ULONG PollMs = 0) {
    DeviceIdentity id{0, Removable, "ZEV", "VIRTUAL DISK", "1.00"};
    auto disk = std::make_unique<DiskDrive>(Removable ? DiskModel::RemovableDisk(id) : DiskModel::FixedDisk(id));
    Disk = disk.get();
    Disk->InsertMedium(NewMedium("disk", BlockSize, 256));
    NtClockAdvance(3000);
    Settle(*Disk);
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 1, 0, std::move(disk), &Target));
    DiskOptions options;
    options.DriveLetter = Letter;
    options.PollIntervalMs = PollMs;
    TheSpy().ForgetTraffic();
    ASSERT_EQ(STATUS_SUCCESS, DiskAddDrive(Target, {SpyDriver()}, options, &Class));
    TheSpy().Take();  // the start-up's commands; its PnP requests stay for the tests
  }
  // Takes the drive's unit attentions (power on, the medium) as a drive settled since start.
  static void Settle(ScsiDevice& Device) {
    const uint8_t tur[6] = {};
    ScsiCommand c;
    c.Cdb = tur;
    c.CdbLength = 6;
    for (int i = 0; i < 3; ++i) Device.Execute(c);
  }
  std::unique_ptr<DiskMedium> NewMedium(const char* Name, uint32_t BlockSize, uint32_t Blocks) {
    std::string error;
    auto m = DiskMedium::CreateBlank(Dir + "/" + Name, {BlockSize, Blocks, false}, &error);
    EXPECT_TRUE(m) << error;
    return m;
  }
  PFILE_OBJECT Open(const char16_t* Name) {
    PFILE_OBJECT f = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, NtOpenDevice(Name, &f));
    if (f) Opened.push_back(f);
    return f;
  }
  NTSTATUS Control(PFILE_OBJECT F, ULONG Code, PVOID Out = nullptr, ULONG OutLen = 0, PVOID In = nullptr,
                   ULONG InLen = 0) {
    return NtDeviceIoControl(F, Code, In, InLen, Out, OutLen, nullptr);
  }
  DiskClassState State() {
    DiskClassState s;
    EXPECT_TRUE(DiskQueryState(Class, &s));
    return s;
  }

  std::string Dir;
  std::unique_ptr<ScsiPort> Port;
  DiskDrive* Disk = nullptr;
  PDEVICE_OBJECT Target = nullptr, Class = nullptr;
  std::vector<PFILE_OBJECT> Opened;
};

TEST_F(DiskClassTest, ARemovableDiskGetsItsNamesItsLetterAndItsSrbsPassTheFilter) {
  Start(true);
  PDEVICE_OBJECT below = IoGetLowerDeviceObject(Class);
  EXPECT_EQ(TheSpy().Filter, below);
  ObDereferenceObject(below);
  EXPECT_EQ(FILE_DEVICE_DISK, Class->DeviceType);
  DiskClassState s = State();
  EXPECT_TRUE(s.Removable);
  std::u16string n = std::u16string(u"\\Device\\Harddisk") + char16_t(u'0' + s.Number);
  for (std::u16string name : {n + u"\\DR" + char16_t(u'0' + s.Number), n + u"\\Partition0", std::u16string(u"\\??\\S:")}) {
    PFILE_OBJECT f = Open(name.c_str());
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(Class, f->DeviceObject);
  }

  PFILE_OBJECT f = Opened.back();
  std::vector<UCHAR> out(1024, 0x5A), in(1024);
  ASSERT_EQ(STATUS_SUCCESS, Transfer(f, IRP_MJ_WRITE, out.data(), 1024, 5 * 512));
  ULONG_PTR moved = 0;
  ASSERT_EQ(STATUS_SUCCESS, Transfer(f, IRP_MJ_READ, in.data(), 1024, 5 * 512, &moved));
  EXPECT_EQ(1024u, moved);
  EXPECT_EQ(out, in);
  EXPECT_EQ((std::vector<UCHAR>{0x25, 0x2A, 0x28}), TheSpy().Take()) << "the capacity once, then the blocks";
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Transfer(f, IRP_MJ_READ, in.data(), 1024, 100));
  EXPECT_EQ(STATUS_NONEXISTENT_SECTOR, Transfer(f, IRP_MJ_READ, in.data(), 1024, 255 * 512));
}

TEST_F(DiskClassTest, GeometryAndLengthFollowAMediumChange) {
  Start(true, 2048);
  PFILE_OBJECT f = Open(u"\\??\\S:");
  DISK_GEOMETRY g = {};
  ASSERT_EQ(STATUS_SUCCESS, Control(f, IOCTL_DISK_GET_DRIVE_GEOMETRY, &g, sizeof(g)));
  EXPECT_EQ(256, g.Cylinders.QuadPart);
  EXPECT_EQ(2048u, g.BytesPerSector);
  EXPECT_EQ(RemovableMedia, g.MediaType);
  GET_LENGTH_INFORMATION length = {};
  ASSERT_EQ(STATUS_SUCCESS, Control(f, IOCTL_DISK_GET_LENGTH_INFO, &length, sizeof(length)));
  EXPECT_EQ(256 * 2048, length.Length.QuadPart);
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, Control(f, IOCTL_DISK_GET_LENGTH_INFO, &length, 4));

  Disk->RemoveMedium();
  Disk->InsertMedium(NewMedium("other", 512, 100));
  NtClockAdvance(3000);
  ASSERT_EQ(STATUS_SUCCESS, Control(f, IOCTL_STORAGE_CHECK_VERIFY2)) << "the change is noted";
  EXPECT_EQ(1u, State().MediaChangeCount) << "once for the command that met it";
  ASSERT_EQ(STATUS_SUCCESS, Control(f, IOCTL_DISK_GET_LENGTH_INFO, &length, sizeof(length)));
  EXPECT_EQ(100 * 512, length.Length.QuadPart);
  EXPECT_EQ(512u, State().BlockSize);
}

TEST_F(DiskClassTest, AFixedDiskHasNoLetterNoPollingAndNoEject) {
  DeviceIdentity id{0, false, "ZEV", "FIXED", "1.00"};
  auto disk = std::make_unique<DiskDrive>(DiskModel::FixedDisk(id));
  disk->InsertMedium(NewMedium("fixed", 512, 64));
  ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 2, 0, std::move(disk), &Target));
  DiskOptions options;
  options.DriveLetter = u'T';
  EXPECT_EQ(STATUS_INVALID_PARAMETER, DiskAddDrive(Target, {}, options, &Class));
  Class = nullptr;
  options.DriveLetter = 0;
  ASSERT_EQ(STATUS_SUCCESS, DiskAddDrive(Target, {SpyDriver()}, options, &Class));
  TheSpy().Take();
  EXPECT_FALSE(State().Removable);
  NtClockAdvance(5000);
  EXPECT_TRUE(TheSpy().Take().empty()) << "no polling";
  std::u16string dr = u"\\Device\\Harddisk" + std::u16string(1, char16_t(u'0' + State().Number)) + u"\\DR" +
                      std::u16string(1, char16_t(u'0' + State().Number));
  PFILE_OBJECT f = Open(dr.c_str());
  DISK_GEOMETRY g = {};
  ASSERT_EQ(STATUS_SUCCESS, Control(f, IOCTL_DISK_GET_DRIVE_GEOMETRY, &g, sizeof(g)));
  EXPECT_EQ(FixedMedia, g.MediaType);
  EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, Control(f, IOCTL_STORAGE_EJECT_MEDIA));
}

TEST_F(DiskClassTest, PollingSeesTheEjectButtonAndPreventionHoldsTheMedium) {
  Start(true, 512, u'S', 1000);
  NtClockWaitIdle();
  NtClockAdvance(1000);
  EXPECT_EQ(std::vector<UCHAR>{0x00}, TheSpy().Take()) << "TEST UNIT READY only";
  Disk->PressEjectButton();
  NtClockAdvance(1000);
  EXPECT_EQ(1u, State().MediaChangeCount);
  EXPECT_FALSE(State().MediaPresent);
  Disk->PressEjectButton();
  NtClockAdvance(3000);
  EXPECT_TRUE(State().MediaPresent);

  PFILE_OBJECT f = Open(u"\\??\\S:");
  PREVENT_MEDIA_REMOVAL p = {TRUE};
  ASSERT_EQ(STATUS_SUCCESS, Control(f, IOCTL_STORAGE_MEDIA_REMOVAL, nullptr, 0, &p, sizeof(p)));
  EXPECT_EQ(STATUS_DEVICE_BUSY, Control(f, IOCTL_STORAGE_EJECT_MEDIA));
  EXPECT_TRUE(Disk->HasMedium());
  p.PreventMediaRemoval = FALSE;
  ASSERT_EQ(STATUS_SUCCESS, Control(f, IOCTL_STORAGE_MEDIA_REMOVAL, nullptr, 0, &p, sizeof(p)));
  TheSpy().Take();
  EXPECT_EQ(STATUS_SUCCESS, Control(f, IOCTL_STORAGE_EJECT_MEDIA));
  EXPECT_EQ(std::vector<UCHAR>{0x1B}, TheSpy().Take());
  EXPECT_FALSE(Disk->HasMedium());
  EXPECT_EQ(STATUS_SUCCESS, Control(f, IOCTL_STORAGE_LOAD_MEDIA));
  EXPECT_TRUE(Disk->HasMedium());
}

TEST_F(DiskClassTest, SurpriseRemovalTakesTheNamesAtOnceAndRemovalTheStack) {
  Start(true);
  PFILE_OBJECT f = Open(u"\\??\\S:");
  ASSERT_EQ(STATUS_SUCCESS, Port->RemoveTarget(0, 1, 0));
  ASSERT_EQ(STATUS_SUCCESS, SendPnpToStack(Class, IRP_MN_SURPRISE_REMOVAL));
  PFILE_OBJECT g = nullptr;
  EXPECT_NE(STATUS_SUCCESS, NtOpenDevice(u"\\??\\S:", &g));
  std::vector<UCHAR> in(512);
  EXPECT_EQ(STATUS_NO_SUCH_DEVICE, Transfer(f, IRP_MJ_READ, in.data(), 512, 0)) << "the device has gone";
  ASSERT_EQ(STATUS_SUCCESS, DiskRemoveDrive(Class));
  Class = nullptr;
  EXPECT_EQ((std::vector<UCHAR>{IRP_MN_START_DEVICE, IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}),
            std::exchange(TheSpy().PnpMinors, {}));
}

}  // namespace
