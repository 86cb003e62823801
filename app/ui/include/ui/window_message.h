// The application's message boxes: caption 164, top-most and in the foreground; Owner may be
// null (a box of a worker thread).
#pragma once
#include <disc/app_strings.h>
#include <windows.h>

#include <string>

#include "ui/resource_ids.h"

namespace ui {

inline int WindowMessage(HWND Owner, const std::string& Text, UINT Style = MB_OK) {
  return MessageBoxA(Owner, Text.c_str(), disc::AppString(IDS_CAPTION).c_str(), Style | MB_TOPMOST | MB_SETFOREGROUND);
}
inline int WindowMessage(HWND Owner, UINT TextId, UINT Style = MB_OK) {
  return WindowMessage(Owner, disc::AppString(TextId), Style);
}

}  // namespace ui
