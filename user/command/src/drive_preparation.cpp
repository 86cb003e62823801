// Before each command the drives are prepared: drives the core holds let go, and the devices
// scanned again, once now and then every second for a few seconds.
#include <common/processor_settings.h>

#include "command_processor.h"

namespace {

// Between two looks at an operation, and how long the processor waits for one to end (its
// message loop does not run meanwhile): a mount or an unmount ends well within it.
constexpr DWORD kPollPauseMs = 100;
constexpr DWORD kOperationWaitMs = 120000;
constexpr UINT kPreparationTickMs = 1000;
constexpr int kPreparationTicks = 5;

struct PreparationTimer {
  bool Armed = false;
  bool Ticking = false;  // a tick's own preparation does not arm the timer again
  int Ticks = 0;
  UINT_PTR Id = 0;
};
PreparationTimer gTimer;

void Tick(HWND, UINT, UINT_PTR, DWORD);

void Arm() {
  if (gTimer.Armed || gTimer.Ticking) return;
  gTimer.Id = SetTimer(nullptr, 0, kPreparationTickMs, Tick);
  gTimer.Armed = gTimer.Id != 0;
}

void Tick(HWND, UINT, UINT_PTR, DWORD) {
  KillTimer(nullptr, gTimer.Id);
  gTimer.Armed = false;
  gTimer.Id = 0;
  gTimer.Ticking = true;
  CmdPrepareDrives(FALSE, 0);
  gTimer.Ticking = false;
  if (++gTimer.Ticks < kPreparationTicks)
    Arm();
  else
    gTimer = PreparationTimer();
}

}  // namespace

BOOL CmdRunOperationToEnd(char Letter, ULONG Type, ULONG Flags) {
  const ULONGLONG id = ZEVOperationStart(Letter, 0, Type, Flags, nullptr, nullptr, 0, nullptr);
  if (!id) return FALSE;
  const ULONG low = static_cast<ULONG>(id), high = static_cast<ULONG>(id >> 32);
  const DWORD started = GetTickCount();
  for (;;) {
    OperationStatus status = {};
    if (!ZEVOperationStatus(low, high, &status) || status.State == OPSTATE_FINISHED) break;
    // An operation that does not end is left to the core: the command goes on without it.
    if (GetTickCount() - started >= kOperationWaitMs) break;
    Sleep(kPollPauseMs);
  }
  ZEVOperationFree(low, high);
  return TRUE;
}

int CmdPrepareDrives(BOOL Verbose, char Drive) {
  ULONGLONG fileSystem = 0;
  if (!MekGetFileSystemStatus(&fileSystem)) return 3;
  if (!PnpSupported()) return 2;
  // The command's own drive first: what the user is told is about the drive they named (files
  // open on it), not that some other drive is busy because of those same files.
  if (Drive >= 'D' && Drive <= 'Z' && DriveSupported(Drive) && !DriveAvailable(Drive, Verbose)) return 2;
  for (char l = 'D'; l <= 'Z'; ++l)
    if (l != Drive && DriveSupported(l) && !DriveAvailable(l, Verbose)) return 2;
  for (char l = 'D'; l <= 'Z'; ++l)
    if (CmdAttached(l)) CmdRunOperationToEnd(l, OP_UNMOUNT, 0);
  MekPnpDevice(0);
  Arm();
  return 1;
}

void CmdStopPreparationTimer() {
  if (gTimer.Id) KillTimer(nullptr, gTimer.Id);
  gTimer = PreparationTimer();
}
