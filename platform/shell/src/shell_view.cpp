/*
 * Makes the shell's window, a frame filled by one list box, and produces the text lines shown in
 * it. DriveLines and FolderLines only build lines; ShowInView puts them into the list, which it
 * finds by kViewListId.
 */
#include "shell_view.h"

#include <shared/file_attributes.h>

#include <algorithm>

namespace shell {
namespace {

constexpr char kViewClass[] = "ZevShellView";
constexpr int kViewWidth = 400, kViewHeight = 300;

struct DriveKind {
  UINT Type;
  const char* Name;
};
const DriveKind kDriveKinds[] = {{DRIVE_REMOVABLE, "removable"}, {DRIVE_FIXED, "fixed"}, {DRIVE_CDROM, "cdrom"}};

LRESULT ViewProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  // Keeps the list as large as the client area. A WM_SIZE that comes before the list exists finds
  // no child to move, so MakeView sizes the list from the client area itself.
  if (Message == WM_SIZE) MoveWindow(GetDlgItem(Window, kViewListId), 0, 0, LOWORD(LParam), HIWORD(LParam), TRUE);
  if (Message == WM_CLOSE) PostQuitMessage(0);
  return DefWindowProcA(Window, Message, WParam, LParam);
}

}  // namespace

HWND MakeView() {
  WNDCLASSA c = {};
  c.lpfnWndProc = ViewProcedure;
  c.lpszClassName = kViewClass;
  // A class brush may be a system colour's index plus one, which keeps index 0 apart from a null
  // brush.
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassA(&c);
  HWND view = CreateWindowExA(0, kViewClass, "Machine", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kViewWidth, kViewHeight,
                              nullptr, nullptr, nullptr, nullptr);
  if (!view) return nullptr;
  RECT client;
  GetClientRect(view, &client);
  CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY, 0, 0, client.right, client.bottom,
                  view, reinterpret_cast<HMENU>(static_cast<intptr_t>(kViewListId)), nullptr, nullptr);
  return view;
}

std::vector<std::string> DriveLines() {
  std::vector<std::string> lines;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 is A, bit 1 is B and so on: a mask of 12 has bits 2 and 3 set and yields C and D.
    if (!(drives & (1u << i))) continue;
    const std::string root = std::string(1, char('A' + i)) + ":\\";
    const UINT type = GetDriveTypeA(root.c_str());
    // Stays for types not in the table, such as a network drive.
    const char* kind = "unknown";
    for (const DriveKind& k : kDriveKinds)
      if (k.Type == type) kind = k.Name;
    char label[MAX_PATH] = "";
    // A drive whose volume cannot be read still gets its line, with an empty label: D: cdrom "".
    if (!GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) label[0] = 0;
    lines.push_back(root.substr(0, 2) + " " + kind + " \"" + label + "\"");
  }
  return lines;
}

bool FolderLines(const std::string& Folder, std::vector<std::string>* Lines) {
  // Avoids a doubled backslash: "C:\" becomes "C:\*" and "C:\DATA" becomes "C:\DATA\*".
  const std::string pattern = Folder + (!Folder.empty() && Folder.back() == '\\' ? "*" : "\\*");
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern.c_str(), &found);
  // Leaves *Lines untouched; on success its former contents are replaced.
  if (find == INVALID_HANDLE_VALUE) return false;
  std::vector<std::string> folders, files;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back("folder " + name);
    else files.push_back("file " + name + " " + std::to_string((uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow));
  } while (FindNextFileA(find, &found));
  FindClose(find);
  // Compares by character code, so "B.TXT" comes before "a.txt".
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  *Lines = folders;
  Lines->insert(Lines->end(), files.begin(), files.end());
  return true;
}

void ShowInView(HWND View, const std::vector<std::string>& Lines) {
  HWND list = GetDlgItem(View, kViewListId);
  // Without the reset, new lines would be added below those of the previous listing.
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : Lines) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

}  // namespace shell
