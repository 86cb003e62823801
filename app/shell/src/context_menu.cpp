// The drive verbs: erase and format requests for the application, starting the application, and
// switching the system's access to the drive.
#include <disc/api_binding.h>
#include <disc/api_session.h>
#include <disc/app_messages.h>
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/main_window.h>
#include <fscore/wire/status_words.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "handler.h"
#include "shell_state.h"
#include "string_ids.h"
#include "tovshell_app.h"

namespace tovshell {
namespace {

// QueryContextMenu's text buffer is one byte longer than this, for the closing zero.
constexpr size_t kMenuTextLimit = 260;
// The shell's own items the verbs may follow whatever their text.
constexpr UINT kAnchorIds[] = {47, 30757, 31014};
// The shell's items a served drive loses on Vista and later.
constexpr UINT kRemovedOnVista[] = {56, 64, 31012, 31020};

// Bits of the media record's Flags; QueryContextMenu combines them to decide which of its items
// are grayed.
constexpr DWORD kMediaRewritable = 0x20;
constexpr DWORD kMediaDvdRam = 0x80;
constexpr DWORD kMediaReadOnly = 0x400;
constexpr DWORD kMediaDvdDashR = 0x800;
constexpr DWORD kMediaDualLayer = 0x200000;

constexpr char kAuthoringTitle[] = "Fabrin Classic";
constexpr char kDeviceToolKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Probewin.exe";

// Ties a command offset to the texts GetCommandString hands out. The access verb has no entry in
// the table, so VerbOf answers null for it.
struct Verb {
  UINT Offset;
  unsigned HelpText;
  const char* Name;
};
constexpr Verb kVerbs[] = {{kEraseOffset, kStringEraseHelp, "Eject"},
                           {kFormatOffset, kStringFormatHelp, "Format"},
                           {kStartOffset, kStringStartHelp, "Start Tovanel"}};

const Verb* VerbOf(UINT_PTR Offset) {
  for (const Verb& v : kVerbs)
    if (v.Offset == Offset) return &v;
  return nullptr;
}

// A menu text without blanks, "&" and ".", cut at the text limit.
std::string StripMenuText(const std::string& Text) {
  // Both the anchor text and the shell's item texts pass through here, so accelerator marks and
  // trailing dots cannot spoil the comparison: "&Open With..." becomes "OpenWith".
  std::string out;
  for (char c : Text)
    if (c != ' ' && c != '&' && c != '.') out += c;
  return out.substr(0, kMenuTextLimit);
}

template <size_t N>
bool Contains(const UINT (&Ids)[N], UINT Id) {
  return std::find(std::begin(Ids), std::end(Ids), Id) != std::end(Ids);
}

// A drive the system serves and has enabled loses some of the shell's own items on Vista and
// later, unless it maps defects in hardware without Mount Rainier.
bool LosesShellItems(int Drive) {
  int enabled = 0;
  // A drive whose access state cannot be read, or that is disabled, keeps the shell's items.
  if (!disc::GetDriveEnabled(Drive, &enabled) || !enabled) return false;
  ULONGLONG status1 = 0;
  ULONG status2 = 0, status3 = 0, instance = 0;
  // When the status cannot be read the exception for hardware defect mapping cannot be shown to
  // apply, so the items go. The call takes a drive letter: drive 3 is passed as 'D'.
  if (!disc::api::MekGetDriveStatus2('A' + Drive, &status1, &status2, &status3, &instance)) return true;
  return !((status1 & S1_HARDWARE_DEFECT_MAPPING) && !(status1 & S1_MOUNT_RAINER_DEVICE));
}

// By position, the new item goes in front of the one now at Position and pushes the later ones
// down, so a caller adding several must raise Position each time.
void AddItem(HMENU Menu, UINT Position, UINT Command, unsigned Text, bool Grayed) {
  InsertMenuA(Menu, Position, MF_BYPOSITION | MF_STRING | (Grayed ? MF_GRAYED : 0), Command, LoadText(Text).c_str());
}

// Writes the drives the system serves and those enabled, as ORed drive numbers ("C" is 2, "D"
// 3; "A" never counts), as the application reads and writes them.
void WriteEnabledDrives() {
  DWORD installed = 0, enableMap = 0;
  for (int n = 1; n < disc::kDriveCount; ++n) {
    if (!disc::IsWritableDrive(n)) continue;
    // The number itself is ORed in, not a bit shifted by it: drives C and E give 2 | 4 = 6.
    installed |= static_cast<DWORD>(n);
    int enabled = 0;
    if (disc::GetDriveEnabled(n, &enabled) && enabled) enableMap |= static_cast<DWORD>(n);
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, disc::kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegSetValueExA(key, "EnableMap", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enableMap), sizeof enableMap);
  RegSetValueExA(key, "InstalledDrives", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&installed), sizeof installed);
  RegCloseKey(key);
}

}  // namespace

