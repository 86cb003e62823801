// The tape class stand-in over the emulated port and the tape model, with the spy filter
// between them: its names, reads and writes in the drive's block mode with the tape statuses,
// and eject and load as LOAD UNLOAD.
#include <nt/clock.h>
#include <storage/port.h>
#include <storage/tape_class.h>

#include "spy_filter.h"
#include "tape_test_fixture.h"

using namespace storage;
using storage_test::SpyDriver;
using storage_test::TheSpy;
using storage_test::Transfer;

namespace storage::test {
namespace {

// Requests go through an opened file to the tape class, down through the spy and the port to the
// emulated drive, and come back as NT statuses. The tests also command the same drive directly, to
// write filemarks, rewind or change the block mode, and the class then meets the position and mode
// left behind. The stack is built from the bottom up and taken down from the top.
constexpr UCHAR kPort = 4;

class TapeClassTest : public TapeTest {
 protected:
  void SetUp() override {
    TapeTest::SetUp();
    // The cartridge goes in while the fixture still holds Drive. Ownership moves to the port
    // below, and the tests here reach the model through Unit afterwards.
    Load("DDS-2", 64);
    PortConfig config;
    config.PortNumber = kPort;
    ASSERT_EQ(STATUS_SUCCESS, ScsiPort::Create(config, &Port));
    // The port owns the drive; the fixture keeps talking to it directly as well.
    ASSERT_EQ(STATUS_SUCCESS, Port->AddTarget(0, 3, 0, std::move(Drive), &Target));
    ASSERT_EQ(STATUS_SUCCESS, TapeAddDrive(Target, {SpyDriver()}, &Class));
    // Commands sent while the stack was being built are dropped, so that Take returns a test's own
    // traffic.
    TheSpy().ForgetTraffic();
    TapeClassState s;
    ASSERT_TRUE(TapeQueryState(Class, &s));
    Name = u"\\??\\Tape" + std::u16string(1, char16_t(u'0' + s.Number));
    ASSERT_EQ(STATUS_SUCCESS, NtOpenDevice(Name.c_str(), &File));
  }
  // The order matters: the file is closed before its device goes, and the class is removed before
  // the port whose target it stands on.
  void TearDown() override {
    NtCloseFile(File);
    EXPECT_EQ(STATUS_SUCCESS, TapeRemoveDrive(Class));
    Port.reset();
    TapeTest::TearDown();
  }
  // The offset is 0 for each transfer; where data lands depends on the tape's position, not on the
  // request.
  NTSTATUS Io(UCHAR Major, std::vector<uint8_t>& Buffer, ULONG_PTR* Moved = nullptr) {
    return Transfer(File, Major, Buffer.data(), ULONG(Buffer.size()), 0, Moved);
  }

