#include "shell_commands.h"

#include <shell32/notify_icon.h>

#include <cstdio>
#include <algorithm>
#include <sstream>
#include <vector>

#include "shell_view.h"

namespace shell {
namespace {

void Say(const std::string& Line) {
  std::fputs((Line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool Fail(const std::string& Why) {
  Say("error: " + Why);
  return false;
}

std::vector<WIN32_NOTIFY_ICON> Icons() {
  const DWORD count = Win32NotifyIcons(nullptr, 0);
  std::vector<WIN32_NOTIFY_ICON> icons(count == DWORD(-1) ? 0 : count);
  const DWORD listed = Win32NotifyIcons(icons.data(), DWORD(icons.size()));
  icons.resize(listed == DWORD(-1) ? 0 : std::min<size_t>(listed, icons.size()));
  return icons;
}

std::string Hex(uint64_t Value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(Value));
  return text;
}

struct MouseName {
  const char* Name;
  UINT Message;
};
const MouseName kMouse[] = {{"ldown", WM_LBUTTONDOWN}, {"lup", WM_LBUTTONUP}, {"ldouble", WM_LBUTTONDBLCLK}, {"rup", WM_RBUTTONUP}};

bool Drives(HWND View, std::istringstream&) {
  const std::vector<std::string> lines = DriveLines();
  for (const std::string& l : lines) Say(l);
  ShowInView(View, lines);
  return true;
}

bool Open(HWND View, std::istringstream& In) {
  std::string folder;
  std::getline(In >> std::ws, folder);
  std::vector<std::string> lines;
  if (folder.empty() || !FolderLines(folder, &lines)) return Fail("cannot open \"" + folder + "\"");
  for (const std::string& l : lines) Say(l);
  ShowInView(View, lines);
  return true;
}

bool ListIcons(HWND, std::istringstream&) {
  const std::vector<WIN32_NOTIFY_ICON> icons = Icons();
  for (size_t i = 0; i < icons.size(); ++i)
    Say("icon " + std::to_string(i) + " window=" + Hex(reinterpret_cast<uintptr_t>(icons[i].Window)) +
        " id=" + std::to_string(icons[i].Id) + " process=" + std::to_string(icons[i].ProcessId) +
        " message=" + Hex(icons[i].CallbackMessage) + " tip=\"" + icons[i].Tip + "\"");
  return true;
}

bool ClickIcon(HWND, std::istringstream& In) {
  size_t index = 0;
  std::string mouse;
  if (!(In >> index >> mouse)) return Fail("icon-click N ldown|lup|ldouble|rup");
  const std::vector<WIN32_NOTIFY_ICON> icons = Icons();
  if (index >= icons.size()) return Fail("no icon " + std::to_string(index));
  for (const MouseName& m : kMouse)
    if (mouse == m.Name)
      return ShellNotifyIconClick(icons[index].Window, icons[index].Id, m.Message) || Fail("the icon went");
  return Fail("no mouse message \"" + mouse + "\"");
}

bool Dump(HWND View, std::istringstream&) {
  std::string tree(WindowUiDumpTree(View, nullptr, 0), '\0');
  WindowUiDumpTree(View, tree.data(), DWORD(tree.size()));
  tree.resize(tree.find('\0') == std::string::npos ? tree.size() : tree.find('\0'));
  std::fputs(tree.c_str(), stdout);
  return true;
}

struct Command {
  const char* Name;
  bool (*Run)(HWND View, std::istringstream& Arguments);  // false when it failed (and said why)
};
const Command kCommands[] = {
    {"drives", Drives}, {"open", Open}, {"icons", ListIcons}, {"icon-click", ClickIcon}, {"dump", Dump},
};

}  // namespace

bool RunCommand(HWND View, const std::string& Line) {
  std::istringstream in(Line);
  std::string verb;
  in >> verb;
  if (verb.empty()) return true;
  if (verb == "quit") {
    Say("ok");
    return false;
  }
  for (const Command& c : kCommands) {
    if (verb != c.Name) continue;
    if (c.Run(View, in)) Say("ok");
    return true;
  }
  Say("error: no command \"" + verb + "\"");
  return true;
}

}  // namespace shell
