/*
 * Sets up a temporary machine folder for the whole test program and works its recorder E: by two
 * routes. Disc changes run the host program with remove and insert arguments, while readiness
 * checks, state reads and writes go to the drive as SCSI pass-through requests. Both depend on the
 * folder path that the test environment stores and exports before the first test runs. An
 * insertion finishes by polling the drive until it is ready, so state reads and writes belong
 * after it.
 */
#include "outside_machine.h"

#include <stdlib.h>
#include <wait_until.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host_stop.h"
#include "product_file_install.h"
#include "program_runs.h"

namespace outside_test {
namespace {

constexpr char kVolume[] = "\\\\.\\E:";
constexpr UCHAR kTestUnitReady = 0x00, kReadDiscInformation = 0x51, kWrite10 = 0x2A;
constexpr UCHAR kSenseLength = 32;
constexpr ULONG kTimeoutSeconds = 60;
constexpr ULONG kBlockSize = 2048;
constexpr size_t kDiscInformationLength = 34;
constexpr auto kPollPause = std::chrono::milliseconds(50);

// Empty until SetUp has run, so nothing may use the path during static initialisation.
std::string gMachine;

class OutsideMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable array. The machine is a subfolder
    // of the result, which is why TearDown removes the parent.
    char tmpl[] = "/tmp/outside_tests_XXXXXX";
    gMachine = std::string(mkdtemp(tmpl)) + "/machine";
    std::filesystem::create_directories(gMachine);
    // The stream is a temporary that closes at the end of this statement, so the description is
    // complete on disk before a host can read it.
    std::ofstream(gMachine + "/hardware.ini")
        << "[Drive E]\nKind = recorder\nPort = 0\nTarget = 1\nVendor = ZEV\nProduct = VIRTUAL RECORDER\n"
           "Revision = 1.00\nLongOperationSpeedup = 1000\nMedium = media/E.img\nNewMedium = CD-RW\n";
    // The outside libraries' tests are about discs with no volume on them: the core mounts no
    // blank disc on this machine.
    ASSERT_TRUE(test::InstallProductFile(gMachine, "AllowWrite=1\r\nBlankMount=0\r\n"));
    setenv("ZEV_MACHINE", gMachine.c_str(), 1);
  }
  void TearDown() override {
    // The host has to be gone before its folder is deleted under it.
    test::StopHostAndWait(gMachine);
    std::filesystem::remove_all(std::filesystem::path(gMachine).parent_path());
  }
};
// The initialiser registers the environment before main runs; gtest then owns and deletes the
// object.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new OutsideMachine);

// Header and sense area share one struct so that offsetof can supply the sense offset; the data
// follows directly behind it.
struct Block {
  SCSI_PASS_THROUGH Header;
  UCHAR Sense[kSenseLength];
};

// One command on E: with its data after the header; the SCSI status, or 0xFF when the request
// failed.
UCHAR Command(const std::vector<UCHAR>& Cdb, UCHAR DataIn, std::vector<UCHAR>* Data) {
  HANDLE volume = CreateFileA(kVolume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return 0xFF;
  // One buffer serves as request and reply, and the offsets in the header count from its start.
  std::vector<UCHAR> buffer(sizeof(Block) + Data->size());
  Block b = {};
  b.Header.Length = sizeof(SCSI_PASS_THROUGH);
  b.Header.CdbLength = static_cast<UCHAR>(Cdb.size());
  b.Header.SenseInfoLength = kSenseLength;
  b.Header.SenseInfoOffset = offsetof(Block, Sense);
  b.Header.DataIn = Data->empty() ? SCSI_IOCTL_DATA_UNSPECIFIED : DataIn;
  b.Header.DataTransferLength = static_cast<ULONG>(Data->size());
  b.Header.DataBufferOffset = sizeof(Block);
  b.Header.TimeOutValue = kTimeoutSeconds;
  // The header has room for 16 command bytes; the callers pass 6 or 10.
  std::memcpy(b.Header.Cdb, Cdb.data(), Cdb.size());
  std::memcpy(buffer.data(), &b, sizeof(b));
  if (!Data->empty()) std::memcpy(buffer.data() + sizeof(b), Data->data(), Data->size());
  DWORD returned = 0;
  const DWORD size = static_cast<DWORD>(buffer.size());
  const BOOL sent = DeviceIoControl(volume, IOCTL_SCSI_PASS_THROUGH, buffer.data(), size, buffer.data(), size,
                                    &returned, nullptr);
  CloseHandle(volume);
  // A successful call only means that the request got through; the drive's own verdict is the
  // ScsiStatus returned below.
  if (!sent) return 0xFF;
  std::memcpy(&b, buffer.data(), sizeof(b));
  if (!Data->empty()) std::memcpy(Data->data(), buffer.data() + sizeof(b), Data->size());
  return b.Header.ScsiStatus;
}

// Takes the disc out of E: and puts in the one the insert command's arguments name.
::testing::AssertionResult Insert(const std::string& Arguments) {
  const std::string host = std::string(MACHINE_HOST_PATH) + " --machine " + gMachine;
  // The host starts with the disc of its description in E:.
  StartMachine();
  if (RunToEnd(MACHINE_HOST_PATH, host + " remove E:") != 0) return ::testing::AssertionFailure() << "remove E:";
  if (RunToEnd(MACHINE_HOST_PATH, host + " insert E: " + Arguments) != 0)
    return ::testing::AssertionFailure() << "insert E: " << Arguments;
  // The insert command's zero exit code does not show that the drive has taken up the disc, so
  // readiness is polled separately.
  return RecorderReady();
}

}  // namespace

