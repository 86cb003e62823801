// Command logs: a file of the machine per drive, with what the drive answered when captured.
#include <windows.h>
#include <outside/drive_commands.h>

#include <cstdio>
#include <string>

#include "outside/kelptc.h"
#include "runtime_state.h"

namespace {

using kelptc::Recorded;

constexpr UCHAR kTestUnitReady = 0x00;
constexpr int kFailed = -1;

// Each line ends in CR LF, and a partial write counts as a failure.
bool Append(HANDLE File, const std::string& Line) {
  const std::string text = Line + "\r\n";
  DWORD written = 0;
  return WriteFile(File, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// The open log of Address, or null.
HANDLE LogOf(uint32_t Address) {
  // The mutex is not recursive: call this only while Lock is not held, as
  // KWR4VSDStartCommandLogging does before it takes the lock itself.
  std::lock_guard<std::mutex> g(kelptc::State().Lock);
  auto it = kelptc::State().CommandLogs.find(Address);
  return it == kelptc::State().CommandLogs.end() ? nullptr : it->second;
}

}  // namespace

KELPTCAPI int KWR4VSDStartCommandLogging(uint32_t Address, uint32_t Level, uint32_t, const char* Path) {
  const std::string args = std::to_string(Address) + " " + std::to_string(Level) + " " + (Path ? Path : "null");
  // An address has one log at a time. This comes before CreateFileA because CREATE_ALWAYS would
  // empty a file that is already there.
  if (!Path || LogOf(Address)) return Recorded(__func__, args, kFailed);
  // Opened only to prove that a drive answers to Address, so that an unknown address leaves no
  // file behind.
  HANDLE drive = kelptc::OpenDriveAt(Address);
  if (drive == INVALID_HANDLE_VALUE) return Recorded(__func__, args, kFailed);
  CloseHandle(drive);
  HANDLE file = CreateFileA(Path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Recorded(__func__, args, kFailed);
  Append(file, "command log started, level " + std::to_string(Level));
  std::lock_guard<std::mutex> g(kelptc::State().Lock);
  // The map owns the handle from here until KWR4VSDStopCommandLogging takes it out and closes it.
  kelptc::State().CommandLogs[Address] = file;
  return Recorded(__func__, args, 0);
}

KELPTCAPI int KWR4VSDCaptureCurrentCommandLog(uint32_t Address) {
  const std::string args = std::to_string(Address);
  HANDLE file = LogOf(Address);
  if (!file) return Recorded(__func__, args, kFailed);
  HANDLE drive = kelptc::OpenDriveAt(Address);
  if (drive == INVALID_HANDLE_VALUE) return Recorded(__func__, args, kFailed);
  const outside::CommandOutcome o =
      outside::RunCommand(drive, {kTestUnitReady, 0, 0, 0, 0, 0}, outside::Way::None, nullptr, 0);
  CloseHandle(drive);
  char line[96];
  // FF marks a command that was not sent. A drive without a medium typically gives "status 02,
  // sense 2/3A/00".
  std::snprintf(line, sizeof(line), "TEST UNIT READY: status %02X, sense %X/%02X/%02X", o.Sent ? o.ScsiStatus : 0xFF,
                o.Key, o.Asc, o.Ascq);
  // Only the write decides the result: a drive that answers not ready is still a successful
  // capture.
  return Recorded(__func__, args, Append(file, line) ? 0 : kFailed);
}

KELPTCAPI int KWR4VSDStopCommandLogging(uint32_t Address) {
  const std::string args = std::to_string(Address);
  HANDLE file = nullptr;
  {
    // The entry leaves the map before the handle is closed, so a later LogOf cannot find a closed
    // handle. The last line is written outside the lock.
    std::lock_guard<std::mutex> g(kelptc::State().Lock);
    auto it = kelptc::State().CommandLogs.find(Address);
    if (it != kelptc::State().CommandLogs.end()) {
      file = it->second;
      kelptc::State().CommandLogs.erase(it);
    }
  }
  if (!file) return Recorded(__func__, args, kFailed);
  Append(file, "command log stopped");
  CloseHandle(file);
  return Recorded(__func__, args, 0);
}
