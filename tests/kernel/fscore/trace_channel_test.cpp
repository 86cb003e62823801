// The core's trace lines reach the diagnostics channel when it runs, and go nowhere when it
// does not.
#include <gtest/gtest.h>
#include <diag/wire/diag_ioctl.h>
#include <trace_bridge.h>
#include <nt/loader.h>
#include <ntddk.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "control/drive.h"

namespace {

std::string BinaryFolder() {
  char path[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string s(path, n > 0 ? static_cast<size_t>(n) : 0);
  return s.substr(0, s.rfind('/'));
}

NTSTATUS Load(const char* File, PCWSTR Service) {
  PDRIVER_OBJECT driver;
  return NtLoadDriverImage((BinaryFolder() + "/" + File).c_str(), Service, nullptr, &driver);
}

ULONG Control(PFILE_OBJECT F, ULONG Code, const void* In, void* Out, ULONG Size = 16) {
  UCHAR block[300] = {};
  std::memcpy(block, In, 16);
  ULONG returned = 0;
  EXPECT_EQ(STATUS_SUCCESS, NtDeviceIoControl(F, Code, block, Size, block, Size, &returned));
  std::memcpy(Out, block, returned < Size ? returned : Size);
  return returned;
}

// The channel's driver has no unload routine and the core binds to it once, so neither can be
// reset: a driver an earlier test (or pass) loaded is used as it is, and the core's silence
// without a channel is checked only while there is none.
NTSTATUS LoadOnce(const char* File, PCWSTR Service) {
  return NtFindDriver(Service) ? STATUS_SUCCESS : Load(File, Service);
}

TEST(TraceChannel, CoreLinesAreReadBackThroughTheDevice) {
  ASSERT_EQ(STATUS_SUCCESS, LoadOnce("ZEVRTL_M.sys", u"ZEVRTL_M"));
  if (!NtFindDriver(u"ZEVDiagM")) {
    SystemLockScope lock;
    EXPECT_EQ(0u, TraceCreateWindow("Core")) << "no channel yet: the core stays silent";
  }
  ASSERT_EQ(STATUS_SUCCESS, LoadOnce("ZEVDiagM.sys", u"ZEVDiagM"));
  {
    SystemLockScope lock;
    ULONG window = TraceCreateWindow("Core");
    ASSERT_NE(0u, window);
    TraceWriteText(window, "mount walk\n");
  }
  PFILE_OBJECT device = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\BQDIAGV", &device));
  ULONG id = 0;
  for (ULONG index = 0; index < 64 && !id; ++index) {
    DiagWindowNameRequest q = {index, 12, {}};
    UCHAR reply[16] = {};
    Control(device, DIAG_IOCTL_WINDOW_NAME, &q, reply);
    auto* r = reinterpret_cast<DiagWindowNameReply*>(reply);
    if (r->Id == 0) break;
    if (std::string(r->Name) == "Core") id = r->Id;
  }
  ASSERT_NE(0u, id) << "the core's window is listed";
  ULONG words[4] = {id, 0, 0, 0};
  ULONG reader[4] = {};
  Control(device, DIAG_IOCTL_OPEN_READER, words, reader);
  ASSERT_NE(0u, reader[0]);
  ULONG stateIn[4] = {reader[0], 0, 0, 0};
  DiagReaderState state = {};
  Control(device, DIAG_IOCTL_READER_STATE, stateIn, &state);
  ASSERT_LT(state.FirstLine, state.NextLine);
  DiagReadLineRequest read = {reader[0], state.NextLine - 1, 0, DIAG_MAX_LINE};
  char line[256] = {};
  ULONG got = Control(device, DIAG_IOCTL_READ_LINE, &read, line, 256);
  EXPECT_EQ("mount walk", std::string(line, got));
  EXPECT_EQ(STATUS_SUCCESS, NtCloseFile(device));
}

}  // namespace
