// The state of one ZevSetup1 call and the passes it runs.
#pragma once
#include <setup/setup_engine.h>
#include <windows.h>

#include <string>

#include "setup/installer_exports.h"

constexpr DWORD kVersionTextSize = 40;

struct PassState {
  std::string IniPath;      // the component INI file
  std::string Client;       // empty: none
  LPSTR Text = nullptr;     // where the next text goes
  DWORD Room = 0;           // characters left there
  LPCSTR Target = nullptr;
  SetupEngine* Engine = nullptr;
  HMODULE Self = nullptr;
  HMODULE Other = nullptr;  // another installed copy, when loaded
  ZevSetup1Function OtherSetup = nullptr;
  DWORD SetupFlags = 0;     // of the pass: SETUP_INSTALL (| SETUP_RECOUNT) or SETUP_UNINSTALL
  DWORD CallerFlags = 0;
  DWORD Result = 0;
  int Comparison = 0;       // this copy against the other: -1 older, 0 same, 1 newer
  bool OtherPresent = false;
};

// The component INI file's sections.
constexpr char kClientFolders[] = "ClientFolders";
constexpr char kVxdList[] = "VxdList";
constexpr char kPreferences[] = "Preferences";

void FindOtherInstaller(PassState* State);
void DoInstall(PassState* State);
void DoUninstall(PassState* State);
void RunSetupPass(PassState* State);
// Hands the call on to the other copy with the rest of the text and moves past what it wrote.
void CallOtherCopy(PassState* State, DWORD Flags);
// The version texts as numbers: -1, 0 or 1.
int CompareVersionTexts(LPCSTR Mine, LPCSTR Other);
// This DLL's own version text.
LPCSTR InstallerVersionText();
