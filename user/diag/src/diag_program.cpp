/*
 * Supplies the program shell with its start, command, message and end callbacks. Init must find a
 * recent enough device before anything else runs; from then on the main window's timer drives the
 * display windows, and closing, suspend or the end of the session takes them down.
 */
#include "diag_program.h"

#include <window_ui.h>

#include "diag_client.h"
#include "display_window.h"

namespace {

constexpr ULONG kLeastVersion = 50;
constexpr UINT kTimerId = 1;
constexpr UINT kTimerMs = 100;
bool gSessionEnded = false;

BOOL Init(HWND) {
  gSessionEnded = false;
  // A failed request gives version 0, so a missing device is refused by the same test as an old
  // one.
  if (DiagClientGetVersion() >= kLeastVersion) return TRUE;
  DiagClientClose();
  return FALSE;
}

void Dispatch(int, char**) { DiagRebuildWindows(); }

void Term() { DiagClientClose(); }

LRESULT MainProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_CREATE:
      SetTimer(Window, kTimerId, kTimerMs, nullptr);
      break;
    case WM_TIMER:
      DiagTimerStep();
      break;
    case WM_CLOSE:
      DiagWinCloseAll(nullptr);
      break;
    case WM_ENDSESSION:
    case WM_POWERBROADCAST:
      // WM_ENDSESSION with a zero WParam means the session goes on. The flag lets only the first
      // real end or suspend act until Init clears it.
      if (!gSessionEnded && ((Message == WM_ENDSESSION && WParam) || (Message == WM_POWERBROADCAST && WParam == PBT_APMSUSPEND))) {
        gSessionEnded = true;
        DiagWinCloseAll(nullptr);
        DiagClientClose();
      }
      break;
    case WM_COPYDATA:
      return KernelShellCopyData(LParam);
    case WM_DESTROY:
      KillTimer(Window, kTimerId);
      break;
    default:
      break;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

const KernelShellProgram kProgram = {"BQDIAG", "OSKALDE Software Diagnostics Display", Init, Term, Dispatch,
                                     MainProcedure, TRUE};

}  // namespace

const KernelShellProgram& DiagProgram() { return kProgram; }
