// The control device as programs reach it: the core started with its driver object, drive E:
// with the fake optical layer, and clients that open "\\.\ZEVIFS" as a program or the kernel
// would and send packets with the system lock released.
#pragma once
#include <command_packet_build.h>
#include <fscore/wire/command_packet.h>
#include <nt/loader.h>
#include <unistd.h>

#include <cstring>

#include "fake_optical_layer.h"
#include "core_driver.h"

// Runs Body with the system lock given up, as a program's request arrives.
template <typename F>
auto WithoutLock(F Body) {
  SystemContext* token = ThreadBeginPreemptive();
  auto result = Body();
  ThreadEndPreemptive(token);
  return result;
}

// One open of the control device; a program's (with its identity) or the kernel's.
struct ControlClient {
  PFILE_OBJECT File = nullptr;
  NTSTATUS OpenStatus;
  ControlClient(const IO_CALLER* Caller, ACCESS_MASK Access = FILE_GENERIC_READ | FILE_GENERIC_WRITE) {
    OpenStatus = WithoutLock([&] {
      return Caller ? NtCreateFileObjectAs(Caller, CONTROL_DEVICE_NAME, Access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           FILE_OPEN, 0, &File, nullptr)
                    : NtCreateFileObject(CONTROL_DEVICE_NAME, Access, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0,
                                         &File, nullptr);
    });
  }
  ~ControlClient() { Close(); }
  void Close() {
    if (File) WithoutLock([&] { return NtCloseFile(File); });
    File = nullptr;
  }
  // Sends the packet in place; the status, and the bytes reported in *Returned.
  NTSTATUS Send(CommandPacket* P, ULONG* Returned = nullptr, ULONG In = COMMAND_PACKET_SIZE,
                ULONG Out = COMMAND_PACKET_SIZE, ULONG Code = IOCTL_ZEVIFS_COMMAND) {
    ULONG n = 0;
    NTSTATUS s = WithoutLock([&] { return NtDeviceIoControl(File, Code, P, In, P, Out, &n); });
    if (Returned) *Returned = n;
    return s;
  }
  // Sends and expects the request itself to succeed; the result byte.
  UCHAR Run(CommandPacket* P) {
    ULONG n = 0;
    EXPECT_EQ(STATUS_SUCCESS, Send(P, &n)) << "command " << P->Command;
    EXPECT_EQ(COMMAND_PACKET_SIZE, n) << "command " << P->Command;
    return P->Result;
  }
};

inline IO_CALLER ProgramCaller(bool Administrator, const char* Name) {
  IO_CALLER c{};
  c.ProcessId = static_cast<ULONG>(getpid());  // the host reads a program's memory by its process
  c.SessionId = 1;
  c.Administrator = Administrator;
  std::strncpy(c.UserName, Name, sizeof(c.UserName) - 1);
  return c;
}

// The core with its driver object and drive E: on the fake layer.
struct ControlDeviceTest : FakeDriveTest {
  PDRIVER_OBJECT core = nullptr;
  IO_CALLER admin = ProgramCaller(true, "Administrator");
  IO_CALLER user = ProgramCaller(false, "someone");

  void SetUp() override {
    ASSERT_EQ(STATUS_SUCCESS, StartCoreDriver(&core));
    T = AttachDrive('E', 0);
    ASSERT_NE(nullptr, T);
    D = DriveFromTable(T);
    fake.Install(T);
  }
  void TearDown() override {
    if (T) ReleaseDrive(T);
    T = nullptr;
    CoreTeardown();
    IoDeleteDriver(core);
  }
};
