// Helpers of the engine's tests: the driver created once per process on the virtual clock, a
// handle of the control device, and an Ex client with its session.
#pragma once
#include <gtest/gtest.h>
#include <ntddk.h>
#include <nt/clock.h>
#include <nt/loader.h>

#include <cdbport/control.h>
#include <cdbport/engine.h>

#include <cstring>
#include <vector>

inline void StartEngine() {
  static bool started = [] {
    NtClockUseVirtual(TRUE);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\cdbport");
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, CdbDriverEntry));
    return true;
  }();
  (void)started;
}

// One handle of the control device.
class CdbHandle {
 public:
  CdbHandle() {
    StartEngine();
    EXPECT_EQ(STATUS_SUCCESS, NtOpenDevice(CDB_CONTROL_DEVICE_NAME, &File));
  }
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
  // A request whose reply is a word or pointer in the first bytes.
  ULONG Value(ULONG Code, ULONG Arg = 0, ULONG In = 4, ULONG Out = 4) {
    std::vector<UCHAR> b(8);
    std::memcpy(b.data(), &Arg, 4);
    EXPECT_EQ(STATUS_SUCCESS, Send(Code, b, In, Out));
    ULONG v;
    std::memcpy(&v, b.data(), 4);
    return Out >= 4 ? v : (v & 0xFFFF);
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
    Block.Context = Call(IOCTL_CDB_ALLOCSESSION, 4);
    EXPECT_NE(0u, ULONG{Block.Context});  // a copy: the block is packed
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

  // Sends an Ex request with the block; returns the reply value (word or pointer).
  ULONG Call(ULONG Code, ULONG Out, NTSTATUS* Status = nullptr) {
    std::vector<UCHAR> b(sizeof(CLIENT_BLOCK));
    std::memcpy(b.data(), &Block, sizeof(Block));
    NTSTATUS s = H.Send(Code, b, sizeof(CLIENT_BLOCK), Out);
    if (Status) *Status = s;
    else EXPECT_EQ(STATUS_SUCCESS, s) << std::hex << Code;
    ULONG v = 0;
    std::memcpy(&v, b.data(), Out >= 4 ? 4 : Out);
    if (Code == IOCTL_CDB_UNINSTALLEX) Block.Context = 0;
    return v;
  }
  NTSTATUS Queue(IOREQ* Req) {
    Block.Ioreq = CdbAddr(Req);
    NTSTATUS s;
    Call(IOCTL_CDB_REQIOEX, 0, &s);
    return s;
  }
  IOREQ* Dequeue(USHORT Flag) {
    Block.DequeueFlag = Flag;
    return (IOREQ*)CdbPtr(Call(IOCTL_CDB_DEQUEUEIOEX, 4));
  }
  void Wait(IOREQ* Req) {
    Block.Ioreq = CdbAddr(Req);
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
  ULONG Pending() { return Call(IOCTL_CDB_PENDINGIOEX, 4) & 0xFFFF; }
  IOREQ* Current() { return (IOREQ*)CdbPtr(Call(IOCTL_CDB_CURRENTIOEX, 4)); }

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
