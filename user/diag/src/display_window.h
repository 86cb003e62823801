// The display windows: one top-level window per trace window of the diagnostics channel, whose
// lines it shows live, scrolls, marks line by line and writes to a dump or log file.
#pragma once
#include <common/scroll_state.h>
#include <window_ui.h>
#include <windows.h>

#include <set>
#include <string>

// The notice of a changed system setting, here the wheel's lines per notch.
#ifndef WM_WININICHANGE
#define WM_WININICHANGE 0x001A
#endif
#ifndef SPI_SETWHEELSCROLLLINES
#define SPI_SETWHEELSCROLLLINES 0x0069
#endif

constexpr ULONG kLastComplete = 0xFFFF;  // last length of a complete last line
constexpr int kDisplayIcon = 1;           // the program's icon resource, on every display window

enum DiagCommand : UINT {
  kCmdSelectFont = 100,
  kCmdDump = 101,
  kCmdLog = 102,
  kCmdStopLogging = 103,
  kCmdReset = 104,
};

struct DiagWin {
  HWND Window = nullptr;
  ULONG TraceId = 0;
  ULONG Reader = 0;
  BOOL Closed = FALSE;
  HFONT Font = nullptr;
  int LineHeight = 0;
  int CharWidth = 0;
  int Widest = 0;
  ULONG Count = 0;
  ULONG First = 0;
  ULONG Last = 0;
  ULONG LastLength = 0;
  SCRState Vertical{nullptr, SB_VERT};
  SCRState Horizontal{nullptr, SB_HORZ};
  RECT Placement = {};  // left, top, width, height
  std::set<ULONG> Marks;
  std::string FileName;
  BOOL Logging = FALSE;
  // The file was just chosen: its first write replaces what an existing file held.
  BOOL Overwrite = FALSE;
  ULONG NextToWrite = 0;
  int Tick = 0;
  int WheelLines = 3;
  std::string Title;
  DiagWin* Next = nullptr;
};

// The head of the list of display windows, newest first.
DiagWin* DiagWindows();
BOOL DiagWinOpen(ULONG TraceId, LPCSTR Name);
void DiagWinUpdate(DiagWin* W);
// Destroys every display window, Keep (if any) last.
void DiagWinCloseAll(DiagWin* Keep);
// Opens display windows for trace windows that have none yet.
void DiagRebuildWindows();
// The 100 ms step of the main window: a rebuild when the channel's windows changed, else an
// update of every display window.
void DiagTimerStep();
// For tests: forget the stored change count and the registered class.
void DiagDisplayReset();

// The mark list: toggled by a double click, dropped below the first line shown.
void DiagToggleMark(DiagWin* W, ULONG Line);

// The dump and log file of a window: chosen by the commands, written by the updates.
void DiagFileChoose(DiagWin* W, BOOL Logging);
void DiagFileStep(DiagWin* W, ULONG OpenLine);

// The font of a window: the one the settings name, and the one the user picks (command 100).
void DiagUseFont(DiagWin* W, HFONT Font);
void DiagSelectFont(DiagWin* W);

// The settings file "bqdiag.ini" in the user's application-data folder.
void DiagSettingsLoad(DiagWin* W);
void DiagSettingsSave(DiagWin* W);
void DiagSettingsReadFont(DiagWin* W, LOGFONTA* Font);
void DiagSettingsWriteFont(DiagWin* W, const LOGFONTA& Font);
std::string DiagSettingsPath();
