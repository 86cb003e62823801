// ZevSetup1 and ZevVersion1: one engine per call, the other installed copy found, the install
// or uninstall run, and the engine's log handed back.
#include <common/profile.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pass_state.h"

namespace {

constexpr char kComponentIni[] = "ZEV\\ZEV.INI";
constexpr char kComponentFolder[] = "ZEV";
constexpr char kUpgradedText[] = " files upgraded\n";

// This module, found by an address inside it (a copy loaded from another file is another module).
HMODULE OwnModule() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnModule), &self);
  return self;
}

void AppendText(PassState* State, const char* Text) {
  if (!State->Text || State->Room <= 1) return;
  const size_t n = std::min<size_t>(std::strlen(Text), State->Room - 1);
  std::memcpy(State->Text, Text, n);
  State->Text += n;
  State->Room -= static_cast<DWORD>(n);
  *State->Text = '\0';
}

// The folder the uninstall removes at the next restart, in the running system's Windows folder.
void ScheduleComponentFolderRemoval() {
  char windows[kSetupPathSize];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return;
  const std::string folder = std::string(windows, n) + "\\System32\\ZEV";
  MoveFileExA(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

ZEVINST_API DWORD ZevVersion1(LPSTR Out, DWORD Size) {
  if (Out && Size > 0) {
    std::strncpy(Out, InstallerVersionText(), Size - 1);
    Out[Size - 1] = '\0';
  }
  return 0;
}

ZEVINST_API DWORD ZevSetup1(DWORD Flags, LPCSTR Target, LPCSTR Client, LPSTR Text, DWORD Size) {
  PassState state;
  state.Self = OwnModule();
  state.Target = Target;
  state.Client = Client ? Client : "";
  state.CallerFlags = Flags;
  if (Text && Size > 0) {
    Text[0] = '\0';
    state.Text = Text;
    state.Room = Size;
  }
  BOOL failed = FALSE;
  state.Engine = CreateSetupEngine(Target, state.Self, &failed);
  if (!state.Engine) return failed ? kZevFailed | kZevNoWindowsFolder : kZevFailed;
  char ini[kSetupPathSize];
  state.IniPath = state.Engine->BuildFilePath(kFolderSystem, kComponentIni, nullptr, ini, sizeof ini);
  state.Engine->SetComponentFolder(kFolderSystem, kComponentFolder);
  state.Engine->SetComponentFolderWow64(kFolderSysWow64, kComponentFolder);
  FindOtherInstaller(&state);
  if (Flags & kZevInstall) {
    DoInstall(&state);
  } else if (Flags & kZevUninstall) {
    DoUninstall(&state);
  }
  if (state.Other) FreeLibrary(state.Other);
  state.Other = nullptr;
  // Only an uninstall that removed the system takes its folder away: one refused (other
  // clients remain, nothing to remove) or failed leaves it, with the clients' list in it. The
  // folder is the running system's: an uninstall from another installation leaves it alone.
  if ((Flags & kZevUninstall) && !(Flags & kZevInstall) && (state.Engine->Flags() & kEngineLiveSystem) &&
      !(state.Result & (kZevFailed | kZevNothingRemoved | kZevClientsRemain)))
    ScheduleComponentFolderRemoval();
  if (state.Text) {
    const DWORD n = state.Engine->ReadLog(0, state.Text, state.Room - 1);
    state.Text[n] = '\0';
    state.Text += n;
    state.Room -= n;
    if ((state.CallerFlags & kZevForce) && !(state.Result & kZevFailed)) {
      char count[16];
      std::snprintf(count, sizeof count, "%u", static_cast<unsigned>(state.Engine->GetUpgradeCount()));
      AppendText(&state, count);
      AppendText(&state, kUpgradedText);
    }
  }
  state.Engine->Release();
  return state.Result;
}
