// The questions of the main window's flows and relays.
#include "ui/operation_prompts.h"

#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/jobs/disc_jobs.h>

#include <cstdio>
#include <cstring>

#include "ui/resource_ids.h"
#include "ui/start_state.h"

std::atomic<int> FormatDialogDrive{-1};
std::atomic<int> MessageDialogDrive{-1};

namespace {

constexpr size_t kVolumeNameLimit = 30;
constexpr char kRefusedInVolumeName[] = "\\\"/:;*?<>|+=.,[]'";

}  // namespace

namespace ui {
int ShowMessage(HWND Owner, UINT Text, UINT Style, UINT Caption) {
  return ShowMessageText(Owner, disc::AppString(Text), Style, Caption);
}
int ShowMessageText(HWND Owner, const std::string& Text, UINT Style, UINT Caption) {
  // The two extra flags are added for every caller, so a message box cannot open behind a topmost
  // window.
  return MessageBoxA(Owner, Text.c_str(), disc::AppString(Caption).c_str(), Style | MB_TOPMOST | MB_SETFOREGROUND);
}
}  // namespace ui

bool HasRefusedVolumeCharacter(const std::string& Name) {
  return Name.find_first_of(kRefusedInVolumeName) != std::string::npos;
}

bool IsUsableVolumeName(const std::string& Name) {
  // Thirty bytes pass and thirty-one do not. An empty name passes too, so a caller that needs a
  // name has to test for that itself.
  return Name.size() <= kVolumeNameLimit && !HasRefusedVolumeCharacter(Name);
}

std::string LocalTimeText(const FILETIME& Time) {
  FILETIME local = {};
  SYSTEMTIME t = {};
  // A time that cannot be converted gives an empty string, which callers can tell from a real
  // time.
  if (!FileTimeToLocalFileTime(&Time, &local) || !FileTimeToSystemTime(&local, &t)) return std::string();
  char date[80] = "", time[80] = "";
  // Both buffers start empty, so if one of the format calls fails its half is blank and the other
  // half is still returned after or before the space.
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, time, sizeof time);
  return std::string(date) + " " + time;
}
