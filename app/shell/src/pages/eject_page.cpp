// The eject-options page: whether to ask on eject and whether to close the disc, with the
// detailed settings one button away; the words are saved to the user's settings on Apply.
#include <disc/driver_options.h>

#include "../shell_state.h"
#include "eject_settings_dlg.h"
#include "page_ids.h"
#include "page_values.h"
#include "property_pages.h"

namespace tovshell {
namespace {

// The lowest nibble of an eject word holds the prompt setting and the next one the closing
// setting, where the value 0x10 means close on eject.
constexpr DWORD kPromptBits = 0xF, kCloseBits = 0xF0, kCloseOnEject = 0x10;

void Enable(HWND Page, int Id, bool On) { EnableWindow(GetDlgItem(Page, Id), On); }
bool Checked(HWND Page, int Id) { return IsDlgButtonChecked(Page, Id) == BST_CHECKED; }

// Each word comes from the user's settings, else from the driver's current configuration, else it
// stays as AddDrivePages left it. The starting word set there ends in 0x11, which ticks both the
// prompt and the close choice.
void InitEjectPage(HWND Page, LPARAM Record) {
  PageValues& v = Values();
  disc::DriverOptions current = {};
  const bool haveCurrent = disc::GetCurrentConfig(&current) != 0;
  if (!ReadEjectWord(kEjectOptionsName, &v.EjectOptions) && haveCurrent) v.EjectOptions = current.WriteOnceWord;
  if (!ReadEjectWord(kEjectOptionsRWName, &v.EjectOptionsRW) && haveCurrent) v.EjectOptionsRW = current.RewritableWord;
  // The saved copies are the baseline: Apply writes what differs from them and Cancel goes back to
  // them.
  v.SavedEjectOptions = v.EjectOptions;
  v.SavedEjectOptionsRW = v.EjectOptionsRW;
  CheckDlgButton(Page, kPromptCheck, ((v.EjectOptions | v.EjectOptionsRW) & kPromptBits) ? BST_CHECKED : BST_UNCHECKED);
  // The whole nibble is compared, not one bit: 0x11 counts as closing, 0x31 does not. One of the
  // two words is enough.
  const bool close = (v.EjectOptions & kCloseBits) == kCloseOnEject || (v.EjectOptionsRW & kCloseBits) == kCloseOnEject;
  CheckDlgButton(Page, kCloseChoice, close ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(Page, kKeepChoice, close ? BST_UNCHECKED : BST_CHECKED);
  Enable(Page, kSettingsButton, close);
  AddLivePage(Page);
  KeepPageRecord(Page, Record);
}

// Edits the shared words in memory; nothing reaches the user's settings before ApplyEjectWords
// runs.
void OnEjectCommand(HWND Page, int Id) {
  PageValues& v = Values();
  switch (Id) {
    case kCloseChoice:
      PageChanged(Page);
      if (Checked(Page, kCloseChoice)) {
        // Clearing 0xE0 and setting 0x10 makes the nibble exactly 1, so 0x31 becomes 0x11 and
        // passes the test in InitEjectPage.
        v.EjectOptions = (v.EjectOptions & ~0xE0u) | kCloseOnEject;
        v.EjectOptionsRW = (v.EjectOptionsRW & ~0xE0u) | kCloseOnEject;
        Enable(Page, kSettingsButton, true);
      } else {
        Enable(Page, kSettingsButton, false);
      }
      break;
    case kKeepChoice:
      PageChanged(Page);
      if (Checked(Page, kKeepChoice)) {
        // Only the closing nibble is cleared. The revision groups higher in the word remain, and
        // are there again if the user returns to closing.
        v.EjectOptions &= ~kCloseBits;
        v.EjectOptionsRW &= ~kCloseBits;
      }
      Enable(Page, kSettingsButton, (v.EjectOptions & kCloseBits) != 0);
      break;
    case kPromptCheck: {
      PageChanged(Page);
      // One checkbox stands for both words, so a click gives them the same prompt nibble, 1 or 0,
      // even if they differed before.
      const DWORD prompt = Checked(Page, kPromptCheck) ? 1 : 0;
      v.EjectOptions = (v.EjectOptions & ~kPromptBits) | prompt;
      v.EjectOptionsRW = (v.EjectOptionsRW & ~kPromptBits) | prompt;
      break;
    }
    case kSettingsButton: {
      // The dialog changes the copies only on OK; they are taken back whatever it answers.
      DWORD options = v.EjectOptions, optionsRW = v.EjectOptionsRW;
      CEjectSettingsDlg settings;
      settings.m_pParentWnd = CWnd::FromHandle(Page);
      // The write-once word goes first because SetOptions takes its second word first. The last 0
      // is the group mode and opens all three groups.
      settings.SetOptions(&options, &optionsRW, 0, 0, 0, 0);
      settings.DoModal();
      // The dialog's Defaults button writes to the copies at once, so factory words loaded there
      // arrive here even after Cancel.
      v.EjectOptions = options;
      v.EjectOptionsRW = optionsRW;
      break;
    }
    default: break;
  }
}

// Each word is handled on its own: unchanged ones are skipped, and a failed write leaves its saved
// copy alone, so the next Apply tries it again. The application is told once, and only if
// something was written.
void ApplyEjectWords() {
  PageValues& v = Values();
  bool written = false;
  if (v.EjectOptions != v.SavedEjectOptions && WriteEjectWord(kEjectOptionsName, v.EjectOptions)) {
    v.SavedEjectOptions = v.EjectOptions;
    written = true;
  }
  if (v.EjectOptionsRW != v.SavedEjectOptionsRW && WriteEjectWord(kEjectOptionsRWName, v.EjectOptionsRW)) {
    v.SavedEjectOptionsRW = v.EjectOptionsRW;
    written = true;
  }
  if (written && State().AppWindow) SendMessageA(State().AppWindow, WM_USER_REFRESH_REG, 0, 0);
}

}  // namespace

INT_PTR EjectOptionsPageDlgProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG: InitEjectPage(Page, LParam); return TRUE;
    case WM_COMMAND: OnEjectCommand(Page, LOWORD(WParam)); return TRUE;
    case WM_NOTIFY: {
      const UINT code = reinterpret_cast<const NMHDR*>(LParam)->code;
      if (code == PSN_APPLY) ApplyEjectWords();
      // The words live in the shared Values and outlast the page, so Cancel has to put the saved
      // ones back explicitly.
      if (code == PSN_RESET) {
        Values().EjectOptions = Values().SavedEjectOptions;
        Values().EjectOptionsRW = Values().SavedEjectOptionsRW;
      }
      return AcknowledgeNotice(Page, LParam);
    }
    case WM_DESTROY: RemoveLivePage(Page); return TRUE;
    default: return FALSE;
  }
}

}  // namespace tovshell
