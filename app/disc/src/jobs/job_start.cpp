// What every job thread shares: its start by the starter, and the report of its failures.
#include <cstring>

#include "disc/app_log.h"
#include "disc/error_obj.h"
#include "disc/jobs/disc_jobs.h"
#include "disc/recorder_helper.h"

namespace disc {

bool StartJobThread(LPTHREAD_START_ROUTINE Routine, void* Record, HANDLE StartedEvent, HANDLE* Thread) {
  HANDLE thread = CreateThread(nullptr, 0, Routine, Record, 0, nullptr);
  if (!thread) return false;
  // The thread signals once it has copied the record; a thread that ended before that (it
  // cannot, but its end must not leave the starter waiting) ends the wait as well.
  HANDLE both[2] = {StartedEvent, thread};
  WaitForMultipleObjects(2, both, FALSE, INFINITE);
  if (Thread)
    *Thread = thread;
  else
    CloseHandle(thread);
  return true;
}

FormatRequest FormatRequestOf(const FormatItem& Item) {
  FormatRequest request = {};
  request.Drive = Item.Drive;
  request.FormatKind = Item.Type;
  request.Options = static_cast<ULONG>(Item.QuickKind);
  std::memcpy(request.Label, Item.Label, sizeof request.Label);
  request.Label[sizeof request.Label - 1] = '\0';
  request.MediaClass = Item.MediaFlags;
  return request;
}

void ShowJobError(int Kind, int Drive, DWORD Code) {
  ErrorObj error(Kind, Drive, nullptr);
  error.SetErrorWord(Code);
  error.ShowError(true, true, true);
}

void CaptureRecorderLog(int Drive) {
  RecorderAddress address = 0;
  if (recorder::AddressOfDrive(Drive, &address)) recorder::KWR4VSDCaptureCurrentCommandLog(address);
}

}  // namespace disc