  std::unique_ptr<ScsiPort> Port;
  PDEVICE_OBJECT Target = nullptr, Class = nullptr;
  std::u16string Name;
  PFILE_OBJECT File = nullptr;
};

TEST_F(TapeClassTest, ReadsAndWritesMoveFixedBlocksAndReportFilemarksAndTheEndOfData) {
  EXPECT_EQ(Class, File->DeviceObject);
  EXPECT_EQ(FILE_DEVICE_TAPE, Class->DeviceType);
  std::vector<uint8_t> Out = TapeBlocks(0, 3);
  ASSERT_EQ(STATUS_SUCCESS, Io(IRP_MJ_WRITE, Out));
  EXPECT_EQ((std::vector<UCHAR>{0x1A, 0x0A}), TheSpy().Take()) << "the block length, then the blocks";
  // This goes straight to the drive, past the class and the spy. The filemark lands right behind
  // the three blocks.
  ASSERT_GOOD(Run(tapecdb::WriteFilemarks(1)));
  ASSERT_GOOD(Run(tapecdb::Rewind()));

  // Four blocks are asked for and three come before the filemark, so 1536 bytes arrive together
  // with a status that is not success. That read also passes the filemark, which is why the next
  // one meets the end of data with nothing moved.
  std::vector<uint8_t> In(4 * 512);
  ULONG_PTR Moved = 0;
  EXPECT_EQ(STATUS_FILEMARK_DETECTED, Io(IRP_MJ_READ, In, &Moved));
  EXPECT_EQ(3u * 512, Moved);
  EXPECT_TRUE(std::equal(Out.begin(), Out.end(), In.begin()));
  EXPECT_EQ(STATUS_NO_DATA_DETECTED, Io(IRP_MJ_READ, In, &Moved));
  EXPECT_EQ(0u, Moved);
  std::vector<uint8_t> Odd(700);
  EXPECT_EQ(STATUS_INVALID_PARAMETER, Io(IRP_MJ_READ, Odd)) << "not whole blocks";
}

TEST_F(TapeClassTest, VariableBlocksAreOneRecordARequest) {
  std::vector<uint8_t> M = Sense(0x00);
  // Bytes 9 to 11 of the list are the block length in the descriptor; zero selects variable
  // blocks.
  M[9] = M[10] = M[11] = 0;
  ASSERT_GOOD(Select(M));
  std::vector<uint8_t> Out = TapeBlocks(0, 1);
  ASSERT_EQ(STATUS_SUCCESS, Io(IRP_MJ_WRITE, Out));
  ASSERT_GOOD(Run(tapecdb::Rewind()));
  std::vector<uint8_t> In(1024);
  ULONG_PTR Moved = 0;
  EXPECT_EQ(STATUS_SUCCESS, Io(IRP_MJ_READ, In, &Moved)) << "a shorter block is the whole record";
  EXPECT_EQ(512u, Moved);
  ASSERT_GOOD(Run(tapecdb::Rewind()));
  // The rewind brings the 512-byte record under the head again. A buffer shorter than the record
  // is an error, not a partial read.
  std::vector<uint8_t> Small(100);
  EXPECT_EQ(STATUS_INVALID_BLOCK_LENGTH, Io(IRP_MJ_READ, Small));
}

TEST_F(TapeClassTest, WritesReportTheEndOfTheMedium) {
  // This write ends exactly at the warning point and still succeeds. The next two blocks lie
  // beyond it and are written with a warning status; of the last four, just blocks 62 and 63 fit.
  std::vector<uint8_t> Data = TapeBlocks(0, 60);  // 64 blocks, early warning at 60
  ASSERT_EQ(STATUS_SUCCESS, Io(IRP_MJ_WRITE, Data));
  std::vector<uint8_t> More = TapeBlocks(60, 2);
  ULONG_PTR Moved = 0;
  EXPECT_EQ(STATUS_END_OF_MEDIA, Io(IRP_MJ_WRITE, More, &Moved));
  EXPECT_EQ(2u * 512, Moved) << "written nonetheless";
  std::vector<uint8_t> Last = TapeBlocks(62, 4);
  EXPECT_EQ(STATUS_EOM_OVERFLOW, Io(IRP_MJ_WRITE, Last, &Moved));
  EXPECT_EQ(2u * 512, Moved);
}

TEST_F(TapeClassTest, EjectAndLoadAreLoadUnloadAndNeverARetension) {
  ASSERT_EQ(STATUS_SUCCESS, NtDeviceIoControl(File, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_FALSE(Unit->HasCartridge());
  EXPECT_EQ(STATUS_NO_MEDIA_IN_DEVICE, NtDeviceIoControl(File, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, nullptr));
  // The load brings back the ejected cartridge without the test inserting one.
  ASSERT_EQ(STATUS_SUCCESS, NtDeviceIoControl(File, IOCTL_STORAGE_LOAD_MEDIA, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(Unit->HasCartridge());
  EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(File, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, nullptr))
      << "loaded, not retensioning";
  std::vector<UCHAR> Ops = TheSpy().Take();
  // The first opcode is that of the eject, so the class sent nothing ahead of it.
  EXPECT_EQ(0x1B, Ops.front());
}

}  // namespace
}  // namespace storage::test
