// Small routines the job threads, the drop and copy threads and the main window share: the
// battery check before long disc work, the insert-disc prompt, the file lines of the shell's
// progress dialog, the folder comparison of a drop, two media tests, the verify-pass callback of
// a format, window placement and the switch of a drive's system CD burning state.
#pragma once
#include <windows.h>

#include <string>

#include "disc/ccilib.h"

struct IProgressDialog;

namespace disc {

// The messages CheckPowerForTask asks the main window to show.
constexpr int kPowerUnknownMakeWritable = 57354;
constexpr int kPowerUnknownFormat = 57357;
constexpr int kPowerUnknownOther = 57353;
constexpr int kPowerUnknownEject = 57359;
constexpr int kPowerShortEject = 57358;
constexpr int kPowerShortFormat = 57360;
constexpr int kPowerShortOther = 57354;

// Nonzero to go ahead. A format is a task with MinimumMinutes not 0. Asked (or null) is set to 1
// when the user was asked about a make-writable, format or eject task.
int CheckPowerForTask(int RequiredMinutes, int MinimumMinutes, bool Eject, bool MakeWritable, int* Asked);
// Asks for a disc (text: string Id with the drive letter) until one is there: 1 when the user
// cancelled, 0 with a disc present (and mounted, unless blank, as far as it mounts in 20 s).
int PromptForMedia(int Drive, UINT Id);
void SetCopyProgressLines(const char* Name, const std::string& Source, const std::string& Destination,
                          IProgressDialog* Dialog);
// Whether Path lies directly in Destination ("X:\" of the drive when Destination is empty).
bool IsSameFolder(const std::string& Path, const std::string& Destination, int Drive);
bool IsBackgroundFormatActive(int Drive);
bool IsBlankByLabel(int Drive, const CciMediaInfo& Info);
// A format item's verify-pass callback: asks the main window; true to go on, false with *Stop
// set when the user stops the format.
bool VerifyPassCallback(int DefectivePackets, int Drive, int* Stop);
void CenterOnOwnerMonitor(HWND Main, HWND Window);
void RaiseWindowToFront(HWND Window);
// Gives the system's CD burning its recorder back for the drive (Restore) or takes it away, then
// refreshes My Computer.
void RefreshTheXPShellTraced(int Drive, bool Restore);

}  // namespace disc