// Walks the menu to the first anchor item, removing unwanted shell items on the way, and puts the
// verbs right after it. The drive is the one XShellExtInit::Initialize stored in the shared state,
// so that call must come first.
HRESULT handler::XContextMenu::QueryContextMenu(HMENU hmenu, UINT, UINT idCmdFirst, UINT, UINT) {
  const int drive = State().CurrentDrive;
  const std::string anchor = StripMenuText(LoadText(kStringAnchor));
  const int count = GetMenuItemCount(hmenu);
  // "at" is the position in the menu as it now stands, while "seen" counts the items of the
  // original menu. They part once an item is deleted, and "seen" still ends the loop after the
  // original count.
  for (int at = 0, seen = 0; seen < count; ++seen) {
    char text[kMenuTextLimit + 1] = "";
    if (!GetMenuStringA(hmenu, static_cast<UINT>(at), text, sizeof text, MF_BYPOSITION)) {
      ++at;  // a separator
      continue;
    }
    const UINT id = GetMenuItemID(hmenu, at);
    if (App().m_nPlatformClass == kWinVista && Contains(kRemovedOnVista, id) && LosesShellItems(drive)) {
      // "at" stays put, because the next item moves into the freed position: after deleting
      // position 2, the former item 3 is read at 2.
      DeleteMenu(hmenu, static_cast<UINT>(at), MF_BYPOSITION);
      continue;
    }
    const std::string stripped = StripMenuText(text);
    // Only the anchor's length is compared, so an item whose text goes on after the anchor's still
    // matches. The ids serve where the text does not.
    const bool isAnchor = strncasecmp(stripped.c_str(), anchor.c_str(), anchor.size()) == 0 || Contains(kAnchorIds, id);
    if (!isAnchor) {
      ++at;
      continue;
    }
    int rewritable = 0, blank = 0;
    disc::IsDriveMounted(drive, &rewritable, &blank);
    // A medium not reported blank by the mount query gets a second chance through the drive state,
    // since blank decides both grayings below.
    if (!blank) blank = disc::GetDriveState(drive, nullptr);
    CciMediaInfo media = {};
    CCI_GetMediaInfo(drive, &media);
    const DWORD flags = media.Flags;
    const bool readOnly = flags & kMediaReadOnly;
    // Erasing needs a rewritable or DVD-RAM medium that is neither read-only nor blank: flags 0x20
    // allow it, 0x420 do not.
    const bool erasable = !readOnly && !blank && (flags & (kMediaRewritable | kMediaDvdRam));
    // Besides read-only media, a written dual-layer DVD-R that is not mounted as rewritable cannot
    // be formatted: flags 0x200800 gray the item unless the medium is blank.
    const bool formatGrayed =
        readOnly || (!rewritable && !blank && (flags & kMediaDvdDashR) && (flags & kMediaDualLayer));
    const UINT position = static_cast<UINT>(at);
    AddItem(hmenu, position + 1, idCmdFirst + kEraseOffset, kStringEraseItem, !erasable);
    AddItem(hmenu, position + 2, idCmdFirst + kFormatOffset, kStringFormatItem, formatGrayed);
    AddItem(hmenu, position + 3, idCmdFirst + kStartOffset, kStringStartItem, false);
    int enabled = 0;
    // Without a readable access state there is no telling whether to offer enabling or disabling,
    // so that item is left out. The code in the result tells the shell the highest offset used
    // plus one.
    if (!disc::GetDriveEnabled(drive, &enabled)) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, kStartOffset + 1);
    AddItem(hmenu, position + 4, idCmdFirst + kAccessOffset, enabled ? kStringDisableItem : kStringEnableItem, false);
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, kAccessOffset + 1);
  }
  // No anchor was met, so no verbs were added and no command ids are claimed.
  return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
}

// Each verb answers whether it was carried out, so that the shell is not told of a success that
// did not happen.
HRESULT handler::XContextMenu::InvokeCommand(LPCMINVOKECOMMANDINFO pici) {
  METHOD_PROLOGUE(handler, ContextMenu)
  if (!pici || !IS_INTRESOURCE(pici->lpVerb)) return E_INVALIDARG;
  bool done = false;
  switch (LOWORD(reinterpret_cast<ULONG_PTR>(pici->lpVerb))) {
    case kEraseOffset: done = pThis->EraseRequest(pici->hwnd); break;
    case kFormatOffset: done = pThis->RequestFromApp(WM_USER_DISC_FORMAT, 1); break;
    case kStartOffset: {
      char arguments[16];
      // Drive 3 gives " /D3"; sixteen bytes hold the text of any int.
      std::snprintf(arguments, sizeof arguments, " /D%d", State().CurrentDrive);
      done = App().LaunchProgram(arguments, LoadText(kStringAppProgram));
      break;
    }
    case kAccessOffset: done = pThis->SwitchAccess(); break;
    default: return E_INVALIDARG;
  }
  return done ? S_OK : E_FAIL;
}

