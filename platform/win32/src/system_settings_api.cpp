// The screen's metrics, parameters and colours from the current user's registry settings.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "window_metrics.h"
#include "win32/error_codes.h"
#include "win32/registry_api.h"
#include "win32/system_settings_api.h"
#include "win32/window_tree_api.h"

namespace {

constexpr char kDesktopKey[] = "Control Panel\\Desktop";
constexpr char kColorsKey[] = "Control Panel\\Colors";
constexpr char kHighContrastKey[] = "Control Panel\\Accessibility\\HighContrast";
// Used when the user's key has no usable number of its own.
constexpr DWORD kDefaultWidth = 1024, kDefaultHeight = 768, kDefaultTaskbar = 30;
// A screen larger than this is not a setting but a mistake.
constexpr DWORD kMaxScreen = 16384;
using namespace win32;  // the metrics of window_metrics.h
// The one monitor's handle: a fixed value that is handed out and compared, never followed as a
// pointer.
const HMONITOR kMonitor = reinterpret_cast<HMONITOR>(uintptr_t(0x1000));

// A value of the current user's key as text ("" when missing): DWORD values as their number.
std::string Setting(const char* Key, const char* Name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, Key, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char data[256] = "";
  // One byte is held back, so the text stays terminated even when a value fills the rest.
  DWORD type = 0, size = sizeof data - 1;
  std::string value;
  if (RegQueryValueExA(key, Name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS) {
    // A number is turned into decimal text so that NumberSetting reads both types alike: a DWORD
    // of 1024 and the string "1024" give the same result. Values of other types stay "".
    if (type == REG_DWORD && size == sizeof(DWORD))
      value = std::to_string(*reinterpret_cast<DWORD*>(data));
    else if (type == REG_SZ)
      value.assign(data, strnlen(data, size));
  }
  RegCloseKey(key);
  return value;
}

// The whole text must be a decimal number from 1 to Max, or Default is taken. For a screen width,
// "800" gives 800, while "800px", "0" and "20000" give 1024. Zero is never returned from a
// setting: a TaskbarHeight of 0 gives the default 30.
DWORD NumberSetting(const char* Key, const char* Name, DWORD Default, DWORD Max) {
  const std::string text = Setting(Key, Name);
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  return text.empty() || *end || n == 0 || n > Max ? Default : static_cast<DWORD>(n);
}

// Read from the registry at each call, so a changed setting shows at the next question. The origin
// is always 0,0, which lets callers take right and bottom as width and height.
RECT Screen() {
  return {0, 0, static_cast<LONG>(NumberSetting(kDesktopKey, "ScreenWidth", kDefaultWidth, kMaxScreen)),
          static_cast<LONG>(NumberSetting(kDesktopKey, "ScreenHeight", kDefaultHeight, kMaxScreen))};
}

RECT WorkArea() {
  RECT r = Screen();
  const LONG taskbar = static_cast<LONG>(NumberSetting(kDesktopKey, "TaskbarHeight", kDefaultTaskbar, kMaxScreen));
  // The taskbar is taken off the bottom: 768 less 30 leaves 738. One taller than the screen leaves
  // an empty area instead of a bottom above the top.
  r.bottom = std::max(r.top, r.bottom - taskbar);
  return r;
}

struct ColorEntry {
  int Index;
  const char* Name;  // the value's name under Control Panel\Colors
  COLORREF Default;
};
// Searched by Index, so the order of the rows does not matter. Each Default stands in when the
// user's key has no valid text for the name.
const ColorEntry kColors[] = {
    {COLOR_SCROLLBAR, "Scrollbar", RGB(200, 200, 200)},
    {COLOR_BACKGROUND, "Background", RGB(0, 128, 128)},
    {COLOR_ACTIVECAPTION, "ActiveTitle", RGB(0, 0, 128)},
    {COLOR_INACTIVECAPTION, "InactiveTitle", RGB(128, 128, 128)},
    {COLOR_MENU, "Menu", RGB(212, 208, 200)},
    {COLOR_WINDOW, "Window", RGB(255, 255, 255)},
    {COLOR_WINDOWFRAME, "WindowFrame", RGB(0, 0, 0)},
    {COLOR_MENUTEXT, "MenuText", RGB(0, 0, 0)},
    {COLOR_WINDOWTEXT, "WindowText", RGB(0, 0, 0)},
    {COLOR_CAPTIONTEXT, "TitleText", RGB(255, 255, 255)},
    {COLOR_HIGHLIGHT, "Hilight", RGB(10, 36, 106)},
    {COLOR_HIGHLIGHTTEXT, "HilightText", RGB(255, 255, 255)},
    {COLOR_BTNFACE, "ButtonFace", RGB(212, 208, 200)},
    {COLOR_BTNSHADOW, "ButtonShadow", RGB(128, 128, 128)},
    {COLOR_GRAYTEXT, "GrayText", RGB(128, 128, 128)},
    {COLOR_BTNTEXT, "ButtonText", RGB(0, 0, 0)},
    {COLOR_INACTIVECAPTIONTEXT, "InactiveTitleText", RGB(212, 208, 200)},
    {COLOR_BTNHIGHLIGHT, "ButtonHilight", RGB(255, 255, 255)},
};

// "R G B" as the colour key keeps it; false when it is not three numbers up to 255.
bool ParseColor(const std::string& Text, COLORREF* Out) {
  // *Out is written only after all of the text has passed; GetSysColor relies on this to keep its
  // default. The spaces need no step of their own, as strtoul skips them before each number: "0
  // 128 128" is read in three turns.
  const char* p = Text.c_str();
  unsigned parts[3];
  for (unsigned& part : parts) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(p, &end, 10);
    // No digits where a number is due, as in "0 128", end the parse here.
    if (end == p || n > 255) return false;
    part = static_cast<unsigned>(n);
    p = end;
  }
  // Anything after the third number refuses the text, even a trailing space.
  if (*p) return false;
  *Out = RGB(parts[0], parts[1], parts[2]);
  return true;
}

// Right and bottom edges lie outside a rectangle, so two that merely touch do not overlap: one
// ending at x = 0 is off a screen that starts there.
bool Overlaps(const RECT& A, const RECT& B) {
  return A.left < B.right && B.left < A.right && A.top < B.bottom && B.top < A.bottom;
}

// With a single monitor, the nearest and the primary one are the same; only MONITOR_DEFAULTTONULL
// can give null, and only for a place off the screen.
HMONITOR MonitorFor(bool OnScreen, DWORD Flags) {
  return OnScreen || Flags != MONITOR_DEFAULTTONULL ? kMonitor : nullptr;
}

}  // namespace

