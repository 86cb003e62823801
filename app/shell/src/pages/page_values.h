// What the property pages of one process share: the drive's and medium's figures the first page
// read, the sizes the drive page computed, the label it showed and the eject option words, and
// the list of live pages that keeps the library loaded. The pages run on the sheet's thread, so
// nothing here is locked.
#pragma once
#include <window_ui.h>

#include <cstdint>
#include <string>

namespace tovshell {

struct PageValues {
  uint32_t FirstSpeed = 1, SecondSpeed = 1;
  uint32_t DriveProfiles = 2;  // the media the drive writes (CD-RW when unknown)
  uint32_t MediaFlags = 0;
  uint64_t Total = 0, Used = 0, Free = 0;
  std::string SavedLabel;
  DWORD EjectOptions = 0, EjectOptionsRW = 0;
  DWORD SavedEjectOptions = 0, SavedEjectOptionsRW = 0;
};

PageValues& Values();

// Reads the drive's speeds and media profiles and the medium's flags into Values(), leaving the
// defaults where a query fails.
void QueryDriveValues(int Drive);

// The drive index the page was made for (its page record, kept at WM_INITDIALOG).
void KeepPageRecord(HWND Page, LPARAM Record);
int DriveOfPage(HWND Page);

// Tells the sheet that the page's content changed.
void PageChanged(HWND Page);
// Answers a notice of the sheet.
INT_PTR AnswerNotice(HWND Page, LRESULT Answer);

// The notices a page only acknowledges; PSN_KILLACTIVE is answered FALSE (the page may be left).
INT_PTR AcknowledgeNotice(HWND Page, LPARAM Notice);
// A page's end: its enable timer (id 1) stopped and its place in the live list given up.
void EndPage(HWND Page);
constexpr UINT_PTR kEnableTimer = 1;
constexpr UINT kEnableAfterMs = 500;

// The pages that are open; while one is, the library stays loaded.
void AddLivePage(HWND Page);
void RemoveLivePage(HWND Page);
bool AnyLivePage();

// Reads and writes the eject option words in the user's settings key; false when it could not.
bool ReadEjectWord(const char* Name, DWORD* Word);
bool WriteEjectWord(const char* Name, DWORD Word);
constexpr char kEjectOptionsName[] = "eject_options";
constexpr char kEjectOptionsRWName[] = "eject_optionsRW";

// A resource text with one printf-style argument list applied.
std::string FormatText(unsigned Id, ...);

}  // namespace tovshell
