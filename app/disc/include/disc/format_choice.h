// Which formats a drive and its medium allow before a disc is formatted: a full format and,
// where the medium has one, a quicker alternative (background format, a restart of the disc's
// format, Mount Rainier, DVD-RAM or CD-RW quick format), each as a FormatItem of the format
// job, with the minutes each may take.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

#include "disc/ccilib.h"

namespace disc {

// FormatItem types.
constexpr int kFormatFull = 0;
constexpr int kFormatRestart = 1;    // quick: restarts the disc's existing format
constexpr int kFormatStartOver = 2;  // quick: starts over (background format)
constexpr int kFormatWriteOnce = 4;
constexpr int kFormatNone = 255;     // not usable
// Quick kinds.
constexpr int kQuickPlain = 0;
constexpr int kQuickQxFast = 16;
constexpr int kQuickMountRainier = 64;
constexpr int kQuickDvdPlusRw = 128;
constexpr int kQuickDvdDashRw = 256;
// UDF revisions, times 100.
constexpr ULONG kUdf102 = 102;
constexpr ULONG kUdf150 = 150;
constexpr ULONG kUdf200 = 200;

// The drive record's capability bit of a drive with the QX fast format; the drive command
// library never sets it, so those choices never come up.
constexpr uint32_t kDriveQxFastFormat = 0x8;
// "UDF20Support" bit that moves DVD formats to UDF 2.00.
constexpr DWORD kUdf20ForDvd = 0x2;

constexpr size_t kFormatItemLabelSize = 268;
// The verify pass's report of defective packets: true to go on; false, with *Stop set when the
// user stops the format.
typedef bool (*VerifyPassFunction)(int DefectivePackets, int Drive, int* Stop);

struct FormatItem {
  int Drive;
  int Type;
  int QuickKind;
  ULONG UdfRevision;
  int Special;
  ULONG Reserved1;
  char Label[kFormatItemLabelSize];
  ULONG Reserved2;
  VerifyPassFunction VerifyPass;
  ULONG Compress;
  int CompressionPossible;
  int Verify;
  ULONG MediaFlags;
  ULONG Reserved3[5];
  int MinimumMinutes;
  int MaximumMinutes;
  int OperationId;  // low 32 bits; sign-extended to 64 by its users
  void* VolumeTree;
};

// A format job as the job starters fill it; this module fills the drive, the two items (the
// caller's, zeroed), the speeds and the drive's capability bits.
struct FormatJobRecord {
  int Drive;
  FormatItem* Quick;
  FormatItem* Full;
  FormatItem* Chosen;
  int CompressionAllowed;
  HWND ProgressWindow;
  int ProgressBar;
  HWND MainWindow;
  HANDLE StartedEvent;
  int Cancelled;
  ULONG SpeedB;  // the first speed value: the verify pass's
  ULONG SpeedA;  // the second: the format's
  ULONG DriveCaps;
};

// What the choice depends on, read from the drive, the disc and the settings.
struct FormatChoiceInput {
  int Drive = 0;
  ULONG MediaFlags = 0;   // CCI_MEDIA_...
  ULONG OpenSession = 0;  // the media record's open-session flag
  ULONG DriveCaps = 0;    // CCI_PROFILE_... and kDriveQxFastFormat
  bool Blank = false;
  bool Mounted = false;
  bool DoubleDensityDvd = false;  // counted as Mount Rainier formatted in a drive without it
  bool WritableUdf = false;       // the disc carries a UDF volume that can be made writable
  DWORD Udf20Support = 0;
  DWORD UseMrw = 0;        // the per-user setting
  DWORD WindowUseMrw = 0;  // the main window's setting, or the free function's argument
  int Verify = 1;          // "VerifyRWMediaOnFormat"
  // The main window's variant: its compression policy, and the DVD-RAM quick item it offers on
  // a blank disc.
  bool MainWindow = false;
  bool AllowCompression = false;
  DWORD Compress = 0;
  std::string Label;
};

// Fills both items (the caller zeroed them) by the rules of the medium and the drive.
void ChooseFormats(const FormatChoiceInput& In, FormatItem* Quick, FormatItem* Full);
// The minutes each usable item may take; speeds out of range are replaced in the job.
void ComputeVerifyEstimates(FormatJobRecord* Job);

// What the main window's variant adds: its settings, and its choice of label.
struct WindowFormatSettings {
  bool AllowCompression = false;
  DWORD Compress = 0;
  DWORD UseMrw = 0;
  bool CurrentDiscBlank = false;  // the main window's state for the current drive
  bool IsCurrentDrive = false;
  std::string DiscLabel;                      // the disc's volume label
  std::function<std::string()> NextVolumeName;  // the next default volume name
};

// 1, or 0 with the failing drive command's error word in *Error.
int SetFormatJob(int Drive, FormatJobRecord* Job, uint32_t* Error, DWORD UseMrwSetting);
int SetFormatJobForWindow(int Drive, FormatJobRecord* Job, uint32_t* Error, const WindowFormatSettings& Window);

// The per-machine key of "VerifyRWMediaOnFormat": "GRVFS" on OS class 3, else "GRVFS_XP".
constexpr int kOsWin2000 = 3;
std::string FormatServiceKey(int OsClass);
// The OS class the application computed at its start (4 until it is told).
void SetFormatOsClass(int OsClass);

}  // namespace disc
