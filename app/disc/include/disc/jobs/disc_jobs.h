// The worker threads of the long disc jobs: format, erase, making a closed disc writable again,
// stopping a background format, waiting for a format to end, renaming a volume and settling a
// newly inserted disc. Each is started with the address of its record on the starter's stack,
// copies it and signals the record's started event once; from then on it works on its copy. A
// job's starter holds the drive's job semaphore (and, where its flow says so, the cross-session
// semaphore); the thread gives back what it was handed on every path and tells the main window.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "disc/drive_status.h"
#include "disc/format_choice.h"

namespace disc {

struct EraseJobRecord {
  int Drive;
  uint32_t MediaFlags;
  HANDLE StartedEvent;
  HWND MainWindow;
  HWND ProgressWindow;  // or null
  int EraseKind;        // always 0
  int MountedAtStart;
};

struct ArrivalJobRecord {
  int Drive;
  HWND MainWindow;
  HANDLE StartedEvent;
};

struct RenameVolumeRequest {
  HANDLE StartedEvent;
  std::string Root;  // "X:"
  std::string Label;
};

// Shared by the copy that starts the wait and the waiting thread, which may outlive the copy:
// whichever lets go last frees it and closes its event.
struct WaitForMountRecord {
  HWND MainWindow = nullptr;
  int Drive = 0;
  HANDLE StopEvent = nullptr;  // manual-reset; set once the copy has ended
  WaitForMountRecord() = default;
  WaitForMountRecord(const WaitForMountRecord&) = delete;
  WaitForMountRecord& operator=(const WaitForMountRecord&) = delete;
  ~WaitForMountRecord();
};

// String ids of the jobs' own messages.
constexpr UINT kFormatInterruptedText = 35010;
constexpr UINT kFormatInterruptedDetail = 35350;
constexpr UINT kFormatInterruptedCaption = 139;
constexpr UINT kCannotMakeWritableText = 57347;
constexpr UINT kMakeWritableLossText = 57500;  // the format erases the disc's files (drive letter)
constexpr UINT kDriveNotPreparedText = 175;
constexpr UINT kRenameFailedText = 131;
constexpr UINT kJobCaption = 164;
// ErrorObj kinds of the jobs' failures.
constexpr int kFormatErrorKind = 1;
constexpr int kEraseErrorKind = 3;
constexpr int kCloseErrorKind = 6;

// Rounds of the format's status poll after which a failing query ends it.
constexpr int kFormatQueryFailureLimit = 100;

// Starts Routine on a worker thread with Record, whose started event is StartedEvent, and waits
// until the thread has signalled it (or has ended without doing so). False when the thread could
// not be started: the record's holdings are then still the starter's. Thread (or null) receives
// the thread's handle, which the caller closes; otherwise it is closed here.
bool StartJobThread(LPTHREAD_START_ROUTINE Routine, void* Record, HANDLE StartedEvent, HANDLE* Thread = nullptr);

DWORD WINAPI FormatJob(LPVOID Record);           // a FormatJobRecord
DWORD WINAPI EraseThread(LPVOID Record);         // an EraseJobRecord
DWORD WINAPI MakeWritableThread(LPVOID Drive);   // the drive index
DWORD WINAPI ReleaseDriveThread(LPVOID Drive);   // the drive index
DWORD WINAPI WaitForMountThread(LPVOID Record);  // a heap std::shared_ptr<WaitForMountRecord>, freed here
DWORD WINAPI RenameVolumeThread(LPVOID Record);  // a RenameVolumeRequest
DWORD WINAPI DeviceArrivalThread(LPVOID Record); // an ArrivalJobRecord

// Starts WaitForMountThread with its own share of Record. The format the thread waits for is
// counted as running (the thread lowers the count at its end); false when it could not start.
bool StartWaitForMount(const std::shared_ptr<WaitForMountRecord>& Record);

// Reformats a closed disc so that it becomes writable again; 1 on success, 0 on failure or when
// the user, warned that the disc's files are erased (KeepUdf 0), declines. The caller holds the
// drive's semaphores and releases them.
int MakeWritable(int Drive, int KeepUdf);

// The part of Item that starting its format operation reads.
FormatRequest FormatRequestOf(const FormatItem& Item);

// Shows a job's failure as an error of Kind for the drive with Code as its error word.
void ShowJobError(int Kind, int Drive, DWORD Code);
// Captures the recorder's command log of the drive after a failure.
void CaptureRecorderLog(int Drive);

}  // namespace disc
