#include "boot/drives_taken_in.h"

#include <fscore/wire/command_packet.h>
#include <nt/ke.h>
#include <nt/loader.h>
#include <nt/pnp.h>
#include <nt/workqueue.h>

#include "boot/stop_signals.h"

namespace {

constexpr LONGLONG kPollMs = 10;
constexpr LONGLONG kUnitsPerMs = 10000;

// Whether the core lists the drive of the letter: a status query for a drive it does not have
// is answered with no result.
bool CoreHasDrive(PFILE_OBJECT Control, char Letter) {
  CommandPacket packet{};
  packet.Version = COMMAND_PACKET_VERSION;
  packet.Command = core::MekGetDriveStatus2;
  packet.Letter = static_cast<USHORT>(Letter);
  ULONG returned = 0;
  NTSTATUS s = NtDeviceIoControl(Control, IOCTL_ZEVIFS_COMMAND, &packet, sizeof(packet), &packet, sizeof(packet),
                                 &returned);
  return NT_SUCCESS(s) && returned == sizeof(packet) && packet.Result;
}

// Nothing queued that could still bring a drive to the core.
bool SystemIdle() { return NtPnpNotificationsPending() == 0 && NtWaitForSystemWork(0); }

}  // namespace

std::string WaitForCdDrivesTakenIn(const storage::HardwareDescription& Description, unsigned LimitMs) {
  std::string missing;
  for (const auto& drive : Description.Drives)
    if (drive.Kind == storage::DriveKind::Recorder || drive.Kind == storage::DriveKind::CdRom)
      missing += drive.Letter;
  if (missing.empty()) return missing;
  PFILE_OBJECT control = nullptr;
  if (!NT_SUCCESS(NtOpenDevice(CONTROL_DEVICE_NAME, &control))) return {};  // no core to wait for
  const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(LimitMs) * kUnitsPerMs;
  for (;;) {
    // Idleness is seen before the last look, so a drive taken in by the last work is counted.
    const bool idle = SystemIdle();
    std::string still;
    for (char letter : missing)
      if (!CoreHasDrive(control, letter)) still += letter;
    missing = still;
    if (missing.empty() || idle || StopSignalled() || KeQueryInterruptTime() >= deadline) break;
    LARGE_INTEGER pause;
    pause.QuadPart = -kPollMs * kUnitsPerMs;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  NtCloseFile(control);
  return missing;
}
