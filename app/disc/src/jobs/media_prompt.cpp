// The copy engine's insert-disc prompt: asked again every 20 seconds until a disc is in the
// drive or the user cancels, then a short wait for the disc to settle and mount.
#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/drive_status.h"
#include "disc/jobs/job_helpers.h"
#include "disc/jobs/job_window.h"

namespace disc {

namespace {

constexpr UINT kInsertCaption = 185;
constexpr int kSecondsBetweenPrompts = 20;
constexpr int kMountRounds = 20;
constexpr int kVolumeCheckRound = 5;

void WaitForMount(int Drive) {
  bool succeeded = false;
  if (GetDriveState(Drive, &succeeded) == 1) return;
  const char root[] = {static_cast<char>('A' + Drive), ':', '\\', '\0'};
  for (int round = 1; round <= kMountRounds; ++round) {
    if (IsDriveMounted(Drive, nullptr, nullptr) == 1) return;
    Sleep(1000);
    if (round == kVolumeCheckRound) {
      char name[MAX_PATH] = {}, fileSystem[MAX_PATH] = {};
      if (GetVolumeInformationA(root, name, MAX_PATH, nullptr, nullptr, nullptr, fileSystem, MAX_PATH)) return;
    }
  }
}

}  // namespace

int PromptForMedia(int Drive, UINT Id) {
  const std::string text = AppStringWith(Id, std::string(1, static_cast<char>('A' + Drive)));
  for (;;) {
    AppLogLine(5, "OnDropFiles, prompting for media!");
    if (JobMessageBox(text, kInsertCaption, MB_OKCANCEL) == IDCANCEL) {
      AppLogLine(5, "CopyThread user quits");
      return 1;
    }
    bool present = IsMediaPresent(Drive);
    for (int second = 0; !present && second < kSecondsBetweenPrompts; ++second) {
      Sleep(1000);
      if (second + 1 < kSecondsBetweenPrompts) present = IsMediaPresent(Drive);
    }
    if (present) break;
  }
  Sleep(4000);
  WaitForMount(Drive);
  return 0;
}

}  // namespace disc
