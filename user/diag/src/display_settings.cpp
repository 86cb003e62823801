// The window settings, one section "DiagWindow.n" per window title. The file lives in the user's
// application-data folder: the system's folder is not the user's to write.
#include <common/window_helpers.h>
#include <shell32/shell_folders.h>
#include <window_ui.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "display_window.h"

namespace {

// Stands for a missing WindowX, so a window without stored settings keeps the place the system
// gave it.
constexpr LONG kNoPlacement = 32767;
constexpr LONG kScrollAtEnd = 2147483647;

// Walks the sections from 0 until one carries the title, compared without case, or has no name;
// the nameless one is claimed for this title. Windows with equal titles therefore share one
// section.
std::string Section(const DiagWin* W) {
  const std::string path = DiagSettingsPath();
  // Cut to the 99 characters that name can hold when read back; a longer title would never match
  // its stored form and would claim a new section at each call.
  const std::string title = W->Title.substr(0, 99);
  for (int n = 0;; ++n) {
    const std::string section = "DiagWindow." + std::to_string(n);
    char name[100] = {};
    GetPrivateProfileStringA(section.c_str(), "Name", "", name, sizeof name, path.c_str());
    if (!name[0]) {
      WritePrivateProfileStringA(section.c_str(), "Name", title.c_str(), path.c_str());
      return section;
    }
    if (strcasecmp(name, title.c_str()) == 0) return section;
  }
}

// Default serves only a missing or empty entry; text that is no number reads as 0.
LONG ReadNumber(const std::string& Section, LPCSTR Key, LONG Default) {
  char text[50] = {};
  GetPrivateProfileStringA(Section.c_str(), Key, "", text, sizeof text, DiagSettingsPath().c_str());
  return text[0] ? std::strtol(text, nullptr, 10) : Default;
}

void WriteNumber(const std::string& Section, LPCSTR Key, LONG Value) {
  WritePrivateProfileStringA(Section.c_str(), Key, std::to_string(Value).c_str(), DiagSettingsPath().c_str());
}

}  // namespace

std::string DiagSettingsPath() {
  static std::string path;
  // The path is built once and kept for the life of the process.
  if (path.empty()) {
    char folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder))) folder[0] = '\0';
    path = std::string(folder) + "\\bqdiag.ini";
  }
  return path;
}

void DiagSettingsReadFont(DiagWin* W, LOGFONTA* Font) {
  const std::string section = Section(W);
  *Font = LOGFONTA();
  // These defaults repeat the font DiagWinOpen creates. Fields that are not stored, such as weight
  // and italics, stay zero.
  Font->lfHeight = ReadNumber(section, "FontHeight", 8);
  Font->lfWidth = ReadNumber(section, "FontWidth", 6);
  Font->lfCharSet = BYTE(ReadNumber(section, "FontCharSet", 255));
  Font->lfPitchAndFamily = BYTE(ReadNumber(section, "FontType", 1));
  GetPrivateProfileStringA(section.c_str(), "FontName", "Terminal", Font->lfFaceName, 32, DiagSettingsPath().c_str());
  // The default above covers a missing key only; a key that is present but empty still needs a
  // face name.
  if (!Font->lfFaceName[0]) std::strcpy(Font->lfFaceName, "Terminal");
}

void DiagSettingsWriteFont(DiagWin* W, const LOGFONTA& Font) {
  const std::string section = Section(W);
  WriteNumber(section, "FontHeight", Font.lfHeight);
  WriteNumber(section, "FontWidth", Font.lfWidth);
  WriteNumber(section, "FontCharSet", Font.lfCharSet);
  WriteNumber(section, "FontType", Font.lfPitchAndFamily);
  WritePrivateProfileStringA(section.c_str(), "FontName", Font.lfFaceName, DiagSettingsPath().c_str());
}

void DiagSettingsLoad(DiagWin* W) {
  LOGFONTA font;
  DiagSettingsReadFont(W, &font);
  // DiagUseFont takes ownership of the font; when none can be made, the window keeps the one it
  // has. The font comes first because the scroll range depends on its line height.
  if (HFONT stored = CreateFontIndirectA(&font)) DiagUseFont(W, stored);
  const std::string section = Section(W);
  if (ReadNumber(section, "WindowX", kNoPlacement) != kNoPlacement) {
    int x = ReadNumber(section, "WindowX", 0), y = ReadNumber(section, "WindowY", 0);
    int width = ReadNumber(section, "WindowWidth", 300), height = ReadNumber(section, "WindowHeight", 300);
    Window::Clamp(nullptr, &x, &y, &width, &height);
    Window::Move(W->Window, x, y, width, height);
  }
  // Set after the move, so the positions meet the final window size; WM_CREATE has already fetched
  // the line count.
  W->Horizontal.SetPosition(ReadNumber(section, "WindowScrollX", 0));
  W->Vertical.SetPosition(ReadNumber(section, "WindowScrollY", 0));
  // The desktop has no minimised or maximised windows: every window opens in its normal state.
  ShowWindow(W->Window, SW_SHOWNORMAL);
}

void DiagSettingsSave(DiagWin* W) {
  const std::string section = Section(W);
  WriteNumber(section, "WindowState", 1);
  WriteNumber(section, "WindowX", W->Placement.left);
  WriteNumber(section, "WindowY", W->Placement.top);
  // Placement.right and bottom are stored as the width and height that DiagSettingsLoad later
  // passes to Window::Move.
  WriteNumber(section, "WindowWidth", W->Placement.right);
  WriteNumber(section, "WindowHeight", W->Placement.bottom);
  WriteNumber(section, "WindowScrollX", W->Horizontal.Position());
  // Being at the end is stored as the largest number instead of a pixel position, so a window that
  // followed its trace does so again whatever the line count is then.
  const bool atEnd = W->Vertical.Position() == W->Vertical.Range();
  WriteNumber(section, "WindowScrollY", atEnd ? kScrollAtEnd : W->Vertical.Position());
}
