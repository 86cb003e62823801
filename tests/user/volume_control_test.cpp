// A program's file-system controls on a volume of the file-system core: DeviceIoControl with a
// code of the file-system device type on a volume handle reaches the file system, which locks,
// unlocks and dismounts the volume.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "memory_volume/memory_volume_control.h"

namespace {

// The codes as a program's headers define them.
constexpr DWORD kLockVolume = 0x90018;
constexpr DWORD kUnlockVolume = 0x9001C;
constexpr DWORD kDismountVolume = 0x90020;
constexpr DWORD kIsVolumeMounted = 0x90028;
constexpr DWORD kInvalidateVolumes = 0x90054;

const std::string kRoot = std::string(1, memvol::kDriveLetter) + ":";

bool Control(HANDLE Volume, DWORD Code) {
  DWORD returned = 0;
  return DeviceIoControl(Volume, Code, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
}

HANDLE OpenFile(const std::string& Name, DWORD Disposition) {
  return CreateFileA((kRoot + "\\" + Name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                     Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(ProgramVolumeControl, LockUnlockAndDismountReachTheFileSystem) {
  HANDLE volume = CreateFileA(("\\\\.\\" + kRoot).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, volume) << GetLastError();
  EXPECT_TRUE(Control(volume, kIsVolumeMounted)) << GetLastError();

  HANDLE file = OpenFile("locking.txt", CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  EXPECT_FALSE(Control(volume, kLockVolume)) << "a file of the volume is open";
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseHandle(file);

  EXPECT_TRUE(Control(volume, kLockVolume)) << GetLastError();
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenFile("locking.txt", OPEN_EXISTING)) << "the volume is locked";
  EXPECT_TRUE(Control(volume, kUnlockVolume)) << GetLastError();
  EXPECT_FALSE(Control(volume, kUnlockVolume)) << "no lock is left to lift";

  EXPECT_TRUE(Control(volume, kDismountVolume)) << GetLastError();
  EXPECT_FALSE(Control(volume, kDismountVolume)) << "the handle's volume is gone";
  CloseHandle(volume);
  // The next open mounts the medium afresh, and the file is still there.
  file = OpenFile("locking.txt", OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Invalidating asks for the file system's own device: sent on a volume, as programs also send
// it, with no input or naming one of the program's handles, it is refused there and the volume
// serves on. A handle the program does not hold is refused before it leaves the program.
TEST(ProgramVolumeControl, InvalidatingOnAVolumeIsRefusedAndLeavesItServing) {
  HANDLE volume = CreateFileA(("\\\\.\\" + kRoot).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, volume) << GetLastError();
  HANDLE unopened = reinterpret_cast<HANDLE>(0x7FFF0);
  struct Row { const char* What; HANDLE* Input; DWORD Error; };
  const Row rows[] = {
      {"no input", nullptr, ERROR_INVALID_FUNCTION},
      {"naming the volume's own handle", &volume, ERROR_INVALID_FUNCTION},
      {"naming a handle the program does not hold", &unopened, ERROR_INVALID_HANDLE},
  };
  for (const Row& row : rows) {
    DWORD returned = 0;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeviceIoControl(volume, kInvalidateVolumes, row.Input, row.Input ? sizeof(HANDLE) : 0, nullptr, 0,
                                 &returned, nullptr))
        << row.What;
    EXPECT_EQ(row.Error, GetLastError()) << row.What;
  }
  EXPECT_TRUE(Control(volume, kIsVolumeMounted)) << GetLastError();
  CloseHandle(volume);
}

}  // namespace