const std::string& Machine() { return gMachine; }

// The first call to the machine starts the host and is answered after its boot.
void StartMachine() { GetLogicalDrives(); }

::testing::AssertionResult InsertNewDisc(const std::string& Name, const std::string& Kind) {
  return Insert(Name + " --new " + Kind);
}

::testing::AssertionResult InsertImage(const std::string& Image, const std::string& Name, const std::string& Kind,
                                       bool Appendable) {
  std::error_code ec;
  // An error here is not checked by itself: without the folder the copy fails, and that error is
  // reported.
  std::filesystem::create_directories(gMachine + "/media", ec);
  std::filesystem::copy_file(Image, gMachine + "/media/" + Name, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return ::testing::AssertionFailure() << "copy " << Image << ": " << ec.message();
  return Insert(Name + " --as " + Kind + (Appendable ? " --appendable" : ""));
}

::testing::AssertionResult RecorderReady() {
  // Empty data makes Command ask for no transfer. Any status but good, 0xFF included, counts as
  // not ready yet and is tried again.
  std::vector<UCHAR> none;
  return WaitUntil([&] { return Command({kTestUnitReady, 0, 0, 0, 0, 0}, 0, &none) == SCSISTAT_GOOD; },
                   "the disc in E: to become ready", [] { std::this_thread::sleep_for(kPollPause); });
}

::testing::AssertionResult ReadDiscState(DiscState* State) {
  std::vector<UCHAR> info(kDiscInformationLength);
  const UCHAR status =
      Command({kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, UCHAR(info.size()), 0}, SCSI_IOCTL_DATA_IN, &info);
  if (status != SCSISTAT_GOOD) return ::testing::AssertionFailure() << "READ DISC INFORMATION: " << int(status);
  // Byte 2 packs two fields: 0x0E gives disc status 2 from bits 0-1 and session state 3 from bits
  // 2-3.
  State->DiscStatus = info[2] & 0x03;
  State->LastSessionState = (info[2] >> 2) & 0x03;
  State->Sessions = info[4];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult WriteFirstBlocks(ULONG Blocks) {
  std::vector<UCHAR> data(Blocks * kBlockSize, 0x5A);
  // Bytes 2 to 5 are the start address, 0. Bytes 7 and 8 carry the block count, high byte first:
  // 300 becomes 0x01, 0x2C, so Blocks must stay within 65535.
  const UCHAR status =
      Command({kWrite10, 0, 0, 0, 0, 0, 0, UCHAR(Blocks >> 8), UCHAR(Blocks), 0}, SCSI_IOCTL_DATA_OUT, &data);
  if (status != SCSISTAT_GOOD) return ::testing::AssertionFailure() << "WRITE(10): " << int(status);
  return ::testing::AssertionSuccess();
}

}  // namespace outside_test
