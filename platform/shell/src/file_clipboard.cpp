/*
 * Passes lists of files through the clipboard as two blocks, the names and the wanted drop effect,
 * and carries a paste out with the shell's file operation. Putting files builds both blocks before
 * the clipboard is opened; pasting copies both out and closes the clipboard again before the
 * operation starts. The copying step also serves drops, which bring their names without the
 * clipboard.
 */
#include "file_clipboard.h"

#include <shell32/file_operation.h>

#include <cstring>

#include "item_data_object.h"
#include "shell_output.h"

namespace shell {
namespace {

UINT EffectFormat() { return RegisterClipboardFormatA("Preferred DropEffect"); }

HGLOBAL EffectBlock(DWORD Effect) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof Effect);
  void* bytes = block ? GlobalLock(block) : nullptr;
  if (!bytes) {
    if (block) GlobalFree(block);
    return nullptr;
  }
  std::memcpy(bytes, &Effect, sizeof Effect);
  GlobalUnlock(block);
  return block;
}

// The clipboard's files and effect (copy when it names none); false when it cannot be opened.
bool ReadClipboardFiles(HWND Owner, std::vector<std::string>* Paths, DWORD* Effect) {
  if (!OpenClipboard(Owner)) return false;
  *Paths = DropBlockNames(GetClipboardData(CF_HDROP));
  *Effect = DROPEFFECT_COPY;
  // The block stays the clipboard's, so its value is copied out and the block is not freed. One
  // shorter than a DWORD is ignored, and the effect stays copy.
  if (HANDLE block = GetClipboardData(EffectFormat()); block && GlobalSize(block) >= sizeof(DWORD)) {
    if (const void* bytes = GlobalLock(block)) {
      std::memcpy(Effect, bytes, sizeof(DWORD));
      GlobalUnlock(block);
    }
  }
  CloseClipboard();
  return true;
}

}  // namespace

bool PutFilesOnClipboard(HWND Owner, const std::vector<std::string>& Paths, DWORD Effect) {
  HGLOBAL names = MakeDropBlock(Paths), effect = EffectBlock(Effect);
  // Until SetClipboardData takes them the blocks are ours, so whichever was made is freed here.
  if (!names || !effect || !OpenClipboard(Owner)) {
    if (names) GlobalFree(names);
    if (effect) GlobalFree(effect);
    return Fail("the clipboard cannot be opened");
  }
  EmptyClipboard();
  const bool put = SetClipboardData(CF_HDROP, names) && SetClipboardData(EffectFormat(), effect);
  CloseClipboard();
  return put || Fail("the clipboard did not take the files");
}

bool ClipboardHasFiles() { return IsClipboardFormatAvailable(CF_HDROP); }

bool PasteFiles(HWND Owner, const std::string& Folder) {
  std::vector<std::string> paths;
  DWORD effect = DROPEFFECT_COPY;
  if (!ReadClipboardFiles(Owner, &paths, &effect)) return Fail("the clipboard cannot be opened");
  if (paths.empty()) return Fail("the clipboard holds no files");
  // Tests one bit, so an effect of 3 (copy and move) is pasted as a move.
  const bool move = effect & DROPEFFECT_MOVE;
  if (!CopyFilesInto(Owner, paths, Folder, move ? DROPEFFECT_MOVE : DROPEFFECT_COPY)) return false;
  if (move && OpenClipboard(Owner)) {
    EmptyClipboard();
    CloseClipboard();
  }
  return true;
}

bool CopyFilesInto(HWND Owner, const std::vector<std::string>& Paths, const std::string& Folder, DWORD Effect) {
  std::string from;
  // The operation wants a list closed by an empty name: C:\a and C:\b become C:\a, zero, C:\b,
  // zero, zero.
  for (const std::string& p : Paths) from += p + '\0';
  from += '\0';
  const std::string to = Folder + '\0';
  SHFILEOPSTRUCTA operation = {};
  operation.hwnd = Owner;
  operation.wFunc = Effect == DROPEFFECT_MOVE ? FO_MOVE : FO_COPY;
  operation.pFrom = from.c_str();
  operation.pTo = to.c_str();
  operation.fFlags = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
  const int result = SHFileOperationA(&operation);
  const char* done = Effect == DROPEFFECT_MOVE ? "moved " : "copied ";
  if (result != 0) return Fail(std::string(done) + "not all: error " + std::to_string(result));
  Say(done + std::to_string(Paths.size()) + (operation.fAnyOperationsAborted ? ", some held back by a copy hook" : ""));
  return true;
}

}  // namespace shell
