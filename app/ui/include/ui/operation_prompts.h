// The questions the main window's flows and relays ask, each a dialog of its template: what a
// flow reads of the answer and nothing more (their own drawing comes with the dialogs' pages).
#pragma once
#include <disc/format_choice.h>
#include <disc/jobs/job_messages.h>
#include <mfc/mfc.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ui/format_dialog.h"
#include "ui/message_dialog.h"
#include "ui/notice_dialogs.h"
#include "ui/power_warning_dialog.h"

// The overwrite question's record (lParam of WM_USER_FILE_OVERWRITE).
struct OverwritePromptInfo {
  char name[MAX_PATH];
  uint32_t sourceSizeKB;
  FILETIME sourceTime;
  uint32_t targetSizeKB;
  FILETIME targetTime;
  char path[MAX_PATH];
};

// The drive whose format question is open, kNoDrive (-1) when none: drive A: is 0, so 0 cannot
// also mean "none".
extern std::atomic<int> FormatDialogDrive;
extern std::atomic<int> MessageDialogDrive;

namespace ui {
// A message box of the main window: text string Text (or Text itself), caption string Caption,
// top-most and in the foreground.
int ShowMessage(HWND Owner, UINT Text, UINT Style = MB_OK, UINT Caption = 164);
int ShowMessageText(HWND Owner, const std::string& Text, UINT Style = MB_OK, UINT Caption = 164);
}  // namespace ui

// The minutes an erase estimated at Seconds is announced with (never below 2).
int EraseMinutes(int Seconds);

// A volume name the file systems take: at most 30 characters, none of \ " / : ; * ? < > | + = . , [ ] '.
bool IsUsableVolumeName(const std::string& Name);
// Whether Name holds one of the characters a volume name may not.
bool HasRefusedVolumeCharacter(const std::string& Name);
// A FILETIME (UTC) as the user reads it: local date and time.
std::string LocalTimeText(const FILETIME& Time);
