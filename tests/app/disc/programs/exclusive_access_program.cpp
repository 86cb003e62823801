// The application's exclusive access as a program of its own, so that it reads the machine's
// Windows version afresh (a program reads it once): it starts a session over the drive access
// library in the system folder, acquires the drive named on its command line, sets the event
// named there, waits (bounded) for the second event while the test looks at the drive, releases
// it and ends. Its exit code tells what it saw:
//   bits 0..3 the acquire's answer, 4..7 its failure kind, 8..23 its failure code,
//   bit 24 the release answered 1, bits 28..31 the Windows major version it read.
// Usage: exclusive_access_program <drive letter> <event to set> <event to wait for>
#include <disc/api_session.h>
#include <disc/exclusive_access.h>
#include <windows.h>

#include <cstdint>

namespace {

constexpr DWORD kLookLimitMs = 120000;
constexpr int kNoSession = 0xFF;

DWORD WindowsMajor() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) ? v.dwMajorVersion : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || argv[1][0] < 'A' || argv[1][0] > 'Z') return kNoSession;
  const int drive = argv[1][0] - 'A';
  HANDLE acquired = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  HANDLE looked = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
  disc::VolumeHandleTable handles;
  if (!acquired || !looked || !disc::InitApiSession(nullptr, &handles, false)) return kNoSession;

  uint32_t kind = 0, code = 0;
  const bool held = disc::AcquireDriveExclusive(drive, nullptr, &kind, &code);
  SetEvent(acquired);
  WaitForSingleObject(looked, kLookLimitMs);
  const bool released = held && disc::ReleaseExclusiveDrive(drive, disc::kReleasePlain, nullptr) == 1;
  disc::ReleaseApiSession(false, true);
  CloseHandle(acquired);
  CloseHandle(looked);
  ExitProcess((held ? 1u : 0u) | (kind & 0xF) << 4 | (code & 0xFFFF) << 8 | (released ? 1u : 0u) << 24 |
              (WindowsMajor() & 0xF) << 28);
}
