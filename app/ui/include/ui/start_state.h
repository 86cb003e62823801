// The process-wide state the start-up fills and the rest of the application reads: the log
// switches and the drive asked for on the command line, the operating-system class, and the
// texts the main window shares with other parts of the program.
#pragma once
#include <disc/log_file.h>
#include <disc/os_class.h>

#include <string>

namespace ui {

// Operating-system classes, computed once at start.
using disc::OS_WIN2000;
using disc::OS_WIN9X;
using disc::OS_WINNT4;
using disc::OS_WINVISTA;
using disc::OS_WINXP;

constexpr int kMaxLogLevel = 10;
constexpr unsigned kLastDriveIndex = 25;

// What the command line asks for.
struct CommandLineSwitches {
  bool LoggingOn = false;
  int LogLevel = kMaxLogLevel;
  bool SelectDrive = false;
  unsigned SelectDriveIndex = 0;
};

// Reads the switches of Line over what Switches holds (later switches override earlier ones).
void ParseSwitches(const std::string& Line, CommandLineSwitches* Switches);

struct StartState {
  CommandLineSwitches Switches;
  disc::LogFile* Log = nullptr;  // made at start even when logging is off
  int OsClass = OS_WINXP;
  std::string MainTooltipText;     // the window's current tooltip text
  std::string StagingFolderPath;   // the system's CD-burning staging folder
};
StartState& Start();

// The class of the machine's version: NT 4 and older, 2000, XP and 2003, Vista and later; any
// platform other than NT is OS_WIN9X.
int OsClassOfVersion(DWORD PlatformId, DWORD Major, DWORD Minor);
int ComputeOsClass();

// A log line of the application, written when logging is on and Level is within the level.
void Log(int Level, const char* Format, ...) __attribute__((format(printf, 2, 3)));

// The user's local application-data folder with "Korvane" below it, made when missing; ends
// without a backslash. Empty when the profile has no such folder.
std::string ApplicationDataFolder();

}  // namespace ui

namespace ui {
// The eject options words of write-once and rewritable media (the settings of the same names);
// written on the main thread only, read by the job threads.
extern DWORD eject_options;
extern DWORD eject_optionsRW;
}  // namespace ui
