// Each run of the window tests has a machine of its own: the first top-level window starts its
// host, whose desktop no other test process shares (a window of another run at the same screen
// point would take this run's clicks). The host is stopped and the machine removed at the end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "host_stop.h"

namespace {

class WindowMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    char folder[] = "/tmp/window_ui_tests_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    Machine = std::string(folder) + "/machine";
    setenv("ZEV_MACHINE", Machine.c_str(), 1);
  }
  void TearDown() override {
    test::StopHostAndWait(Machine);
    std::filesystem::remove_all(std::filesystem::path(Machine).parent_path());
  }

 private:
  std::string Machine;
};
const auto* gMachine = ::testing::AddGlobalTestEnvironment(new WindowMachine);

}  // namespace
