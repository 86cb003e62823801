#include <com/data_object.h>
#include <disc/app_log.h>

#include <cstring>

#include "disc/drop/handle_drop.h"

namespace disc {

namespace {

constexpr DWORD kDropEffectMove = 2;

// Whether the files on the clipboard were cut rather than copied.
bool ClipboardAsksForMove() {
  IDataObject* clipboard = nullptr;
  if (OleGetClipboard(&clipboard) != S_OK || !clipboard) return false;
  FORMATETC format = {static_cast<CLIPFORMAT>(RegisterClipboardFormatA("Preferred DropEffect")), nullptr,
                      DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  DWORD effect = 0;
  if (format.cfFormat && clipboard->GetData(&format, &medium) == S_OK) {
    // A block shorter than the value is read as no effect.
    const void* data = GlobalLock(medium.hGlobal);
    if (data && GlobalSize(medium.hGlobal) >= sizeof effect) std::memcpy(&effect, data, sizeof effect);
    if (data) GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
  }
  clipboard->Release();
  return effect == kDropEffectMove;
}

}  // namespace

DWORD WINAPI OnPaste(LPVOID Parameter) {
  AppLogLine(3, "OnPaste, Paste menu option calling OnDrop if there are files to paste");
  const DropJob job = *static_cast<const DropJob*>(Parameter);
  SetEvent(job.Started);  // the record lives on the starter's stack: nothing is read after this
  const bool move = ClipboardAsksForMove();
  if (!OpenClipboard(job.Host->Jobs().Main)) return 0;
  // The clipboard's own block: it stays the clipboard's and is never released here.
  const HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  if (drop && DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0) > 0 &&
      HandleDrop(drop, true, job.Drive, job.Destination, *job.Host, move))
    EmptyClipboard();
  CloseClipboard();
  return 0;
}

}  // namespace disc
