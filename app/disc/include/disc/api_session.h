// The application's API session: a reference-counted start and end of the drive access
// library's instance in this process, its hidden callback window on the main window's thread,
// and the user-notification callback that turns the core's notifications into
// WM_USER_FSD_NOTIFICATION for the main window. The shell extension runs the same session in
// its own process.
#pragma once
#include <windows.h>

#include <fscore/wire/status_words.h>

namespace disc {

constexpr int kDriveCount = 26;

// The main window's message for the core's notifications: wParam the drive index, with
// kEjectBlockedFlag for a blocked eject or kWritableFlag for a writable volume found while
// draining; lParam kBlankFormatDoneNote when a blank disc's format is done, else 0.
constexpr UINT WM_USER_FSD_NOTIFICATION = 0x8100;
constexpr WPARAM kEjectBlockedFlag = 0x100;
constexpr WPARAM kWritableFlag = 0x1200;
constexpr LPARAM kBlankFormatDoneNote = 5;

// A session's status polls of a mounting drive pause this long between requests, and give up
// after kMountPollLimitMs: they run on the main window's thread.
constexpr DWORD kMountPollPauseMs = 50;
constexpr DWORD kMountPollLimitMs = 15000;
// At most this many notifications are taken in one callback; the rest wait for the next one.
constexpr int kNotificationsPerCallback = 256;

// The main window's open volume handles, per drive index (the volume lock keeps them here).
struct VolumeHandleEntry {
  HANDLE Volume = INVALID_HANDLE_VALUE;
  PVOID DeviceNotification = nullptr;
};
struct VolumeHandleTable {
  VolumeHandleEntry Drives[kDriveCount];
};

// What GetMediaRecord reads of a drive's medium.
struct MediaSummary {
  ULONG Drive;
  ULONG Flags;  // kMedia... below
  WCHAR VolumeName[48];
  ULONG BlocksRemaining;
  ULONG CapacityBlocks;
};
static_assert(sizeof(MediaSummary) == 112);
constexpr ULONG kMediaNotWritable = 0x1;
constexpr ULONG kMediaBackgroundFormatOpen = 0x2;
constexpr ULONG kMediaDamaged = 0x4;
constexpr ULONG kMediaFlushNeeded = 0x800;
constexpr ULONG kMediaSoftCompression = 0x1000;
constexpr ULONG kMediaMountRainier = 0x4000;
constexpr ULONG kMediaRewritable = 0x10000000;
constexpr ULONG kMediaWriteOnce = 0x20000000;
constexpr LONG kNoMediaRecord = -1;

// How the main window announces itself: State 1 when it starts, 0 when it is destroyed.
struct AppWindowState {
  HWND Window;
  int State;
};

// Starts (or counts) the session; true when the library is loaded.
bool InitApiSession(HWND MainWindow, VolumeHandleTable* Table, bool LoadRecorder);
// Ends one start (all with Force); answers the count left.
LONG ReleaseApiSession(bool Unblock, bool Force);
// 0, or the system's error of the library load that failed.
DWORD InitApiSessionCore(HWND MainWindow, VolumeHandleTable* Table);
void TermApiSession(bool Force);
void NotificationCallbackFunc(PVOID Context);
void PollForMount(int Letter);
bool SetMountedEjectBlock(bool On);
int SetAppWindowState(const AppWindowState* State);
// Pushes the user's driver settings into the core: the result of the set, or the registry's
// error when the settings key cannot be opened.
LONG PushUserConfigValues();
void EnableWritesIfFenced(PVOID Context, int Letter);
bool GetMediaRecord(int Drive, MediaSummary* Out);
// The summary's flags, or kNoMediaRecord; the name (ANSI) and the block counts when asked for.
LONG GetMediaInfoA(int Drive, LPSTR Name, DWORD Size, ULONG* Remaining, ULONG* Capacity);

// The table the session was given, and the application's count of starts.
VolumeHandleTable* SessionVolumeHandles();
LONG ApiSessionCount();

// The per-user settings key the session reads.
constexpr char kSettingsKey[] = "Software\\Korvane\\Tovanel\\Settings";

}  // namespace disc
