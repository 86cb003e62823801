// Accelerators: a key that a table names becomes the table's command for the window.
#include <vector>

#include "ui_state.h"
#include "window_ui/input_api.h"

namespace {

constexpr BYTE kShiftKeys = FSHIFT | FCONTROL | FALT;
constexpr WORD kFromAccelerator = 1;  // WM_COMMAND's code for a command from an accelerator

bool Down(int Vk) { return GetKeyState(Vk) < 0; }

// The shift keys held now, as an entry's flags name them.
BYTE ShiftsHeld() {
  return static_cast<BYTE>((Down(VK_SHIFT) ? FSHIFT : 0) | (Down(VK_CONTROL) ? FCONTROL : 0) |
                           (Down(VK_MENU) ? FALT : 0));
}

// Whether the entry names the message's key: a virtual key with exactly its shift keys held, or a
// character typed.
bool Names(const ACCEL& Entry, const MSG& Message) {
  if (Entry.fVirt & FVIRTKEY) {
    const bool keyDown = Message.message == WM_KEYDOWN || Message.message == WM_SYSKEYDOWN;
    return keyDown && Entry.key == Message.wParam && (Entry.fVirt & kShiftKeys) == ShiftsHeld();
  }
  const bool alt = (Entry.fVirt & FALT) != 0;
  return Message.message == WM_CHAR && !alt && Entry.key == (Message.wParam & 0xFF);
}

}  // namespace

WINUSERAPI int TranslateAcceleratorA(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg) {
  if (!hWnd || !lpMsg) return 0;
  const int count = CopyAcceleratorTableA(hAccTable, nullptr, 0);
  if (count <= 0) return 0;
  std::vector<ACCEL> entries(static_cast<size_t>(count));
  CopyAcceleratorTableA(hAccTable, entries.data(), count);
  for (const ACCEL& entry : entries) {
    if (!Names(entry, *lpMsg)) continue;
    SendMessageA(hWnd, WM_COMMAND, MAKEWPARAM(entry.cmd, kFromAccelerator), 0);
    return 1;
  }
  return 0;
}
