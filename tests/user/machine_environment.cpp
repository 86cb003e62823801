#include "machine_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <filesystem>

#include <fscore/command_packet.h>
#include <wait_until.h>

#include <chrono>
#include <thread>

#include "host_stop.h"
#include "memory_volume/memory_volume_install.h"
#include "ram_fs/ram_fs_install.h"

namespace test {
namespace {

std::string gMachine;

// What the core's status words show while a drive is still coming up or its first medium is
// being looked at: a test started then would meet the arrival's notifications and callbacks.
constexpr ULONG kUnsettled = S3_BUSY | S3_ENABLING | S3_MOUNTING | S3_AUTOMOUNTING | S3_UNMOUNTING;
constexpr auto kPollPause = std::chrono::milliseconds(20);
// At rest for longer than the CD-ROM class's media poll: a medium in the drive has been seen
// and its mount has started or ended by then.
constexpr auto kQuietFor = std::chrono::milliseconds(1500);

// Whether the core has the drive attached, enabled and at rest.
bool DriveSettled(HANDLE Core, USHORT Letter) {
  CommandPacket p{};
  p.Version = COMMAND_PACKET_VERSION;
  p.Command = MekGetDriveStatus2;
  p.Letter = Letter;
  DWORD n = 0;
  if (!DeviceIoControl(Core, IOCTL_ZEVIFS_COMMAND, &p, sizeof(p), &p, sizeof(p), &n, nullptr) || n != sizeof(p) ||
      !p.Result)
    return false;
  return (p.Payload.Status.Status1 & S1_ENABLED) && !(p.Payload.Status.Status3 & kUnsettled);
}

class MachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/user_tests_XXXXXX";
    gMachine = std::string(mkdtemp(tmpl)) + "/machine";
    setenv("ZEV_MACHINE", gMachine.c_str(), 1);
    // The host loads the RAM-disk file system at boot: the machine has drive R:.
    ASSERT_TRUE(ramfs::InstallInMachine(gMachine, RAM_FS_DRIVER_PATH));
    // And, after the file-system core, its volume over the memory formatter: drive M:.
    ASSERT_TRUE(memvol::AddToMachine(gMachine, MEMORY_VOLUME_DRIVER_PATH));
    // The machine's hardware has the recorder E:, which the optical layer gives the core once
    // the host has booted: the tests start when the core has it at rest.
    HANDLE core = CreateFileA("\\\\.\\ZEVIFS", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, core) << GetLastError();
    std::chrono::steady_clock::time_point quietSince{};
    const auto quiet = [&] {
      const auto now = std::chrono::steady_clock::now();
      if (!DriveSettled(core, kRecorder)) quietSince = {};
      else if (quietSince == std::chrono::steady_clock::time_point{}) quietSince = now;
      return quietSince != std::chrono::steady_clock::time_point{} && now - quietSince >= kQuietFor;
    };
    EXPECT_TRUE(WaitUntil(quiet, "the recorder E: to attach and settle", [] { std::this_thread::sleep_for(kPollPause); }));
    CloseHandle(core);
  }
  // Stops the host this process started and waits until it has let the machine go.
  void TearDown() override {
    StopHostAndWait(gMachine);
    std::filesystem::remove_all(std::filesystem::path(gMachine).parent_path());
  }
};
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new MachineEnvironment);

}  // namespace

const std::string& TestMachine() { return gMachine; }

void StartMachine() {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key));
  RegCloseKey(key);
}

}  // namespace test
