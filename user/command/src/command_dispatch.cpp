// The dispatcher: each command line's keyword found in the table and run, after the drives
// were prepared and found available.
#include <com/com_api.h>

#include <cctype>
#include <cstring>

#include "command_processor.h"
#include "drive_lock_binding.h"
#include "owner_drawn_controls.h"

namespace {

// While this is false CmdDispatch drops every command; CmdInit sets it, CmdTerm and CmdReset clear
// it.
bool gInitialised = false;

bool Same(const char* A, const char* B) { return strcasecmp(A, B) == 0; }

void Resident(int, char**) { KernelShellSetResident(TRUE); }
void Exit(int, char**) { KernelShellSetResident(FALSE); }
void CloseSession(int C, char** W) { CmdStartOperation(OP_UNMOUNT, 5, C, W); }
void Rewind(int C, char** W) { CmdStartOperation(OP_REWIND, 0, C, W); }
void Retension(int C, char** W) { CmdStartOperation(OP_RETENSION, 0, C, W); }
void PrepareForWrites(int C, char** W) { CmdStartOperation(OP_PREPAREFORWRITES, 0, C, W); }
void Eject(int C, char** W) { CmdStartOperation(OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT, C, W); }
void Disable(int C, char** W) {
  if (const char letter = CmdDriveArgument(C, W)) CmdSetUserEnabled(FALSE, letter);
}
void Enable(int C, char** W) {
  if (const char letter = CmdDriveArgument(C, W)) CmdSetUserEnabled(TRUE, letter);
}
// The enable is asked for only when the disable was accepted.
void Reset(int C, char** W) {
  if (CmdStartOperation(OP_DISABLE, 0, C, W)) CmdStartOperation(OP_ENABLE, 0, C, W);
}
void LengthyMount(int C, char** W) { CmdMountDialog(C, W, FALSE); }
void RecoveryMount(int C, char** W) { CmdMountDialog(C, W, TRUE); }
void AddNewDrive(int, char**) { CmdAddNewDrive(); }
void StartTaskbarIcon(int, char**) { CmdStartTaskbarIcon(); }
void KillTaskbarIcon(int, char**) { CmdKillTaskbarIcon(); }
void KillAll(int, char**) { CmdKillAll(); }

struct Command {
  const char* Keyword;
  void (*Handler)(int Count, char** Words);
};
// Keywords are compared without regard to case, and the first match runs. FORMAT and MOUNT are not
// here: CmdDispatch serves them through SwitchOver alone.
constexpr Command kCommands[] = {
    {"RESIDENT", Resident},
    {"EXIT", Exit},
    {"LENGTHYMOUNT", LengthyMount},
    {"RECOVERYMOUNT", RecoveryMount},
    {"CLOSESESSION", CloseSession},
    {"REWIND", Rewind},
    {"RETENSION", Retension},
    {"PREPAREFORWRITES", PrepareForWrites},
    {"EJECT", Eject},
    {"DISABLE", Disable},
    {"ENABLE", Enable},
    {"RESET", Reset},
    {"PROPERTIES", CmdProperties},
    {"PREFERENCES", CmdPreferences},
    {"ADDNEWDRIVE", AddNewDrive},
    {"STARTTASKBARICON", StartTaskbarIcon},
    {"KILLTASKBARICON", KillTaskbarIcon},
    {"KILLALL", KillAll},
    {"BACKGROUNDFORMAT", CmdBackgroundFormat},
};

// FORMAT and MOUNT of a drive the core does not hold yet: the drives it holds let go, and the
// named one is taken, so that the program that asked finds it ready.
void SwitchOver(char Drive) {
  DriveWords w;
  // Nothing is let go when the status cannot be read or the drive is already attached.
  if (!CmdReadStatus(Drive, &w) || (w.Status2 & S2_ATTACHED)) return;
  // Drives A to C are not considered. Each unmount runs to its end before the next one, so the
  // others are done with when the named drive is mounted.
  for (char l = 'D'; l <= 'Z'; ++l)
    if (l != Drive && CmdAttached(l)) CmdRunOperationToEnd(l, OP_UNMOUNT, 0);
  // The status is read again because the unmounts take time and the drive may have been attached
  // meanwhile.
  if (CmdReadStatus(Drive, &w) && !(w.Status2 & S2_ATTACHED)) CmdRunOperationToEnd(Drive, OP_MOUNT, 0);
}

}  // namespace

const KernelShellProgram& CmdProgram() {
  static const KernelShellProgram program = {"MEK_COMMAND_32", "Korvane Kernel Shell", CmdInit, CmdTerm, CmdDispatch};
  return program;
}

// Reports TRUE even when a step failed: the program goes on, but its commands are ignored. The
// steps run in order and stop at the first failure, after which the instance is ended again.
BOOL CmdInit(HWND MainWindow) {
  gInitialised = MekInitInstance() && MekInitCallbacks1(MainWindow) && RegisterOwnerDrawnControls();
  if (!gInitialised) MekTermInstance();
  return TRUE;
}

void CmdTerm() {
  CmdCloseDialogs();
  ReleaseDriveLockLibrary();
  MekTermInstance();
  gInitialised = false;
}

// Unlike CmdTerm, this stops the preparation timer and does not end the instance; commands are
// ignored until CmdInit succeeds again.
void CmdReset() {
  CmdCloseDialogs();
  ReleaseDriveLockLibrary();
  CmdStopPreparationTimer();
  gInitialised = false;
}

// Words[1] is the keyword and Words[2], if given, the drive.
void CmdDispatch(int Count, char** Words) {
  if (!gInitialised || Count < 2) return;
  const HRESULT com = CoInitialize(nullptr);
  const char* keyword = Words[1];
  // Only the first character counts: "e:" gives 'E', while a word that starts with a digit gives
  // 0, no drive.
  const char drive = Count >= 3 && std::isalpha(static_cast<unsigned char>(Words[2][0]))
                         ? static_cast<char>(std::toupper(static_cast<unsigned char>(Words[2][0])))
                         : 0;
  // A result of 2 from the preparation drops the command.
  if (CmdPrepareDrives(TRUE, drive) != 2) {
    bool ok = true;
    for (char l = 'A'; l <= 'Z'; ++l) {
      // One supported drive that is not available blocks the command, whichever drive was named.
      // After another drive has failed the loop goes on, so that the named one is still asked,
      // with its flag set; a failure of the named drive ends the loop.
      if (!DriveSupported(l) || DriveAvailable(l, l == drive)) continue;
      ok = false;
      if (l == drive) break;
    }
    if (ok && drive && (Same(keyword, "FORMAT") || Same(keyword, "MOUNT"))) SwitchOver(drive);
    if (ok) {
      for (const Command& c : kCommands) {
        if (!Same(c.Keyword, keyword)) continue;
        // Handlers get the line shifted by one: the keyword is their word 0 and the drive their
        // word 1.
        c.Handler(Count - 1, Words + 1);
        break;
      }
    }
  }
  // Each successful CoInitialize needs its own CoUninitialize, also when it returned S_FALSE
  // because COM was already running on this thread; a failed one must not be balanced.
  if (SUCCEEDED(com)) CoUninitialize();
}
