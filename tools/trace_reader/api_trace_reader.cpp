// The API trace's ring is the device manager's, not a diagnostics window: a program switches it
// and copies it out through the manager's own device, and takes its lines as it reads them.
#include "api_trace_reader.h"

#include <windows.h>
#include <edmcore/wire/trace_ring.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr DWORD kFollowPollMs = 5;

// Prints the entries not taken yet, oldest first: the one after the last written comes first.
void PrintRing(const EdmTraceBuffer& Ring) {
  const ULONG last = Ring.Last % EDM_TRACE_ENTRY_COUNT;
  for (ULONG i = 1; i <= EDM_TRACE_ENTRY_COUNT; ++i) {
    const EdmTraceEntry& e = Ring.Entries[(last + i) % EDM_TRACE_ENTRY_COUNT];
    if (e.State == EDM_ENTRY_FREE) continue;
    std::string text(e.Text, strnlen(e.Text, sizeof(e.Text)));
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    // Lines written over ones no reader took: some before them were lost.
    std::printf("[API]%s %s\n", e.State == EDM_ENTRY_OVERWRITTEN ? "+" : "", text.c_str());
  }
}

}  // namespace

int ApiTraceCommand(const char* Action) {
  HANDLE device = CreateFileA("\\\\.\\edmcore", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "trace_reader: cannot open the device manager (error %u)\n", unsigned(GetLastError()));
    return 1;
  }
  const bool follow = Action && !std::strcmp(Action, "follow");
  const bool read = !Action || follow;
  DWORD code = IOCTL_EDM_TRACE_READ;
  if (!read) code = !std::strcmp(Action, "on") ? IOCTL_EDM_TRACE_ON : IOCTL_EDM_TRACE_OFF;
  auto ring = std::make_unique<EdmTraceBuffer>();
  const DWORD room = read ? sizeof(*ring) : 0;
  for (bool first = true;; first = false) {
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(device, code, nullptr, 0, ring.get(), room, &got, nullptr);
    const DWORD error = ok ? 0 : GetLastError();
    if (!ok) {
      CloseHandle(device);
      // A follower ends when the trace is switched off.
      if (follow && !first && error != ERROR_ACCESS_DENIED) return 0;
      if (error == ERROR_ACCESS_DENIED)
        std::fprintf(stderr, "trace_reader: access denied: only administrators may switch or read the API trace\n");
      else if (read)
        std::fprintf(stderr, "trace_reader: the API trace is off (trace_reader --api on)\n");
      else
        std::fprintf(stderr, "trace_reader: the device manager refused (error %u)\n", unsigned(error));
      return 1;
    }
    if (read && got < sizeof(*ring)) {
      CloseHandle(device);
      std::fprintf(stderr, "trace_reader: the device manager answered %u bytes of the ring\n", unsigned(got));
      return 1;
    }
    if (read) PrintRing(*ring);
    if (!follow) break;
    // Often enough that a burst of requests does not go round the ring between two reads.
    std::fflush(stdout);
    Sleep(kFollowPollMs);
  }
  CloseHandle(device);
  return 0;
}
