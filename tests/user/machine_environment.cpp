#include "machine_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "host_stop.h"

namespace test {
namespace {

std::string gMachine;

// The RAM-disk file system, a driver the host loads at boot, gives the machine drive R:.
void InstallRamDisk() {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(gMachine) / "drive_c" / "ramfs");
  fs::copy_file(RAM_FS_DRIVER_PATH, fs::path(gMachine) / "drive_c" / "ramfs" / "TestRamFs.sys");
  std::ofstream(fs::path(gMachine) / "registry.reg", std::ios::binary)
      << "REGEDIT4\n\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TestRamFs]\n"
         "\"Type\"=dword:00000002\n"
         "\"Start\"=dword:00000001\n"
         "\"ImagePath\"=\"C:\\\\ramfs\\\\TestRamFs.sys\"\n";
}

class MachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/user_tests_XXXXXX";
    gMachine = std::string(mkdtemp(tmpl)) + "/machine";
    setenv("ZEV_MACHINE", gMachine.c_str(), 1);
    InstallRamDisk();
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

}  // namespace test
