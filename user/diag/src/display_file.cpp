// Dump and log files. A file chosen in the dialog (which asked before replacing one that exists)
// is written from its start; a log's later batches go behind what it wrote.
#include <common/file_io.h>
#include <window_ui.h>
#include <common_dialogs/file_dialog_api.h>

#include <algorithm>
#include <cstring>

#include "diag_client.h"
#include "display_window.h"

namespace {

// Lines from next to write up to End (not included), each cut to 297 characters and ended with
// CR LF; a short write stops.
bool WriteLines(DiagWin* W, ULONG End) {
  HANDLE file = FileOpen(W->FileName.c_str());
  if (!file) file = FileCreateNew(W->FileName.c_str());
  if (!file) return false;
  DWORD size = 0;
  bool ok = W->Overwrite ? FileSetSize(file, 0) && FileSetPointer(file, 0)
                         : FileGetSize(file, &size) && FileSetPointer(file, size);
  W->Overwrite = FALSE;
  for (; ok && W->NextToWrite < End; ++W->NextToWrite) {
    char line[298 + 2];
    ULONG length = DiagClientReadLine(W->Reader, W->NextToWrite, 0, line, 298);
    length = std::min<ULONG>(length, 297);
    line[length++] = '\r';
    line[length++] = '\n';
    if (FileWrite(file, line, length) != length) ok = false;
    if (!ok) break;
  }
  FileClose(file);
  return ok;
}

}  // namespace

void DiagFileStep(DiagWin* W, ULONG OpenLine) {
  W->NextToWrite = std::max(W->NextToWrite, W->First);
  if (W->FileName.empty()) return;
  const ULONG backlog = OpenLine - W->NextToWrite;
  const bool due = !W->Logging || backlog > W->Count / 3 || (W->Tick == 0 && OpenLine >= W->NextToWrite + 1);
  if (!due) return;
  // A log takes the complete lines; a dump also an open line that has text.
  if (!WriteLines(W, W->Logging ? OpenLine : W->Last + 1)) W->Logging = FALSE;
  if (!W->Logging) W->FileName.clear();
  W->Tick = 0;
}

void DiagFileChoose(DiagWin* W, BOOL Logging) {
  W->NextToWrite = 0;
  W->Logging = Logging;
  char name[300] = {};
  OPENFILENAMEA o = {};
  o.lStructSize = sizeof o;
  o.hwndOwner = W->Window;
  o.lpstrFilter = "Text Files\0*.TXT\0";
  o.lpstrFile = name;
  o.nMaxFile = sizeof name;
  o.lpstrTitle = Logging ? "Log To" : "Dump To";
  o.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
  // The chooser of a file to write: it asks before a file that exists is replaced.
  if (GetSaveFileNameA(&o)) {
    W->FileName = name;
    W->Overwrite = TRUE;
  } else {
    W->Logging = FALSE;
    W->FileName.clear();
  }
}
