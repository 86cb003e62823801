// Prints the lines the trace windows of the running machine hold, oldest first, each behind the
// name of its window. Reads the diagnostics device like any program of the machine: the host
// serves it (and is started when none runs), and only administrators may read. The device
// manager's API trace is read apart, from its own device.
//
//   trace_reader [--window NAME]
//   trace_reader --api [on|off|follow]
#include <windows.h>
#include <diag/wire/diag_ioctl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api_trace_reader.h"

namespace {

constexpr DWORD kNameRoom = DIAG_MAX_NAME + 1;
constexpr DWORD kMaxWindows = 64;

// One request whose block is Size bytes long both ways; false when the device refused it.
bool Ask(HANDLE Device, DWORD Code, std::vector<uint8_t>* Block, DWORD* Returned = nullptr) {
  DWORD got = 0;
  BOOL ok = DeviceIoControl(Device, Code, Block->data(), static_cast<DWORD>(Block->size()), Block->data(),
                            static_cast<DWORD>(Block->size()), &got, nullptr);
  if (Returned) *Returned = got;
  return ok != FALSE;
}

std::vector<uint8_t> Words(std::initializer_list<ULONG> Values, size_t Size = DIAG_MIN_BLOCK) {
  std::vector<uint8_t> b(Size, 0);
  size_t at = 0;
  for (ULONG v : Values) {
    std::memcpy(b.data() + at, &v, 4);
    at += 4;
  }
  return b;
}

ULONG Word(const std::vector<uint8_t>& Block, size_t Index) {
  ULONG v;
  std::memcpy(&v, Block.data() + Index * 4, 4);
  return v;
}

void PrintLine(const std::string& Window, std::string Text) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
  for (char& c : Text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  std::printf("[%s] %s\n", Window.c_str(), Text.c_str());
}

// Prints what one window holds: its whole lines and the line still being written.
void DumpWindow(HANDLE Device, ULONG Id, const std::string& Name) {
  std::vector<uint8_t> b = Words({Id});
  if (!Ask(Device, DIAG_IOCTL_OPEN_READER, &b) || Word(b, 0) == 0) return;
  const ULONG reader = Word(b, 0);
  b = Words({reader});
  if (Ask(Device, DIAG_IOCTL_READER_STATE, &b)) {
    const ULONG first = Word(b, 0), next = Word(b, 1), open = Word(b, 2);
    for (ULONG line = first; line != next + (open ? 1 : 0); ++line) {
      std::vector<uint8_t> q = Words({reader, line, 0, DIAG_MAX_LINE + 1}, DIAG_MAX_LINE + 1);
      DWORD got = 0;
      if (Ask(Device, DIAG_IOCTL_READ_LINE, &q, &got) && got)
        PrintLine(Name, std::string(reinterpret_cast<const char*>(q.data()), got));
    }
  }
  b = Words({reader});
  Ask(Device, DIAG_IOCTL_CLOSE_READER, &b);
}

int Usage() {
  std::fprintf(stderr, "usage: trace_reader [--window NAME]\n       trace_reader --api [on|off|follow]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = nullptr;
  if (argc == 3 && !std::strcmp(argv[1], "--window")) only = argv[2];
  else if (argc >= 2 && !std::strcmp(argv[1], "--api")) {
    if (argc == 2) return ApiTraceCommand(nullptr);
    if (argc == 3 && (!std::strcmp(argv[2], "on") || !std::strcmp(argv[2], "off") || !std::strcmp(argv[2], "follow")))
      return ApiTraceCommand(argv[2]);
    return Usage();
  } else if (argc != 1) return Usage();

  HANDLE device = CreateFileA("\\\\.\\BQDIAGV", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED)
      std::fprintf(stderr, "trace_reader: access denied: only administrators may read the traces\n");
    else
      std::fprintf(stderr, "trace_reader: cannot open the diagnostics device (error %u)\n", unsigned(e));
    return 1;
  }
  std::vector<uint8_t> b = Words({});
  if (!Ask(device, DIAG_IOCTL_VERSION, &b) || Word(b, 0) < 50) {
    std::fprintf(stderr, "trace_reader: the diagnostics device answers an unknown version\n");
    CloseHandle(device);
    return 1;
  }
  bool found = false;
  for (ULONG index = 0; index < kMaxWindows; ++index) {
    std::vector<uint8_t> q = Words({index, kNameRoom}, kNameRoom + 4);
    if (!Ask(device, DIAG_IOCTL_WINDOW_NAME, &q) || Word(q, 0) == 0) break;
    const std::string name(reinterpret_cast<const char*>(q.data() + 4), strnlen(reinterpret_cast<const char*>(q.data() + 4), kNameRoom));
    if (only && name != only) continue;
    found = true;
    DumpWindow(device, Word(q, 0), name);
  }
  CloseHandle(device);
  if (only && !found) {
    std::fprintf(stderr, "trace_reader: no trace window \"%s\"\n", only);
    return 1;
  }
  return 0;
}
