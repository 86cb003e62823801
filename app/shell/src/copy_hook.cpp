// The copy hook: the shell copying or moving the temporary folder of a captured drop onto a drive
// the system serves hands the drop to the application instead, and the shell's copy is
// cancelled. Everything else goes on.
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <strings.h>

#include "drop_handoff.h"
#include "handler.h"
#include "shell_state.h"

namespace tovshell {

// The user's clipboard is left as it is: the hand-off takes nothing from it.
UINT handler::XCopyHook::CopyCallback(HWND, UINT wFunc, UINT, LPCSTR pszSrcFile, DWORD, LPCSTR pszDestFile, DWORD) {
  if (wFunc != FO_MOVE && wFunc != FO_COPY) return IDYES;
  if (!EnsureApiSession() || !pszSrcFile) return IDYES;
  const int drive = DriveIndexOf(pszDestFile);
  if (drive < 0 || !disc::IsDriveEnabled(drive)) return IDYES;
  if (!MediumRecognised(drive, nullptr) || (MediaFlagsOf(drive) & CCI_MEDIA_READ_ONLY)) return IDYES;
  if (State().DropFolder.empty() || strcasecmp(pszSrcFile, State().DropFolder.c_str()) != 0) return IDYES;
  // A drop the application already took (a blank disc's, at its capture) is not sent twice.
  if (!State().DropSent) SendDropBlock(wFunc);
  RemoveDirectoryA(pszSrcFile);
  return IDNO;
}

}  // namespace tovshell