WINBASEAPI int GetSystemMetrics(int nIndex) {
  const RECT screen = Screen(), work = WorkArea();
  switch (nIndex) {
    case SM_CXSCREEN: return screen.right;
    case SM_CYSCREEN: return screen.bottom;
    case SM_CXFULLSCREEN: return work.right;
    case SM_CYFULLSCREEN: return work.bottom - kCaption;
    // The frame is added on both sides, so the maximized size is larger than the work area.
    case SM_CXMAXIMIZED: return work.right + 2 * (kBorder + 3);
    case SM_CYMAXIMIZED: return work.bottom + 2 * (kBorder + 3);
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDialogFrame;
    case SM_CXFRAME:
    case SM_CYFRAME: return kSizingFrame;
    case SM_CXEDGE:
    case SM_CYEDGE: return kEdge;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return kScrollBar;
    case SM_CXICON:
    case SM_CYICON: return kIcon;
    case SM_CXSMICON:
    case SM_CYSMICON: return kSmallIcon;
    case SM_CYMENU: return kMenu;
    case SM_CMONITORS: return 1;
    // An unknown index gives 0 and leaves the last error alone.
    default: return 0;
  }
}

WINBASEAPI BOOL SystemParametersInfoA(UINT uiAction, UINT, PVOID pvParam, UINT) {
  if (pvParam && uiAction == SPI_GETWORKAREA) {
    *static_cast<RECT*>(pvParam) = WorkArea();
    return TRUE;
  }
  // The cast is made before the action is known; the structure is touched only after the action
  // and then cbSize have matched.
  auto* contrast = static_cast<HIGHCONTRASTA*>(pvParam);
  if (contrast && uiAction == SPI_GETHIGHCONTRAST && contrast->cbSize == sizeof(HIGHCONTRASTA)) {
    // The key keeps the flags as text, as the system writes them.
    contrast->dwFlags = NumberSetting(kHighContrastKey, "Flags", 0, UINT32_MAX);
    contrast->lpszDefaultScheme = nullptr;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

WINBASEAPI DWORD GetSysColor(int nIndex) {
  for (const ColorEntry& c : kColors) {
    if (c.Index != nIndex) continue;
    COLORREF value = c.Default;
    // The result is not needed: when the text is missing or malformed, value still holds the
    // default.
    ParseColor(Setting(kColorsKey, c.Name), &value);
    return value;
  }
  // An index outside the table gives 0, which is also the value of black, so a caller cannot tell
  // the two apart.
  return 0;
}

WINBASEAPI HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
  // A null rectangle counts as off the screen, and the flags then decide.
  return MonitorFor(lprc && Overlaps(*lprc, Screen()), dwFlags);
}

WINBASEAPI HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
  const RECT screen = Screen();
  return MonitorFor(pt.x >= 0 && pt.y >= 0 && pt.x < screen.right && pt.y < screen.bottom, dwFlags);
}

WINBASEAPI HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
  RECT r;
  // The rectangle is looked at only when GetWindowRect has filled it; a window it fails for counts
  // as off the screen.
  return MonitorFor(GetWindowRect(hwnd, &r) && Overlaps(r, Screen()), dwFlags);
}

WINBASEAPI BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  // A larger structure is accepted too, but only the fields of MONITORINFO are filled in.
  if (hMonitor != kMonitor || !lpmi || lpmi->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpmi->rcMonitor = Screen();
  lpmi->rcWork = WorkArea();
  lpmi->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}
