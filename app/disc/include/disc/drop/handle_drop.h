// The routine every drop ends in: a usable disc made sure of, the drop scanned, and its files
// copied onto one disc or spanned over several.
#pragma once
#include <shell32/drop_files.h>
#include <windows.h>

#include <string>

#include "disc/drop/drop_host.h"

namespace disc {

// Filled by the main window on its stack; the thread copies what it needs and signals Started.
struct DropJob {
  int Drive = 0;
  HDROP Drop = nullptr;  // none for a paste
  HANDLE Started = nullptr;
  int Move = 0;
  DropHost* Host = nullptr;
  char Destination[MAX_PATH + 1] = {};  // empty: the root of the drive
};

// How one drop ended.
enum class DropOutcome { Stopped, Copied, CopyFailed, Aborted, Spanned };

// The thread entry of a drop; Parameter is the DropJob.
DWORD WINAPI DropThread(LPVOID Parameter);
// The thread entry of a paste: the files on the clipboard dropped as the DropJob says (its drop
// handle is not read); the clipboard is emptied only when cut files were refused.
DWORD WINAPI OnPaste(LPVOID Parameter);

// The whole decision of one drop. The drop handle is released on every way out unless the
// names came from the clipboard. *Outcome (may be null) tells how it ended.
int HandleDrop(HDROP Drop, bool FromPaste, int Drive, const std::string& Destination, DropHost& Host, bool Move,
               DropOutcome* Outcome = nullptr);

// Whether a span runs in the process now.
bool SpanRunning();

}  // namespace disc
