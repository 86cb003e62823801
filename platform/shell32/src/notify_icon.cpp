// Shell_NotifyIconA over the desktop's notification area. The icon's picture is drawn by the
// drawing library, which a program that has an icon has loaded; it is looked up by name so that
// this library, which the 32-bit build has too, links no drawing.
#include "shell32/notify_icon.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <windows.h>

namespace {

constexpr int kPictureSide = 16;
constexpr char kDrawingLibrary[] = "gdi.dll", kIconPicture[] = "GdiIconPicture";
typedef BOOL (*IconPictureFunction)(HICON, int, DWORD*);

bool TakePicture(HICON Icon, WIN32_NOTIFY_ICON* Out) {
  HMODULE drawing = GetModuleHandleA(kDrawingLibrary);
  auto picture = drawing ? reinterpret_cast<IconPictureFunction>(reinterpret_cast<void (*)()>(GetProcAddress(drawing, kIconPicture))) : nullptr;
  if (!Icon || !picture || !picture(Icon, kPictureSide, Out->Picture)) return false;
  Out->PictureSide = kPictureSide;
  return true;
}

}  // namespace

SHELLAPI BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
  if (!lpData || dwMessage > NIM_DELETE ||
      (lpData->cbSize != sizeof(NOTIFYICONDATAA) && lpData->cbSize != NOTIFYICONDATAA_V1_SIZE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WIN32_NOTIFY_ICON icon = {};
  icon.Window = lpData->hWnd;
  icon.Id = lpData->uID;
  DWORD sets = 0;
  if (dwMessage != NIM_DELETE) {
    if (lpData->uFlags & NIF_MESSAGE) {
      icon.CallbackMessage = lpData->uCallbackMessage;
      sets |= WIN32_NOTIFY_SETS_MESSAGE;
    }
    if (lpData->uFlags & NIF_TIP) {
      const size_t limit = lpData->cbSize == NOTIFYICONDATAA_V1_SIZE ? 64 : sizeof lpData->szTip;
      std::memcpy(icon.Tip, lpData->szTip, strnlen(lpData->szTip, limit - 1));
      sets |= WIN32_NOTIFY_SETS_TIP;
    }
    if ((lpData->uFlags & NIF_ICON) && TakePicture(lpData->hIcon, &icon)) sets |= WIN32_NOTIFY_SETS_PICTURE;
  }
  return Win32NotifyIconSet(dwMessage, sets, &icon);
}

SHELLAPI BOOL ShellNotifyIconClick(HWND hWnd, UINT uID, UINT MouseMessage) {
  const DWORD count = Win32NotifyIcons(nullptr, 0);
  std::vector<WIN32_NOTIFY_ICON> icons(count == DWORD(-1) ? 0 : count);
  const DWORD listed = std::min<DWORD>(Win32NotifyIcons(icons.data(), DWORD(icons.size())), DWORD(icons.size()));
  for (DWORD i = 0; i < listed; ++i)
    if (icons[i].Window == hWnd && icons[i].Id == uID) return PostMessageA(hWnd, icons[i].CallbackMessage, uID, MouseMessage);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}
