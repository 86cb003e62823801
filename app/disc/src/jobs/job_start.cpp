// What every job thread shares: its start by the starter, and the report of its failures.
#include "disc/app_log.h"
#include "disc/error_obj.h"
#include "disc/jobs/disc_jobs.h"
#include "disc/recorder_helper.h"

namespace disc {

bool StartJobThread(LPTHREAD_START_ROUTINE Routine, void* Record, HANDLE StartedEvent) {
  HANDLE thread = CreateThread(nullptr, 0, Routine, Record, 0, nullptr);
  if (!thread) return false;
  // The thread signals once it has copied the record; a thread that ended before that (it
  // cannot, but its end must not leave the starter waiting) ends the wait as well.
  HANDLE both[2] = {StartedEvent, thread};
  WaitForMultipleObjects(2, both, FALSE, INFINITE);
  CloseHandle(thread);
  return true;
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
