// The system's own CD burning: its recorder choice in the user's "CD Burning" settings, which
// the application moves aside while it uses a drive as its own recorder and puts back after,
// and the watcher that keeps the core from mounting a blank disc in that recorder while files
// wait in the staging folder to be burnt.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace disc {

constexpr char kCdBurningKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CD Burning";
constexpr char kRecorderIndexValue[] = "DriveIndex";
constexpr char kRecorderNameValue[] = "CD Recorder Drive";
constexpr char kSavedIndexValue[] = "Save DriveIndex";
constexpr char kSavedNameValue[] = "Save CD Recorder Drive";
constexpr char kCurrentMediaKey[] = "Current Media";
constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kStagingFolderValue[] = "CD Burning";

constexpr LONG kImapiValueMissing = 10;  // the value is missing or not a REG_DWORD
constexpr LONG kImapiFailed = ERROR_GEN_FAILURE;            // 31
constexpr DWORD kRecorderNameSize = 255;
constexpr DWORD kStagingFolderSize = 512;

// One recorder choice as read: what of it is set.
struct ImapiRecorder {
  DWORD Index = 0;
  bool HasIndex = false;
  char Name[kRecorderNameSize + 1] = {};
  bool HasName = false;
  bool NameTooLong = false;
};

LONG ReadCdBurningFolder(LPSTR Buffer, DWORD* Size);
LONG ReadImapiDriveIndex(DWORD* Index);
LONG ReadSavedImapiDriveIndex(DWORD* Index);
// Key null: the CD Burning key is opened for the read. True unless a read failed for another
// reason than a missing value.
bool ReadImapiRecorder(HKEY Key, ImapiRecorder* Out);
bool ReadSavedImapiRecorder(HKEY Key, ImapiRecorder* Out);
bool WriteImapiRecorder(HKEY Key, DWORD Index, const char* Name);
bool WriteSavedImapiRecorder(HKEY Key, DWORD Index, const char* Name);
// Deleting a missing value counts as done.
bool DeleteImapiRecorder(HKEY Key);
bool DeleteSavedImapiRecorder(HKEY Key);
// The application takes the drive for itself: the system's choice is moved aside when it names
// the drive. 0, the key's open error, or kImapiFailed.
LONG TakeImapiRecorder(int Drive);
// And gives it back.
LONG RestoreImapiRecorder(int Drive);
// Tells Explorer to show the drives afresh.
void RefreshMyComputer();

// The watcher, owned by the main window. The mask is also changed by the main window's thread.
struct ImapiWatch {
  DWORD ThreadId = 0;
  HANDLE Thread = nullptr;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Stopped{false};
  char StagingFolder[kStagingFolderSize] = {};
  DWORD StagingFolderLength = 0;
  std::atomic<int> RecorderIndex{-1};  // the system's recorder, -1 when not known
  std::atomic<ULONG> BlockedMask{0};  // bit per drive whose mount this watcher blocked
};

// Null on systems without the staging area, or when the folder or thread cannot be had.
ImapiWatch* StartChangeNotifyThread();
// Tells the thread to stop, waits for it to end, and frees the watch.
void StopChangeNotifyThread(ImapiWatch* Watch);
void BlockDriveMount(ImapiWatch* Watch, int Drive);
void UnblockDriveMount(ImapiWatch* Watch, int Drive);
void UpdateDriveMountBlock(ImapiWatch* Watch, int Drive);
// 1 when the folder has no entry but "." and "..", else 0.
int FolderIsEmpty(const char* Path, DWORD Size);

}  // namespace disc
