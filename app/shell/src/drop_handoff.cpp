#include "drop_handoff.h"

#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/main_window.h>
#include <disc/shell_drop_data.h>
#include <shell32/drop_files.h>
#include <shell32/shell_folders.h>

#include <algorithm>
#include <cstring>

#include "shell_state.h"

namespace tovshell {
namespace {

constexpr char kDropFolderPattern[] = "?:\\~KRVTMP";
constexpr char kErrorCaption[] = "ERROR!!";

void FreeDropBlock() {
  if (State().DropBlock) GlobalFree(State().DropBlock);
  State().DropBlock = nullptr;
  State().DropData = {};
  State().DropSent = false;
}

}  // namespace

bool MediumRecognised(int Drive, bool* Mounted) {
  int rewritable = 0, blank = 0;
  const bool mounted = disc::IsDriveMounted(Drive, &rewritable, &blank) != 0;
  if (Mounted) *Mounted = mounted;
  return mounted || disc::GetDriveState(Drive, nullptr) != 0;
}

DWORD MediaFlagsOf(int Drive) {
  CciMediaInfo media = {};
  CCI_GetMediaInfo(Drive, &media);
  return media.Flags;
}

// A new capture replaces the pending block; the record WM_COPYDATA carries always points at the
// block that is pending, never at one already freed.
bool BuildDropBlock(const std::vector<std::string>& Names, const std::string& Target) {
  const std::vector<uint8_t> bytes = disc::BuildShellDropData(Names, Target);
  FreeDropBlock();
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes.size());
  if (!block) {
    MessageBoxA(nullptr, "OUT OF\tMEMORY", kErrorCaption, MB_OK);
    return false;
  }
  void* at = GlobalLock(block);
  if (!at) {
    GlobalFree(block);
    MessageBoxA(nullptr, "GLOBAL\tLOCK FAILED", kErrorCaption, MB_OK);
    return false;
  }
  std::memcpy(at, bytes.data(), bytes.size());
  GlobalUnlock(block);
  State().DropBlock = block;
  // Fixed memory keeps its address once unlocked.
  State().DropData = {disc::kShellDropMarker, static_cast<DWORD>(bytes.size()), at};
  return true;
}

void RetargetDropBlock(const std::string& Target) {
  auto* bytes = State().DropBlock ? static_cast<uint8_t*>(GlobalLock(State().DropBlock)) : nullptr;
  if (!bytes) return;
  std::memset(bytes + disc::kShellDropTargetAt, 0, disc::kShellDropTargetSize);
  std::memcpy(bytes + disc::kShellDropTargetAt, Target.data(),
              std::min(Target.size(), disc::kShellDropTargetSize - 1));
  GlobalUnlock(State().DropBlock);
}

// The application copies the block before it answers; its answer is awaited for a bounded time
// only, so that a hung application never hangs the shell.
void SendDropBlock(UINT Operation) {
  void* bytes = State().DropBlock && State().AppWindow ? GlobalLock(State().DropBlock) : nullptr;
  if (!bytes) return;
  const uint32_t operation = Operation;
  std::memcpy(bytes, &operation, sizeof operation);
  GlobalUnlock(State().DropBlock);
  disc::AskMainWindow(State().AppWindow, WM_COPYDATA, Operation, reinterpret_cast<LPARAM>(&State().DropData));
  State().DropSent = true;
}

std::string TemporaryDropFolder() {
  std::string path = kDropFolderPattern;
  WCHAR windows[MAX_PATH] = {};
  const bool known = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 0, windows)) && windows[0] < 0x80 &&
                     windows[0] > ' ';
  path[0] = known ? static_cast<char>(windows[0]) : 'C';
  return path;
}

// The list is made anew rather than written over the old one in place: the old list's size in
// characters need not match the 8-bit lengths of the names read from it.
bool ReplaceDropList(IDataObject* Items, const std::string& Folder) {
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (FAILED(Items->GetData(&format, &medium))) return false;
  bool wide = false;
  if (medium.tymed == TYMED_HGLOBAL && GlobalSize(medium.hGlobal) >= sizeof(DROPFILES)) {
    if (const auto* header = static_cast<const DROPFILES*>(GlobalLock(medium.hGlobal))) {
      wide = header->pFiles <= sizeof(DROPFILES) && header->fWide;
      GlobalUnlock(medium.hGlobal);
    }
  }
  ReleaseStgMedium(&medium);
  if (!wide) return false;
  // The header, the folder's name in UTF-16 with its zero, and the closing empty name.
  const size_t size = sizeof(DROPFILES) + (Folder.size() + 2) * sizeof(WCHAR);
  HGLOBAL list = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
  auto* bytes = list ? static_cast<uint8_t*>(GlobalLock(list)) : nullptr;
  if (!bytes) {
    if (list) GlobalFree(list);
    return false;
  }
  DROPFILES header = {};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(bytes, &header, sizeof header);
  for (size_t i = 0; i < Folder.size(); ++i) {
    const WCHAR c = static_cast<unsigned char>(Folder[i]);
    std::memcpy(bytes + sizeof(DROPFILES) + i * sizeof(WCHAR), &c, sizeof c);
  }
  GlobalUnlock(list);
  STGMEDIUM fresh = {TYMED_HGLOBAL, list, nullptr};
  if (FAILED(Items->SetData(&format, &fresh, TRUE))) {
    GlobalFree(list);
    return false;
  }
  return true;
}

}  // namespace tovshell
