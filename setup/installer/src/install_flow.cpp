// Install and uninstall as the clients see them: an install only when this copy is newer (an
// upgrade first has the old copy remove itself), a removal only when the last client goes.
#include <common/profile.h>

#include <string>

#include "pass_state.h"

namespace {

constexpr char kIniKeptExtension[] = "UPG";

void RegisterClient(PassState* State) {
  if (!State->Client.empty())
    ProfileSetString(State->IniPath.c_str(), kClientFolders, State->Client.c_str(), "");
}

void UnregisterClient(PassState* State) {
  if (!State->Client.empty()) ProfileDeleteKey(State->IniPath.c_str(), kClientFolders, State->Client.c_str());
}

// The old copy's removal deletes the component INI file and schedules the component folder's
// removal, as a last uninstall does: an upgrade keeps the file, with every client it lists,
// and the folder.
void UpgradeRemovingOldCopy(PassState* State, DWORD Flags) {
  char kept[kSetupPathSize], folder[kSetupPathSize];
  State->Engine->BuildFilePath(kFolderCurrent, State->IniPath.c_str(), kIniKeptExtension, kept, sizeof kept);
  const bool hadIni = CopyFileA(State->IniPath.c_str(), kept, FALSE);
  CallOtherCopy(State, Flags);
  if (hadIni) {
    CopyFileA(kept, State->IniPath.c_str(), FALSE);
    DeleteFileA(kept);
  }
  State->Engine->GetComponentFolder(folder, sizeof folder);
  State->Engine->CancelPendingDeleteOf(folder);
}

void RunPass(PassState* State) {
  RunSetupPass(State);
  if (!(State->Result & kZevFailed)) return;
  // A failed install is rolled back by an uninstall pass, with no client.
  PassState rollback = *State;
  rollback.Client.clear();
  rollback.CallerFlags = (State->CallerFlags & ~(kZevInstall | kZevForce)) | kZevUninstall;
  rollback.Result = 0;
  RunSetupPass(&rollback);
  State->Text = rollback.Text;
  State->Room = rollback.Room;
}

}  // namespace

void DoInstall(PassState* State) {
  if (State->Other && State->Other == State->Self) {
    State->Result |= kZevFailed;
  } else if (State->Comparison > 0 || (State->CallerFlags & kZevForce)) {
    if (State->OtherPresent) {
      State->Result |= kZevOtherCopy;
      if (State->Comparison != 0) {
        State->CallerFlags &= ~kZevForce;
        UpgradeRemovingOldCopy(State, (State->CallerFlags & ~(kZevInstall | kZevForce)) | kZevUninstall);
        if (State->Other) FreeLibrary(State->Other);
        State->Other = nullptr;
        State->OtherSetup = nullptr;
      }
    } else {
      State->CallerFlags &= ~kZevForce;
    }
    if (!(State->Result & kZevFailed)) RunPass(State);
  } else {
    RegisterClient(State);
    State->Result |= State->Comparison != 0 ? kZevNewerInstalled : kZevSameInstalled;
  }
  if (!State->Client.empty() && (State->Result & kZevFailed)) UnregisterClient(State);
}

void DoUninstall(PassState* State) {
  State->CallerFlags &= ~kZevForce;
  if (!State->Client.empty()) {
    UnregisterClient(State);
    if (ProfileSectionIsEmpty(State->IniPath.c_str(), kClientFolders))
      State->Client.clear();
    else
      State->Result |= kZevClientsRemain;
  }
  if (!State->Client.empty() || !State->OtherPresent) {
    State->Result |= kZevNothingRemoved;
    return;
  }
  if (State->Other == State->Self) {
    State->Other = nullptr;  // this module's own handle: not a load of ours to free
    RunSetupPass(State);
  } else {
    CallOtherCopy(State, State->CallerFlags);
  }
}
