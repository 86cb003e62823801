// Helpers of the engine's tests: the driver started for each test on the virtual clock, a
// handle of the control device, and an Ex client with its session.
#pragma once
#include <gtest/gtest.h>
#include <ntddk.h>
#include <nt/clock.h>
#include <nt/loader.h>

#include <cdbport/driver_entry.h>
#include <cdbport/wire/control.h>
#include "requests/engine.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Addresses travel in the control requests' buffers as pointer-sized values.
constexpr ULONG kAddressBytes = sizeof(ULONG_PTR);

inline void StopEngine() {
  if (NtFindDriver(u"cdbport")) {
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(u"cdbport"));
  }
}

// Starts the engine's driver afresh on the virtual clock, unloading one a test left behind, so
// that its start-up state (clients, allocations, legacy client, command runner, drive table and
// the numbering of unaddressed drives) is the test's own.
inline void StartEngine() {
  NtClockUseVirtual(TRUE);
  StopEngine();
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Driver\\cdbport");
  EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, CdbDriverEntry));
}

// A test with the engine started for it alone; its handles and clients must be gone by tear-down.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }
  void TearDown() override {
    EXPECT_EQ(0u, CdbClientCount()) << "a client outlived its test";
    StopEngine();
  }
};

// One handle of the control device.
class CdbHandle {
 public:
  CdbHandle() { EXPECT_EQ(STATUS_SUCCESS, NtOpenDevice(CDB_CONTROL_DEVICE_NAME, &File)); }
  ~CdbHandle() { Close(); }
  CdbHandle(const CdbHandle&) = delete;
  CdbHandle& operator=(const CdbHandle&) = delete;
  void Close() {
    if (File) NtCloseFile(File);
    File = nullptr;
  }

  // Sends Code with Buf as input and output buffer.
  NTSTATUS Send(ULONG Code, std::vector<UCHAR>& Buf, ULONG In, ULONG Out, ULONG* Info = nullptr) {
    if (Buf.size() < std::max(In, Out)) Buf.resize(std::max(In, Out));
    ULONG returned = 0;
    NTSTATUS s = NtDeviceIoControl(File, Code, Buf.empty() ? nullptr : Buf.data(), In,
                                   Buf.empty() ? nullptr : Buf.data(), Out, &returned);
    if (Info) *Info = returned;
    return s;
  }
  // A request whose argument and reply sit in the first bytes: a word, or an address. Only the
  // Out bytes of the reply are read.
  ULONG_PTR Value(ULONG Code, ULONG_PTR Arg = 0, ULONG In = kAddressBytes, ULONG Out = kAddressBytes) {
    std::vector<UCHAR> b(2 * sizeof(ULONG_PTR));
    std::memcpy(b.data(), &Arg, sizeof(Arg));
    EXPECT_EQ(STATUS_SUCCESS, Send(Code, b, In, Out));
    ULONG_PTR v = 0;
    std::memcpy(&v, b.data(), std::min<size_t>(Out, sizeof(v)));
    return v;
  }

  PFILE_OBJECT File = nullptr;
};

inline DRIVER_CONFIG ClientConfig(UCHAR DeviceClass = DEVCLASS_WORM) {
  DRIVER_CONFIG c{};
  c.ApiVersion = 16;
  c.OldestApiVersion = 2;
  c.MaxBuf = 0x8000;
  c.InterfaceKind = 11;
  c.DeviceClass = DeviceClass;
  return c;
}

// An Ex client: a session from AllocSession, installed with InstallEx.
class ExClient {
 public:
  explicit ExClient(DRIVER_CONFIG Config = ClientConfig()) {
    Block.Config = Config;
    Block.Context = (PVOID)Call(IOCTL_CDB_ALLOCSESSION, kAddressBytes);
    EXPECT_NE(nullptr, PVOID{Block.Context});  // a copy: the block is packed
    InstallResult = (QRESULT)Call(IOCTL_CDB_INSTALLEX, 2);
  }
  ~ExClient() { Uninstall(); }
  void Uninstall() {
    if (Block.Context) Call(IOCTL_CDB_UNINSTALLEX, 0);
  }
  CdbClient* Engine() {
    CdbClient* c = CdbFindClient(Block.Context);
    CdbReleaseClient(c);
    return c;
  }

  // Sends an Ex request with the block; returns the reply value (word or address).
  ULONG_PTR Call(ULONG Code, ULONG Out, NTSTATUS* Status = nullptr) {
    std::vector<UCHAR> b(sizeof(CLIENT_BLOCK));
    std::memcpy(b.data(), &Block, sizeof(Block));
    NTSTATUS s = H.Send(Code, b, sizeof(CLIENT_BLOCK), Out);
    if (Status) *Status = s;
    else EXPECT_EQ(STATUS_SUCCESS, s) << std::hex << Code;
    ULONG_PTR v = 0;
    std::memcpy(&v, b.data(), std::min<size_t>(Out, sizeof(v)));
    if (Code == IOCTL_CDB_UNINSTALLEX) Block.Context = nullptr;
    return v;
  }
  NTSTATUS Queue(IOREQ* Req) {
    Block.Ioreq = Req;
    NTSTATUS s;
    Call(IOCTL_CDB_REQIOEX, 0, &s);
    return s;
  }
  IOREQ* Dequeue(USHORT Flag) {
    Block.DequeueFlag = Flag;
    return (IOREQ*)Call(IOCTL_CDB_DEQUEUEIOEX, kAddressBytes);
  }
  void Wait(IOREQ* Req) {
    Block.Ioreq = Req;
    Call(IOCTL_CDB_WAITIOEX, 0);
  }
  void Abort(USHORT Type) {
    Block.AbortType = Type;
    Call(IOCTL_CDB_ABORTIOEX, 0);
  }
  QRESULT SetMode(UCHAR Mode) {
    Block.Mode = Mode;
    return (QRESULT)Call(IOCTL_CDB_SETMODEEX, 4);
  }
  ULONG Pending() { return (ULONG)Call(IOCTL_CDB_PENDINGIOEX, 4) & 0xFFFF; }
  IOREQ* Current() { return (IOREQ*)Call(IOCTL_CDB_CURRENTIOEX, kAddressBytes); }

  CdbHandle H;
  CLIENT_BLOCK Block{};
  QRESULT InstallResult;
};

inline IOREQ Request(UCHAR Command, USHORT Options = 0) {
  IOREQ r{};
  r.Command = Command;
  r.Options = Options;
  return r;
}
