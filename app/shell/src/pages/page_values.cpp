/*
 * Keeps one process-wide record of figures and one list of open page windows, and wraps the dialog
 * and registry steps that page procedures share. A page stores its record with KeepPageRecord
 * while it initialises, and DriveOfPage later gets the drive index back from it. A page that
 * enters the list has to leave it when it ends, because AnyLivePage looks only at whether the list
 * is empty.
 */
#include "page_values.h"

#include <disc/api_session.h>
#include <disc/ccilib.h>
#include <disc/reg_key.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "../shell_state.h"

namespace tovshell {
namespace {

constexpr char kUserBase[] = "Software\\Korvane\\Tovanel\\";
constexpr char kSettings[] = "Settings";

std::vector<HWND>& LivePages() {
  static std::vector<HWND> pages;
  return pages;
}

}  // namespace

PageValues& Values() {
  static PageValues values;
  return values;
}

void QueryDriveValues(int Drive) {
  PageValues& v = Values();
  // Defaults go in before the queries, so a failed query can't leave the figures of a drive read
  // earlier.
  v.FirstSpeed = v.SecondSpeed = 1;
  v.DriveProfiles = 2;
  v.MediaFlags = 0;
  CciDriveDetails details = {};
  if (CCI_QueryDrive(Drive, nullptr, &details) == kCciSuccess) {
    v.FirstSpeed = details.CurrentWriteSpeed;
    v.SecondSpeed = details.CurrentWriteSpeed2;
    v.DriveProfiles = details.MediaProfiles;
  }
  CciMediaInfo media = {};
  if (CCI_GetMediaInfo(Drive, &media) == kCciSuccess) v.MediaFlags = media.Flags;
}

void KeepPageRecord(HWND Page, LPARAM Record) { SetWindowLongPtrA(Page, DWLP_USER, Record); }

int DriveOfPage(HWND Page) {
  // The stored record is the page's PROPSHEETPAGEA, with the drive index in lParam; until it is
  // stored the slot reads 0 and the current drive stands in.
  const auto* record = reinterpret_cast<const PROPSHEETPAGEA*>(GetWindowLongPtrA(Page, DWLP_USER));
  return record ? static_cast<int>(record->lParam) : State().CurrentDrive;
}

void PageChanged(HWND Page) { SendMessageA(GetParent(Page), PSM_CHANGED, reinterpret_cast<WPARAM>(Page), 0); }

INT_PTR AnswerNotice(HWND Page, LRESULT Answer) {
  // A dialog procedure's return value only says that the message was handled; the sheet reads the
  // answer itself from DWLP_MSGRESULT.
  SetWindowLongPtrA(Page, DWLP_MSGRESULT, Answer);
  return TRUE;
}

INT_PTR AcknowledgeNotice(HWND Page, LPARAM Notice) {
  if (reinterpret_cast<const NMHDR*>(Notice)->code == PSN_KILLACTIVE) return AnswerNotice(Page, FALSE);
  return TRUE;
}

void EndPage(HWND Page) {
  KillTimer(Page, kEnableTimer);
  RemoveLivePage(Page);
}

void AddLivePage(HWND Page) { LivePages().push_back(Page); }

void RemoveLivePage(HWND Page) {
  auto& pages = LivePages();
  // Takes out every entry equal to Page and does nothing when there is none, so a second removal
  // is harmless.
  pages.erase(std::remove(pages.begin(), pages.end(), Page), pages.end());
}

bool AnyLivePage() { return !LivePages().empty(); }

bool ReadEjectWord(const char* Name, DWORD* Word) {
  disc::RegKey key;
  key.SetBasePath(kUserBase);
  key.SetNativeDword(true);
  // Read into a copy, so the caller's word keeps its value when the read fails.
  DWORD value = *Word;
  if (key.GetDWORD(kSettings, Name, &value) != ERROR_SUCCESS) return false;
  *Word = value;
  return true;
}

bool WriteEjectWord(const char* Name, DWORD Word) {
  disc::RegKey key;
  key.SetBasePath(kUserBase);
  key.SetNativeDword(true);
  return key.SetDWORD(kSettings, Name, Word) == ERROR_SUCCESS;
}

std::string FormatText(unsigned Id, ...) {
  const std::string format = LoadText(Id);
  // Longer results are cut to 1023 characters. The arguments must match the placeholders of the
  // loaded text in number and type.
  char text[1024] = "";
  va_list arguments;
  va_start(arguments, Id);
  std::vsnprintf(text, sizeof text, format.c_str(), arguments);
  va_end(arguments);
  return text;
}

}  // namespace tovshell
