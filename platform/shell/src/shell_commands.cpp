/*
 * Turns one line of text into one shell command and its answer. RunCommand reads the verb, finds
 * it in kCommands and passes the handler the stream with the rest of the line; most path commands
 * split that with Names. A handler says its own result lines and, on failure, its own error, while
 * the closing "ok" comes from RunCommand.
 */
#include "shell_commands.h"

#include <shell32/notify_icon.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "file_clipboard.h"
#include "item_menus.h"
#include "item_properties.h"
#include "shell_output.h"
#include "shell_view.h"

namespace shell {
namespace {

// Asks for the count first, then fills a list of that size. The area may change between the two
// calls, so the smaller number holds: 3 counted and 5 reported keeps 3, 3 counted and 2 reported
// keeps 2. An answer of DWORD(-1) from either call gives an empty list.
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

// The rest of the line as names parted by "|", each without the blanks around it; none empty.
std::vector<std::string> Names(std::istringstream& In) {
  std::string rest;
  std::getline(In, rest);
  std::vector<std::string> names;
  // For " C:\A|C:\B" the bar is at 5, so characters 1 to 4 give "C:\A" and the search resumes at
  // 6; there the end, 10, stands in for a bar and "C:\B" follows. The "<=" allows one more round
  // after a trailing bar, so "a|" is seen to end in an empty name.
  for (size_t from = 0; from <= rest.size();) {
    size_t bar = rest.find('|', from);
    if (bar == std::string::npos) bar = rest.size();
    const size_t first = rest.find_first_not_of(" \t", from);
    // Guards the subtraction: with the bar at 0, bar - 1 would wrap to the largest size_t and
    // search the whole text.
    const size_t last = rest.find_last_not_of(" \t", bar == 0 ? 0 : bar - 1);
    // One blank name voids the whole list, which callers then see as empty and answer with their
    // usage text.
    if (first == std::string::npos || first >= bar || last == std::string::npos || last < first) return {};
    names.push_back(rest.substr(first, last - first + 1));
    from = bar + 1;
  }
  return names;
}

bool Open(HWND View, std::istringstream& In) {
  std::string folder;
  // The rest of the line is a single name here: "|" does not split it, and blanks at its end are
  // kept.
  std::getline(In >> std::ws, folder);
  return OpenFolder(View, folder);
}

bool Menu(HWND View, std::istringstream& In) {
  const std::vector<std::string> paths = Names(In);
  return paths.empty() ? Fail("menu PATH[|PATH...]") : ItemContextMenu(View, paths);
}

bool Properties(HWND View, std::istringstream& In) {
  const std::vector<std::string> paths = Names(In);
  return paths.size() != 1 ? Fail("properties PATH") : ShowProperties(View, paths[0]);
}

bool Drop(HWND View, std::istringstream& In) {
  std::vector<std::string> names = Names(In);
  if (names.size() < 2) return Fail("drop FOLDER|PATH[|PATH...]");
  // The first name is the target folder; what is left after the erase are the dropped paths.
  const std::string folder = names.front();
  names.erase(names.begin());
  return DropOnto(View, folder, names);
}

bool Copy(HWND View, std::istringstream& In) {
  const std::vector<std::string> paths = Names(In);
  return paths.empty() ? Fail("copy PATH[|PATH...]") : PutFilesOnClipboard(View, paths, DROPEFFECT_COPY);
}

bool Cut(HWND View, std::istringstream& In) {
  const std::vector<std::string> paths = Names(In);
  return paths.empty() ? Fail("cut PATH[|PATH...]") : PutFilesOnClipboard(View, paths, DROPEFFECT_MOVE);
}

bool Paste(HWND View, std::istringstream& In) {
  const std::vector<std::string> paths = Names(In);
  return paths.size() != 1 ? Fail("paste FOLDER") : PasteFiles(View, paths[0]);
}

// An answer for the next modal of the shell's own (a menu, a sheet, an extension's message box).
bool Answer(HWND, std::istringstream& In) {
  const std::vector<std::string> parts = Names(In);
  DWORD afterMs = 0;
  // Skips the 6 characters of "after=", so "after=250" gives 250 and text that is no number gives
  // 0. A fourth part without that prefix falls through to the usage error, as the count is then
  // not 3.
  if (parts.size() == 4 && parts[3].rfind("after=", 0) == 0) afterMs = std::strtoul(parts[3].c_str() + 6, nullptr, 10);
  else if (parts.size() != 3) return Fail("answer KIND|MATCH|ANSWER[|after=MS]");
  return GuiResponderQueueAnswer(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), afterMs) ||
         Fail("the answer was not taken");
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
  // Read afresh, so N counts in the area as it is now; if icons came or went since the "icons"
  // command, the same number may mean another icon.
  const std::vector<WIN32_NOTIFY_ICON> icons = Icons();
  if (index >= icons.size()) return Fail("no icon " + std::to_string(index));
  for (const MouseName& m : kMouse)
    if (mouse == m.Name)
      return ShellNotifyIconClick(icons[index].Window, icons[index].Id, m.Message) || Fail("the icon went");
  return Fail("no mouse message \"" + mouse + "\"");
}

bool Dump(HWND View, std::istringstream&) {
  // The first call only measures; the second fills the string, which is then cut at its first zero
  // so no terminator is printed.
  std::string tree(WindowUiDumpTree(View, nullptr, 0), '\0');
  WindowUiDumpTree(View, tree.data(), DWORD(tree.size()));
  tree.resize(tree.find('\0') == std::string::npos ? tree.size() : tree.find('\0'));
  // Not flushed here; the "ok" that RunCommand says next flushes it as well.
  std::fputs(tree.c_str(), stdout);
  return true;
}

bool Transcript(HWND, std::istringstream&) {
  std::string said(GuiResponderTranscript(nullptr, 0), '\0');
  GuiResponderTranscript(said.data(), DWORD(said.size()));
  // Cuts at the first zero, as c_str() is terminated even when the transcript fills the whole
  // string.
  said.resize(std::strlen(said.c_str()));
  std::fputs(said.c_str(), stdout);
  return true;
}

// Run gets the stream just past the verb. It must have said the error before answering false,
// because RunCommand then adds nothing.
struct Command {
  const char* Name;
  bool (*Run)(HWND View, std::istringstream& Arguments);  // false when it failed (and said why)
};
const Command kCommands[] = {
    {"drives", Drives},   {"open", Open},   {"icons", ListIcons}, {"icon-click", ClickIcon},
    {"dump", Dump},       {"menu", Menu},   {"properties", Properties}, {"drop", Drop},
    {"copy", Copy},       {"cut", Cut},     {"paste", Paste},     {"answer", Answer},
    {"transcript", Transcript},
};

}  // namespace

// False stands for quit alone: a failed or unknown command still answers true, so the caller goes
// on to the next line.
bool RunCommand(HWND View, const std::string& Line) {
  std::istringstream in(Line);
  std::string verb;
  in >> verb;
  // A blank line gets no answer at all, not even "ok".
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
