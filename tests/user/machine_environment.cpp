#include "machine_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <filesystem>

#include <fscore/wire/command_packet.h>
#include <wait_until.h>

#include <chrono>
#include <thread>

#include "core_packets.h"
#include "host_stop.h"
#include "memory_volume/memory_volume_install.h"
#include "outside_component_install.h"
#if defined(MACHINE_WITHOUT_BLANK_MOUNT)
#include "product_file_install.h"
#endif
#include "ram_fs/ram_fs_install.h"

namespace test {
namespace {

std::string gMachine;

constexpr auto kPollPause = std::chrono::milliseconds(20);
// At rest for longer than the CD-ROM class's media poll: a medium in the drive has been seen
// and its mount has started or ended by then.
constexpr auto kQuietFor = std::chrono::milliseconds(1500);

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
#if defined(MACHINE_WITHOUT_BLANK_MOUNT)
    // These tests are about a recorder whose blank disc has no volume until it is formatted:
    // the machine's product file turns the mount of blank discs off.
    ASSERT_TRUE(InstallProductFile(gMachine, "AllowWrite=1\r\nBlankMount=0\r\n"));
#endif
#if defined(MACHINE_WITH_RECORDER_DRIVER)
    // The application's machine: the recorder maker's runtime comes with its reservation driver.
    ASSERT_TRUE(test::AskForOutsideComponent(gMachine, outside_settings::kRecorderDriverValue));
#endif
    // The machine's hardware has the recorder E:, which the optical layer gives the core once
    // the host has booted: the tests start when the core has it at rest.
    EXPECT_TRUE(RecorderSettles("the recorder E: to attach and settle"));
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

::testing::AssertionResult RecorderSettles(const char* What) {
  HANDLE core = CreateFileA("\\\\.\\ZEVIFS", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (core == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << "the core's device: " << GetLastError();
  std::chrono::steady_clock::time_point quietSince{};
  const auto quiet = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!DriveAtRest(core, kRecorder)) quietSince = {};
    else if (quietSince == std::chrono::steady_clock::time_point{}) quietSince = now;
    return quietSince != std::chrono::steady_clock::time_point{} && now - quietSince >= kQuietFor;
  };
  ::testing::AssertionResult settled = WaitUntil(quiet, What, [] { std::this_thread::sleep_for(kPollPause); });
  CloseHandle(core);
  return settled;
}

void StartMachine() {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key));
  RegCloseKey(key);
}

}  // namespace test
