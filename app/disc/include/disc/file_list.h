// "FileList.XML": the list of dropped files the application hands to another application. It is
// UTF-8 XML; each path is escaped before it goes into its element. Its shape is the four texts
// below of the resource library.
#pragma once
#include <shell32/drop_files.h>
#include <windows.h>

#include <string>
#include <vector>

namespace disc {

constexpr UINT kFileListDeclarationText = 102;
constexpr UINT kFileListOpeningText = 208;
constexpr UINT kFileListEntryText = 209;  // formatted with the escaped path
constexpr UINT kFileListClosingText = 141;

// The user's local application data folder with "\Korvane\FileList.XML"; the "Korvane" folder is
// made when missing. Empty when there is no such folder.
std::string FileListPath();

// The three steps of writing the list; each opens and closes the file and answers false when it
// could not be written.
bool CreateInfoFile(const std::string& Path);
bool AppendInfoLine(const std::string& Path, const std::string& File);
bool CloseInfoFile(const std::string& Path);

// Every file of a drop, folders walked, in the order of the drop scan.
std::vector<std::string> ListDroppedFiles(HDROP Drop);
// The whole list for the files of a drop.
bool WriteFileList(HDROP Drop, const std::string& Path);
bool WriteFileList(const std::vector<std::string>& Files, const std::string& Path);

// Text in the ANSI code page as UTF-8 with the five XML special characters escaped.
std::string XmlEscapedUtf8(const std::string& Ansi);

}  // namespace disc
