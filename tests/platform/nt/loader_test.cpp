// Loading driver images and reaching their devices as the machine host does.
#include <gtest/gtest.h>
#include <nt/loader.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "loader/driver_image_copy.h"
#include "drivers/echo_driver.h"
#include "temp_folder.h"

namespace {

const char16_t kServices[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";

std::u16string RegistryPathOf(const std::u16string& Service) { return kServices + Service; }

// The counters live in the extension of the device at the head of the driver's list, so the
// pointer is good only while that device exists, not after an unload.
EchoCounters* CountersOf(PDRIVER_OBJECT Driver) {
  return static_cast<EchoCounters*>(Driver->DeviceObject->DeviceExtension);
}

// Each test's drivers are unloaded after it, so that the names are free for the next run.
class Loader : public ::testing::Test {
 protected:
  void TearDown() override {
    // All five names are tried whichever test ran; for one that is not loaded the call just
    // returns an error, which is ignored. A test that loads a new name has to add it here.
    for (const char16_t* service : {u"EchoMain", u"EchoTwice", u"EchoFails", u"EchoUnload", u"EchoCopy"})
      NtUnloadDriverImage(service);
  }
};

TEST_F(Loader, LoadedDriverServesOpenControlCloseAndShutdown) {
  PDRIVER_OBJECT driver = nullptr;
  ASSERT_EQ(NtLoadDriverImage(ECHO_DRIVER_PATH, u"EchoMain", RegistryPathOf(u"EchoMain").c_str(), &driver),
            STATUS_SUCCESS);
  ASSERT_NE(driver, nullptr);
  // The lower-case name shows that drivers are found without regard to case.
  EXPECT_EQ(NtFindDriver(u"echomain"), driver);
  EXPECT_EQ(std::u16string(driver->DriverName.Buffer, driver->DriverName.Length / 2), u"\\Driver\\EchoMain");
  auto entry = reinterpret_cast<uintptr_t>(driver->DriverInit);
  auto start = reinterpret_cast<uintptr_t>(driver->DriverStart);
  // The entry point must lie inside the range that DriverStart and DriverSize describe.
  EXPECT_TRUE(entry >= start && entry < start + driver->DriverSize);
  EchoCounters* counters = CountersOf(driver);

  PFILE_OBJECT file;
  ASSERT_EQ(NtOpenDevice(u"\\??\\EchoMain", &file), STATUS_SUCCESS);
  char in[6] = "hello";
  // Seven dashes and a terminator. The calls are told of at most 7 bytes, so the terminator
  // survives and the dashes show which bytes were left alone.
  char out[8] = "-------";
  ULONG returned = 0;
  // Five bytes go in and five come back, so the last two dashes stay although the output length is
  // 7.
  EXPECT_EQ(NtDeviceIoControl(file, IOCTL_ECHO_BUFFERED, in, 5, out, 7, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 5u);
  EXPECT_EQ(std::string(out), "hello--");
  std::memset(out, '-', 7);
  // Here the output length is the limit: 3 of the 5 bytes are copied, giving "hel" and four
  // dashes.
  EXPECT_EQ(NtDeviceIoControl(file, IOCTL_ECHO_NEITHER, in, 5, out, 3, &returned), STATUS_SUCCESS);
  EXPECT_EQ(std::string(out), "hel----");
  EXPECT_EQ(NtDeviceIoControl(file, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x999, METHOD_BUFFERED, FILE_ANY_ACCESS),
                              nullptr, 0, nullptr, 0, &returned),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(NtCloseFile(file), STATUS_SUCCESS);
  EXPECT_EQ(counters->Creates, 1);
  // The unknown code is counted too: it reached the driver, which refused it.
  EXPECT_EQ(counters->Controls, 3);
  EXPECT_EQ(counters->Cleanups, 1);
  EXPECT_EQ(counters->Closes, 1);

  // Only the increase is checked, so the test does not depend on the count before it.
  LONG shutdowns = counters->Shutdowns;
  NtShutdownSystem();
  EXPECT_EQ(counters->Shutdowns, shutdowns + 1);
}

TEST_F(Loader, BadImagesAndArgumentsAreRefusedCleanly) {
  PDRIVER_OBJECT driver = nullptr;
  struct Row {
    const char* Image;
    const char16_t* Service;
    NTSTATUS Expected;
  } rows[] = {
      {"/nonexistent/NoSuchDriver.sys", u"EchoMissing", STATUS_DRIVER_UNABLE_TO_LOAD},
      {NTOSKRNL_PATH, u"EchoNoEntry", STATUS_DRIVER_UNABLE_TO_LOAD},  // loads, but has no DriverEntry
      {nullptr, u"EchoNull", STATUS_INVALID_PARAMETER},
      {ECHO_DRIVER_PATH, nullptr, STATUS_OBJECT_NAME_INVALID},
      {ECHO_DRIVER_PATH, u"", STATUS_OBJECT_NAME_INVALID},
      {ECHO_DRIVER_PATH, u"Echo\\Nested", STATUS_OBJECT_NAME_INVALID},
  };
  for (const Row& row : rows) {
    // A null image is printed as an empty string, because streaming a null character pointer is
    // undefined.
    EXPECT_EQ(NtLoadDriverImage(row.Image, row.Service, u"", &driver), row.Expected) << (row.Image ? row.Image : "");
    // Each failure must leave the output null, so a caller cannot pick up a driver that was never
    // loaded.
    EXPECT_EQ(driver, nullptr);
  }
  EXPECT_EQ(NtFindDriver(u"EchoMissing"), nullptr);
  EXPECT_EQ(NtFindDriver(u"EchoNoEntry"), nullptr);
}

TEST_F(Loader, SecondLoadOfAServiceIsRefusedAndTheFirstKeepsWorking) {
  PDRIVER_OBJECT first, second = nullptr;
  ASSERT_EQ(NtLoadDriverImage(ECHO_DRIVER_PATH, u"EchoTwice", u"", &first), STATUS_SUCCESS);
  // The name differs only in case, which still counts as the same service.
  EXPECT_EQ(NtLoadDriverImage(ECHO_DRIVER_PATH, u"ECHOTWICE", u"", &second), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(NtFindDriver(u"EchoTwice"), first);
  PFILE_OBJECT file;
  // The refused load must not have taken the first driver's device or link with it.
  ASSERT_EQ(NtOpenDevice(u"\\??\\EchoTwice", &file), STATUS_SUCCESS);
  NtCloseFile(file);
}

TEST_F(Loader, FailingDriverEntryLeavesNothingBehind) {
  // The suffix on the registry path makes this load fail; the same image loads further down with
  // the plain path.
  std::u16string failing = RegistryPathOf(u"EchoFails") + ECHO_FAIL_SUFFIX;
  PDRIVER_OBJECT driver = nullptr;
  EXPECT_EQ(NtLoadDriverImage(ECHO_DRIVER_PATH, u"EchoFails", failing.c_str(), &driver), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(driver, nullptr);
  EXPECT_EQ(NtFindDriver(u"EchoFails"), nullptr);
  PFILE_OBJECT file;
  EXPECT_EQ(NtOpenDevice(u"\\Device\\EchoFails", &file), STATUS_OBJECT_NAME_NOT_FOUND);
  // Its shutdown registration went with its device: shutdown reaches nothing of it.
  NtShutdownSystem();

  // Loading under the same service name works only if the failed attempt gave up its driver and
  // device names.
  ASSERT_EQ(NtLoadDriverImage(ECHO_DRIVER_PATH, u"EchoFails", RegistryPathOf(u"EchoFails").c_str(), &driver),
            STATUS_SUCCESS);
  EXPECT_EQ(NtOpenDevice(u"\\??\\EchoFails", &file), STATUS_SUCCESS);
  NtCloseFile(file);
}

TEST_F(Loader, UnloadCallsTheUnloadRoutineAndForgetsTheDriver) {
  PDRIVER_OBJECT driver;
  ASSERT_EQ(NtLoadDriverImage(ECHO_DRIVER_PATH, u"EchoUnload", u"", &driver), STATUS_SUCCESS);
  EXPECT_EQ(NtUnloadDriverImage(u"EchoUnload"), STATUS_SUCCESS);
  EXPECT_EQ(NtFindDriver(u"EchoUnload"), nullptr);
  PFILE_OBJECT file;
  EXPECT_EQ(NtOpenDevice(u"\\??\\EchoUnload", &file), STATUS_OBJECT_NAME_NOT_FOUND);
  // The first unload removed the name, so a repeat finds nothing and returns an error.
  EXPECT_EQ(NtUnloadDriverImage(u"EchoUnload"), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The host runs a driver from a copy of its own: the installed file may be rewritten or cut
// short while the driver runs (a mapped file that shrinks takes its code pages with it).
TEST_F(Loader, DriverKeepsRunningWhenItsFileIsTruncatedOrRewritten) {
  testtools::TempFolder folder;
  const std::string image = folder.Path + "/IoEchoTest.sys";
  std::filesystem::copy_file(ECHO_DRIVER_PATH, image);
  PDRIVER_OBJECT driver;
  ASSERT_EQ(NtLoadDriverImage(image.c_str(), u"EchoCopy", u"", &driver), STATUS_SUCCESS);
  // Both changes come after the load and before the first open, so the open, control and unload
  // below run with the installed file already ruined.
  std::filesystem::resize_file(image, 0);
  std::ofstream(image, std::ios::binary | std::ios::trunc) << "not a driver";

  PFILE_OBJECT file;
  ASSERT_EQ(NtOpenDevice(u"\\??\\EchoCopy", &file), STATUS_SUCCESS);
  char in[6] = "hello", out[8] = "-------";
  ULONG returned = 0;
  EXPECT_EQ(NtDeviceIoControl(file, IOCTL_ECHO_BUFFERED, in, 5, out, 7, &returned), STATUS_SUCCESS);
  EXPECT_EQ(std::string(out), "hello--");
  EXPECT_EQ(NtCloseFile(file), STATUS_SUCCESS);
  EXPECT_EQ(NtUnloadDriverImage(u"EchoCopy"), STATUS_SUCCESS);
}

// A host that was killed leaves its copies behind; the next one removes those of processes
// gone, and leaves a running process's copies and folders that are not copies alone.
TEST(DriverCopies, ThoseOfProcessesGoneAreRemovedAndNoOthers) {
  testtools::TempFolder folder;
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Reaping the child matters: until then it remains as a zombie and its process number still
  // counts as in use.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string abandoned = folder.Path + "/.drivers-" + std::to_string(gone) + "-a1b2c3";
  // The parent outlives this test, so its number stands for a running process other than the test
  // itself.
  const std::string running = folder.Path + "/.drivers-" + std::to_string(getppid()) + "-d4e5f6";
  // Has the prefix but no process number after it, so it must not be taken for a copy.
  const std::string other = folder.Path + "/.drivers-notacopy";
  for (const std::string& path : {abandoned, running, other}) {
    // The nested folder and file mean that removal has to go through the whole tree.
    std::filesystem::create_directories(path + "/0");
    std::ofstream(path + "/0/Driver.sys") << "image";
  }
  // Carries the dead process's number but points at the running copy. The cleanup must leave the
  // link, and must not follow it and empty its target.
  std::filesystem::create_directory_symlink(running, folder.Path + "/.drivers-" + std::to_string(gone) + "-link");

  nt::RemoveAbandonedDriverCopies(folder.Path);

  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(running + "/0/Driver.sys"));
  EXPECT_TRUE(std::filesystem::exists(other + "/0/Driver.sys"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path + "/.drivers-" + std::to_string(gone) + "-link"));
}

}  // namespace
