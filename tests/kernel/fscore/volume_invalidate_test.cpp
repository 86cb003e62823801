// Invalidating the volumes of a device through the file-system device: the volume's handles
// fail, the next open mounts the medium anew, and only the system may ask, with a file handle.
#include <nt/se.h>

#include "control_device_fixture.h"
#include "volume_fixture.h"

namespace {

constexpr ULONG INVALIDATE = 0x90054;
constexpr PCWSTR FILE_SYSTEM_DEVICE = u"\\MekCd";

struct Invalidate : VolumeTest {
  PFILE_OBJECT fileSystem = nullptr;

  void SetUp() override {
    VolumeTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(STATUS_SUCCESS, OpenFileSystem(nullptr, &fileSystem));
  }
  void TearDown() override {
    if (fileSystem) Close(fileSystem);
    VolumeTest::TearDown();
  }

  // Caller null: kernel code.
  static NTSTATUS OpenFileSystem(const IO_CALLER* Caller, PFILE_OBJECT* File) {
    return Unlocked([&] {
      return Caller ? NtCreateFileObjectAs(Caller, FILE_SYSTEM_DEVICE, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                                           0, File, nullptr)
                    : NtCreateFileObject(FILE_SYSTEM_DEVICE, FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, File,
                                         nullptr);
    });
  }
  static HANDLE HandleOf(PVOID Object, POBJECT_TYPE Type) {
    HANDLE h = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, ObOpenObjectByPointer(Object, 0, nullptr, 0, Type, KernelMode, &h));
    return h;
  }
  // The request as a program sends it: the handle as 32 bits.
  static NTSTATUS Send(PFILE_OBJECT To, HANDLE Handle, ULONG Length = sizeof(ULONG)) {
    ULONG value = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Handle));
    return Unlocked([&] {
      return NtFsControlAbandonable(To, INVALIDATE, &value, Length, nullptr, 0, nullptr, nullptr, nullptr);
    });
  }
};

TEST_F(Invalidate, TheVolumeFailsItsHandlesAndTheNextOpenMountsAnew) {
  PutFile(u"\\kept", "still on the medium");
  PFILE_OBJECT file, volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &file));
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume, FILE_GENERIC_READ));
  PVPB before = file->Vpb;
  HANDLE h = HandleOf(volume, *IoFileObjectType);

  ASSERT_EQ(STATUS_SUCCESS, Send(fileSystem, h));
  std::string back;
  EXPECT_FALSE(NT_SUCCESS(Read(file, 0, 5, &back))) << "an open handle of the volume serves nothing";
  EXPECT_NE(before, TestCdRom::Device->Vpb) << "the device has a VPB of its own for the next mount";

  PFILE_OBJECT again;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &again));
  EXPECT_NE(before, again->Vpb) << "a new volume";
  EXPECT_EQ(STATUS_SUCCESS, Read(again, 0, 5, &back));
  EXPECT_EQ("still", back);
  EXPECT_EQ(STATUS_SUCCESS, Unlocked([&] { return ZwClose(h); }));
  EXPECT_EQ(STATUS_SUCCESS, Close(volume));
  EXPECT_EQ(STATUS_SUCCESS, Close(file));
  EXPECT_EQ(STATUS_SUCCESS, Close(again));
}

TEST_F(Invalidate, ASystemProgramMayAskAndAnAdministratorMayNot) {
  PFILE_OBJECT volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume, FILE_GENERIC_READ));
  PVPB before = volume->Vpb;
  HANDLE h = HandleOf(volume, *IoFileObjectType);
  IO_CALLER admin = ProgramCaller(true, "Administrator");
  IO_CALLER system = ProgramCaller(false, "SYSTEM");
  system.System = TRUE;

  PFILE_OBJECT asAdmin, asSystem;
  ASSERT_EQ(STATUS_SUCCESS, OpenFileSystem(&admin, &asAdmin));
  EXPECT_EQ(STATUS_PRIVILEGE_NOT_HELD, Send(asAdmin, h));
  EXPECT_EQ(before, TestCdRom::Device->Vpb) << "the refused request changed nothing";
  Close(asAdmin);

  ASSERT_EQ(STATUS_SUCCESS, OpenFileSystem(&system, &asSystem));
  EXPECT_EQ(STATUS_SUCCESS, Send(asSystem, h));
  EXPECT_NE(before, TestCdRom::Device->Vpb);
  Close(asSystem);
  EXPECT_EQ(STATUS_SUCCESS, Unlocked([&] { return ZwClose(h); }));
  Close(volume);
}

// Refused requests, and one that names a device without volumes, leave the volume serving.
TEST_F(Invalidate, AWrongRequestIsRefusedAndTheVolumeServesOn) {
  PutFile(u"\\kept", "still on the medium");
  PFILE_OBJECT file;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"\\kept", FILE_OPEN, &file));
  PVPB before = file->Vpb;
  HANDLE fileHandle = HandleOf(file, *IoFileObjectType);
  HANDLE deviceHandle = HandleOf(TestCdRom::Device, nullptr);
  HANDLE otherDevice = HandleOf(fileSystem, *IoFileObjectType);  // a file of a device without volumes
  HANDLE closed = HandleOf(TestCdRom::Device, nullptr);  // closing a file's handle would clean it up
  ASSERT_EQ(STATUS_SUCCESS, ZwClose(closed));

  struct Case {
    const char* What;
    PFILE_OBJECT To;
    HANDLE Handle;
    ULONG Length;
    NTSTATUS Expected;
  } cases[] = {
      {"sent to the volume", file, fileHandle, sizeof(ULONG), STATUS_INVALID_DEVICE_REQUEST},
      {"an input of 2 bytes", fileSystem, fileHandle, 2, STATUS_INVALID_PARAMETER},
      {"no input", fileSystem, fileHandle, 0, STATUS_INVALID_PARAMETER},
      {"a closed handle", fileSystem, closed, sizeof(ULONG), STATUS_INVALID_HANDLE},
      {"a handle never given", fileSystem, reinterpret_cast<HANDLE>(0x7FFFFFFCu), sizeof(ULONG),
       STATUS_INVALID_HANDLE},
      {"a handle of a device", fileSystem, deviceHandle, sizeof(ULONG), STATUS_OBJECT_TYPE_MISMATCH},
      {"a file of another device", fileSystem, otherDevice, sizeof(ULONG), STATUS_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Expected, Send(c.To, c.Handle, c.Length)) << c.What;

  EXPECT_EQ(before, TestCdRom::Device->Vpb);
  std::string back;
  EXPECT_EQ(STATUS_SUCCESS, Read(file, 0, 5, &back)) << "the volume serves on";
  EXPECT_EQ("still", back);
  ZwClose(deviceHandle);
  Unlocked([&] { return ZwClose(otherDevice); });
  Unlocked([&] { return ZwClose(fileHandle); });
  Close(file);
}

}  // namespace
