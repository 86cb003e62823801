// The other installed copy of this DLL: loaded from the system folder by full path (never
// from the current folder or the search path), its version text compared with this one's
// numerically, so that "9.10.100a" is newer than "9.10.76a".
#include <strings.h>

#include <cstring>
#include <string>

#include "pass_state.h"

namespace {
constexpr char kInstalledCopy[] = "ZEVInstW.DLL";
constexpr char kOlderCopy[] = "ZEV\\ZEVInst.DLL";
}  // namespace

int CompareVersionTexts(LPCSTR Mine, LPCSTR Other) {
  const uint64_t mine = ParseVersionText(Mine), other = ParseVersionText(Other);
  if (mine != other) return mine > other ? 1 : -1;
  // The same numbers: texts that still differ ("9.10.76a" and "09.10.76A") count as equal.
  return 0;
}

void FindOtherInstaller(PassState* State) {
  SetupEngine* engine = State->Engine;
  char path[kSetupPathSize];
  engine->BuildFilePath(kFolderSystem, kInstalledCopy, nullptr, path, sizeof path);
  if (engine->FilePresent(path)) State->Other = LoadLibraryA(path);
  if (!State->Other) {
    engine->BuildFilePath(kFolderSystem, kOlderCopy, nullptr, path, sizeof path);
    if (engine->FilePresent(path)) State->Other = LoadLibraryA(path);
  }
  // An uninstall of an installed system without a copy in the system folder is run by this
  // copy itself; with no component INI file nothing is installed, and nothing is removed.
  if (!State->Other && (State->CallerFlags & (kZevInstall | kZevUninstall)) == kZevUninstall &&
      engine->FilePresent(State->IniPath.c_str()))
    State->Other = State->Self;
  char mine[kVersionTextSize] = {}, other[kVersionTextSize] = {};
  std::strncpy(mine, InstallerVersionText(), sizeof mine - 1);
  if (State->Other == State->Self && State->Other) {
    std::strncpy(other, mine, sizeof other);
  } else if (State->Other) {
    auto version = LibraryExport<ZevVersion1Function>(State->Other, "ZevVersion1");
    State->OtherSetup = LibraryExport<ZevSetup1Function>(State->Other, "ZevSetup1");
    if (version && State->OtherSetup) {
      version(other, sizeof other);
      other[sizeof other - 1] = '\0';
    } else {
      FreeLibrary(State->Other);
      State->Other = nullptr;
      State->OtherSetup = nullptr;
    }
  }
  State->OtherPresent = other[0] != '\0';
  State->Comparison = State->OtherPresent ? CompareVersionTexts(mine, other) : 1;
}

void CallOtherCopy(PassState* State, DWORD Flags) {
  if (!State->OtherSetup) return;
  State->Result |= State->OtherSetup(Flags, State->Target, nullptr, State->Text, State->Room);
  if (State->Text) {
    const size_t n = std::strlen(State->Text);
    State->Text += n;
    State->Room -= static_cast<DWORD>(n);
  }
}
