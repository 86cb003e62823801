#include "machine_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <filesystem>

#include "host_stop.h"
#include "memory_volume/memory_volume_install.h"
#include "ram_fs/ram_fs_install.h"

namespace test {
namespace {

std::string gMachine;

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
