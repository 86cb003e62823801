/*
 * Writes a list of file paths as a UTF-8 XML file, one entry to a line. WriteFileList calls
 * CreateInfoFile once, AppendInfoLine for each file and CloseInfoFile last, and the document is
 * complete only in that order. Each step opens and closes the file through WriteText, so only the
 * path links them. The fixed XML text comes from AppString, and the names of a drop come from
 * ListDroppedFiles.
 */
#include "disc/file_list.h"

#include <shell32/shell_folders.h>

#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/drop/dropped_file_scan.h"

namespace disc {
namespace {

constexpr char kFileListFolder[] = "\\Korvane";
constexpr char kFileListName[] = "\\FileList.XML";
constexpr char kLineBreak[] = "\r\n";

// Writes Text to the file at Path, made anew or added at its end; false when it cannot.
bool WriteText(const std::string& Path, bool Create, const std::string& Text) {
  // The share mode of 0 keeps others from opening the file during the write. OPEN_ALWAYS keeps
  // what is there, and makes the file if it is gone.
  HANDLE file = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, Create ? CREATE_ALWAYS : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    AppLogLine(1, "File list %s not opened (%lu)", Path.c_str(), static_cast<unsigned long>(GetLastError()));
    return false;
  }
  DWORD written = 0;
  // A new file is written from its start and needs no seek. A write that stores fewer bytes than
  // asked counts as failed.
  const bool ok = (Create || SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER) &&
                  WriteFile(file, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr) &&
                  written == Text.size();
  // CloseHandle stands first so that the handle is closed even when the write failed.
  return CloseHandle(file) && ok;
}

// Goes by way of UTF-16, asking for the size before each conversion. Lengths are passed
// explicitly, so no terminator is counted. Text that cannot be converted gives an empty string.
std::string Utf8Of(const std::string& Ansi) {
  if (Ansi.empty()) return Ansi;
  const int wide = MultiByteToWideChar(CP_ACP, 0, Ansi.data(), static_cast<int>(Ansi.size()), nullptr, 0);
  if (wide <= 0) return std::string();
  std::u16string text(static_cast<size_t>(wide), u'\0');
  MultiByteToWideChar(CP_ACP, 0, Ansi.data(), static_cast<int>(Ansi.size()), text.data(), wide);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string XmlEscapedUtf8(const std::string& Ansi) {
  std::string out;
  // Going byte by byte is sound after the conversion: in UTF-8 the bytes of a non-ASCII character
  // are all 0x80 or above and cannot match a case.
  for (char c : Utf8Of(Ansi)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FileListPath() {
  char folder[MAX_PATH];
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder))) return std::string();
  const std::string korvane = std::string(folder) + kFileListFolder;
  // The result is not needed: the call also fails when the folder already exists, and a folder
  // that is really missing shows up when WriteText cannot open the file.
  CreateDirectoryA(korvane.c_str(), nullptr);
  return korvane + kFileListName;
}

bool CreateInfoFile(const std::string& Path) {
  return WriteText(Path, true,
                   Utf8Of(AppString(kFileListDeclarationText)) + kLineBreak + Utf8Of(AppString(kFileListOpeningText)) +
                       kLineBreak);
}

bool AppendInfoLine(const std::string& Path, const std::string& File) {
  // The escaped path is already UTF-8: the entry's own text is converted around it.
  const std::string entry = AppString(kFileListEntryText);
  // Only the first marker is replaced, and by joining strings, so percent signs in a path stay
  // plain text. For an entry a%sb, at is 1 and the text from position 3 follows the path.
  const size_t at = entry.find("%s");
  const std::string line = at == std::string::npos
                               ? Utf8Of(entry)
                               : Utf8Of(entry.substr(0, at)) + XmlEscapedUtf8(File) + Utf8Of(entry.substr(at + 2));
  return WriteText(Path, false, "\t" + line + kLineBreak);
}

bool CloseInfoFile(const std::string& Path) {
  return WriteText(Path, false, Utf8Of(AppString(kFileListClosingText)) + kLineBreak);
}

// Every file of the drop, as the drop's scan meets them: the dropped names in order, then the
// folders met, each listed in turn.
std::vector<std::string> ListDroppedFiles(HDROP Drop) {
  std::vector<std::string> files;
  ScanRules rules;
  // The scan adds the names through this pointer, so files has to live until Scan returns.
  rules.Names = &files;
  ScanInfo info;
  DropFileList().Scan(Drop, rules, info);
  return files;
}

// Stops at the first failure and leaves the unfinished file in place. An empty list still gives a
// document with its opening and closing text.
bool WriteFileList(const std::vector<std::string>& Files, const std::string& Path) {
  if (!CreateInfoFile(Path)) return false;
  for (const std::string& file : Files)
    if (!AppendInfoLine(Path, file)) return false;
  return CloseInfoFile(Path);
}

bool WriteFileList(HDROP Drop, const std::string& Path) { return WriteFileList(ListDroppedFiles(Drop), Path); }

}  // namespace disc
