// Files on the machine's clipboard, as programs exchange them: the names as CF_HDROP and, in
// the format "Preferred DropEffect", whether a paste copies them (1) or moves them (2).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace shell {

#define DROPEFFECT_NONE 0
#define DROPEFFECT_COPY 1
#define DROPEFFECT_MOVE 2

// Puts the files on the clipboard, for copying or (Cut) moving.
bool PutFilesOnClipboard(HWND Owner, const std::vector<std::string>& Paths, DWORD Effect);
// True when the clipboard holds files.
bool ClipboardHasFiles();
// Copies or moves the clipboard's files into the folder through the shell's file operation
// (with its copy hooks); a move empties the clipboard, as its files are gone.
bool PasteFiles(HWND Owner, const std::string& Folder);
// Copies or moves the files into the folder as the shell does; says "copied N" or "moved N".
bool CopyFilesInto(HWND Owner, const std::vector<std::string>& Paths, const std::string& Folder, DWORD Effect);

}  // namespace shell