HRESULT handler::XContextMenu::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, LPSTR pszName, UINT cchMax) {
  const Verb* verb = VerbOf(idCmd);
  // An unknown offset or a missing buffer is answered with S_OK and nothing written. The zero
  // check also keeps cchMax - 1 below from wrapping round.
  if (!verb || !pszName || cchMax == 0) return S_OK;
  switch (uType) {
    case GCS_HELPTEXTA: {
      const std::string help = LoadText(verb->HelpText);
      std::snprintf(pszName, cchMax, "%s", help.c_str());
      break;
    }
    case GCS_VERBA: std::snprintf(pszName, cchMax, "%s", verb->Name); break;
    case GCS_VERBW: {
      auto* wide = reinterpret_cast<WCHAR*>(pszName);
      // cchMax counts characters with the closing zero, so "Format" with room for 4 becomes "For".
      const size_t length = std::min<size_t>(std::strlen(verb->Name), cchMax - 1);
      for (size_t i = 0; i < length; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(verb->Name[i]));
      wide[length] = 0;
      break;
    }
    default: break;
  }
  return S_OK;
}

// The request goes to a running application; without one the user may start it and repeat the
// request once it runs.
bool handler::RequestFromApp(UINT Message, WPARAM WParam) {
  const int drive = State().CurrentDrive;
  if (!State().AppWindow) {
    // Declining is the user's choice, not a failure, so it counts as carried out.
    if (MessageBoxA(nullptr, LoadText(kStringStartAppFirst).c_str(), State().AppTitle.c_str(), MB_YESNO) != IDYES)
      return true;
    return App().LaunchProgram(std::string(1, static_cast<char>(drive)), LoadText(kStringAppProgram));
  }
  // True means the message was queued; the application's work on it is not awaited.
  return PostMessageA(State().AppWindow, Message, WParam, static_cast<LPARAM>(drive));
}

bool handler::EraseRequest(HWND Owner) {
  HWND authoring = FindWindowA(nullptr, kAuthoringTitle);
  DWORD authoringProcess = 0, ownerProcess = 0;
  if (authoring) GetWindowThreadProcessId(authoring, &authoringProcess);
  if (Owner) GetWindowThreadProcessId(Owner, &ownerProcess);
  // Process 0 stands for "not found" on both sides, so a missing window and a missing owner must
  // not pass as the same process.
  if (!authoring || authoringProcess == 0 || authoringProcess != ownerProcess)
    return RequestFromApp(disc::WM_USER_DISC_ERASE, 0);
  // Invoked from inside the authoring application: the device tool erases instead.
  HKEY key = nullptr;
  char tool[MAX_PATH] = "";
  // One byte is held back because a registry string need not end in a zero; the zeroed array then
  // supplies it.
  DWORD size = sizeof tool - 1, type = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceToolKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  const LONG read = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(tool), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ || !tool[0]) return false;
  char arguments[16];
  std::snprintf(arguments, sizeof arguments, " -E%d", State().CurrentDrive);
  return StartProgram(tool, arguments);
}

// Asks the user, flips the access and reads the state again, so the answer rests on the drive's
// actual state and not on the calls' results.
bool handler::SwitchAccess() {
  const int drive = State().CurrentDrive;
  int enabled = 0;
  if (!disc::GetDriveEnabled(drive, &enabled)) return false;
  const unsigned question = enabled ? kStringDisableQuestion : kStringEnableQuestion;
  const unsigned caption = enabled ? kStringDisableCaption : kStringEnableCaption;
  if (MessageBoxA(nullptr, LoadText(question).c_str(), LoadText(caption).c_str(), MB_YESNO) != IDYES) return true;
  enabled ? disc::DisableDriveAccess(drive) : disc::EnableDriveAccess(drive);
  // The application may have started or closed since the handler was built, so its window is
  // looked up afresh.
  State().AppWindow = disc::FindMainWindow();
  if (State().AppWindow) disc::AskMainWindow(State().AppWindow, disc::WM_USER_RESCAN_DRIVES, 0, 0);
  // Must follow the switch, since it reads each drive's state anew for the registry.
  WriteEnabledDrives();
  int now = enabled;
  return disc::GetDriveEnabled(drive, &now) && now != enabled;
}

}  // namespace tovshell
