#include "disc/drop/own_session.h"

#include <disc/app_log.h>
#include <disc/drive_status.h>
#include <disc/jobs/job_messages.h>
#include <disc/storage_sequences.h>

namespace disc {

namespace {

// The close job of a drop, as the storage sequence reads it.
constexpr uint32_t kDropCloseOptions = 8;
// The mount after the close is waited for once a second, for two minutes at most.
constexpr int kMountChecks = 120;
constexpr DWORD kMountStepMs = 1000;

}  // namespace

bool OwnSessionToClose(int Drive) {
  VolumeIdentity id = {};
  IdentifyRewritableVolume(Drive, &id);
  if (id.Status == VOLUME_WRONG_MEDIUM) IdentifyWriteOnceVolume(Drive, &id);
  return id.Match != 0;
}

bool CloseOwnSession(int Drive, JobWindow& Jobs) {
  AppLogLine(3, "HandleDrop, closing the open session of drive %c", 'A' + Drive);
  StayAwake();
  SendMessageA(Jobs.Main, WM_USER_DISABLEAUTOPLAYPOPUPS, 0, 0);
  Jobs.CloseRunning[Drive] = 1;
  CloseSessionJob job = {Drive, kDropCloseOptions, FALSE, Jobs.Main, nullptr, FALSE};
  const uint32_t result = CloseSessionViaStorage(&job);
  Jobs.CloseRunning[Drive] = 0;
  SendMessageA(Jobs.Main, WM_USER_ENABLEAUTOPLAYPOPUPS, 0, 0);
  MayRest();
  if (result != 0) {
    AppLogLine(1, "HandleDrop, closing the session failed, %#x", result);
    return false;
  }
  for (int check = 0; check < kMountChecks && IsDriveMounted(Drive, nullptr, nullptr) != 1; ++check)
    Sleep(kMountStepMs);
  return true;
}

}  // namespace disc
