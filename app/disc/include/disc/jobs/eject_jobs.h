// The eject and close-session threads: EjectThread_R closes the session of a write-once disc
// (the tray opens when the close ends); EjectThread_RW closes the session of a rewritable disc,
// or dismounts and ejects it. Both copy their record, signal its started event once, give the
// drive's semaphores back on every path and end by posting WM_USER_ERASE_DONE.
#pragma once
#include <windows.h>

#include <cstdint>

#include "disc/storage_sequences.h"

namespace disc {

// The callbacks a close request carries; the storage sequence itself calls none of them.
typedef uintptr_t (*RenamePromptFunction)(uintptr_t Drive, uintptr_t Folder, uintptr_t Detail, uintptr_t Name,
                                          uintptr_t Result, uintptr_t MaxLength, uintptr_t DirRecords,
                                          uintptr_t DirRecordsLength, uintptr_t Wide, uintptr_t Reason);
typedef void (*CloseNoticeFunction)(uintptr_t Flag, void* Notice);
// Told the storage code of a failed close (a pointer to it; null: nothing to tell); answers 1.
typedef int (*StorageErrorFunction)(const uint32_t* Code);

struct CloseSessionRequest {
  CloseSessionJob Job;  // what CloseSessionViaStorage reads; the threads set EjectAfter and Window
  RenamePromptFunction RenamePrompt;
  StorageErrorFunction StorageError;
  CloseNoticeFunction Notice;
  HWND CallbackContext;  // the progress window
};

// The heap record a close notice carries; CloseNoticeCallback frees it.
struct CloseNotice {
  uint32_t Reserved;
  uint32_t Code;
  uint32_t Drive;
};
constexpr uint32_t kCloseNoticeNoRoom = 1002;

struct EjectJobRecord {
  HWND ProgressWindow;
  HWND PrepWindow;
  HWND MainWindow;
  HANDLE StartedEvent;
  int Drive;
  CloseSessionRequest* Close;  // null: eject without closing
};

// String ids and error word of the eject jobs.
constexpr UINT kSparingInUseText = 35253;
constexpr UINT kSparingInUseDetail = 35255;
constexpr UINT kMountRainierEjectText = 57349;
constexpr UINT kCloseNoRoomText = 57362;
constexpr UINT kEjectProgressTitle = 57463;
constexpr UINT kEjectProgressWait = 215;
constexpr UINT kEjectPrepText = 197;
constexpr DWORD kCloseFailedWord = 0x64000003;

DWORD WINAPI EjectThread_R(LPVOID Record);
DWORD WINAPI EjectThread_RW(LPVOID Record);

uintptr_t RenamePromptRelay(uintptr_t Drive, uintptr_t Folder, uintptr_t Detail, uintptr_t Name, uintptr_t Result,
                            uintptr_t MaxLength, uintptr_t DirRecords, uintptr_t DirRecordsLength, uintptr_t Wide,
                            uintptr_t Reason);
void CloseNoticeCallback(uintptr_t Flag, void* Notice);

// The log line of a failed close: its stage's name and the storage code for stage-coded results.
const char* CloseStageName(uint32_t Result);
// The storage code of a failed close's result: the result itself up to 256, else the code its
// stage carries (97065 in a stage gives 65).
uint32_t CloseStorageCode(uint32_t Result);

}  // namespace disc
