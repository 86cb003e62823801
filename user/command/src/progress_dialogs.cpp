/*
 * Shows modeless dialogs that each follow one drive, with a timer refreshing the bar and a
 * one-shot status callback noticing changes. Arm reads the drive's status and registers through
 * Follow; Fired clears the spent callback and calls Arm again, so the chain runs until the status
 * says the work is over. Two maps keep one dialog per letter and kind. A dialog is entered there
 * before Arm, which may close it, and taken out before Close.
 */
#include "progress_dialogs.h"

#include <common/window_helpers.h>

#include <map>

#include "command_processor.h"
#include "command_texts.h"
#include "owner_drawn_controls.h"

namespace {

constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressTickMs = 500;
constexpr ULONG kMountFollowMask1 = 0x7;  // enabled, medium present, physically mounted
constexpr UINT kFormatHelpTopic = 1057, kMountHelpTopic = 901;

std::map<char, BackgroundFormatDLG*> gFormatDialogs;
std::map<char, MountDLG*> gMountDialogs;

}  // namespace

void ProgressBarValues(const ULONG Words[4], ULONG Out[2]) {
  const ULONG a = Words[0], b = Words[1], c = Words[2], d = Words[3];
  // Words {0, 0, 200, 50} give a maximum of 200 and a value of 150, the fourth word being what
  // remains; {30, 70, 0, 0} give 100 and 30.
  if (c) {
    Out[0] = c;
    Out[1] = c - d;
  } else if (b) {
    Out[0] = a + b;
    Out[1] = a;
  } else {
    Out[0] = 1;
    Out[1] = 0;
  }
}

void DriveProgressDLG::InitCommon() {
  TitleFor(letter_);
  BringToFront();
  SetTimer(Window(), kProgressTimer, kProgressTickMs, nullptr);
}

void DriveProgressDLG::Destroying() {
  if (Window()) KillTimer(Window(), kProgressTimer);
  // The callback holds a bare pointer to this object, so it must be cancelled before the dialog
  // goes.
  if (callback_) MekCancelCallback(callback_);
  callback_ = 0;
}

void DriveProgressDLG::ShowProgress() {
  DriveProgress progress = {};
  if (!MekGetDriveProgress(letter_, &progress)) return;
  ULONG values[2];
  ProgressBarValues(progress.Words, values);
  SendDlgItemMessageA(Window(), bar_, kControlSetValues, 0, reinterpret_cast<LPARAM>(values));
}

bool DriveProgressDLG::Follow(ULONG Mask1, ULONG Mask2, ULONG Mask3) {
  // Uses the status words stored by the latest MekGetDriveStatus2, so Arm has to read them first.
  callback_ = MekCallOnDriveStatusChange2(letter_, static_cast<ULONG>(status1_), static_cast<ULONG>(status1_ >> 32),
                                          status2_, status3_, instance_, Mask1, 0, Mask2, Mask3, Fired, this);
  return callback_ != 0;
}

void DriveProgressDLG::Fired(PVOID Context) {
  auto* self = static_cast<DriveProgressDLG*>(Context);
  // Arm returns at once while callback_ is set, so it is cleared first.
  self->callback_ = 0;
  self->Arm();
}

void BackgroundFormatDLG::Arm() {
  if (callback_) return;
  const bool read = MekGetDriveStatus2(letter_, &status1_, &status2_, &status3_, &instance_) != 0;
  if (!read || !(status2_ & S2_BACKGROUNDFORMATTING) || !Follow(0, S2_BACKGROUNDFORMATTING, 0)) {
    // The background format is over, or cannot be followed.
    gFormatDialogs.erase(letter_);
    Close();
  }
}

INT_PTR BackgroundFormatDLG::Procedure(UINT Message, WPARAM WParam, LPARAM) {
  switch (Message) {
    case WM_INITDIALOG:
      InitCommon();
      return TRUE;
    case WM_TIMER:
      ShowProgress();
      return TRUE;
    case WM_CLOSE:
      gFormatDialogs.erase(letter_);
      Close();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(WParam) != 2000) return FALSE;
      [[fallthrough]];
    case kWmHelp:
      Help(kFormatHelpTopic);
      return TRUE;
    default:
      return FALSE;
  }
}

void MountDLG::Arm() {
  if (callback_) return;
  if (MekGetDriveStatus2(letter_, &status1_, &status2_, &status3_, &instance_) && (status3_ & S3_MOUNTING))
    Follow(kMountFollowMask1, 0, S3_AUTOMOUNTING);
  if (callback_ || !recovery_) return;
  // The recovery mount is over: the dialog says so and waits for OK.
  HWND w = Window();
  ShowWindow(w, SW_SHOWNORMAL);
  // One of one fills the bar. Once painted it stays full although the timer goes on sending
  // values, because the control never draws below its furthest fill.
  const ULONG done[2] = {1, 1};
  SendDlgItemMessageA(w, 2061, kControlSetValues, 0, reinterpret_cast<LPARAM>(done));
  char text[512];
  SetDlgItemTextA(w, 2062, CmdText(5036, text, sizeof text));
  HWND ok = GetDlgItem(w, 1), cancel = GetDlgItem(w, 2);
  // Both places are read before either button moves; otherwise the swap would put both in one
  // spot.
  const RECT okPlace = Window::ChildRect(ok), cancelPlace = Window::ChildRect(cancel);
  Window::SetPosition(ok, cancelPlace.left, cancelPlace.top);
  Window::SetPosition(cancel, okPlace.left, okPlace.top);
  Window::ShowItem(w, 2, FALSE);
  Window::EnableItem(w, 2, FALSE);
  Window::ShowItem(w, 1, TRUE);
  Window::EnableItem(w, 1, TRUE);
}

INT_PTR MountDLG::Procedure(UINT Message, WPARAM WParam, LPARAM) {
  switch (Message) {
    case WM_INITDIALOG:
      InitCommon();
      // While the mount runs, button 2 is offered instead of OK. Hiding alone leaves a button open
      // to its keyboard shortcut, so OK is disabled as well.
      Window::ShowItem(Window(), 1, FALSE);
      Window::EnableItem(Window(), 1, FALSE);
      Window::ShowItem(Window(), 2, TRUE);
      Window::EnableItem(Window(), 2, TRUE);
      return TRUE;
    case WM_TIMER:
      ShowProgress();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(WParam) == 1) {
        gMountDialogs.erase(letter_);
        Close();
      } else if (LOWORD(WParam) == 2 && YesNoDialog(Window(), 5035, letter_)) {
        MekAbortAutoMount(letter_);
        gMountDialogs.erase(letter_);
        Close();
      } else if (LOWORD(WParam) == 2015) {
        Help(kMountHelpTopic);
      }
      return TRUE;
    case kWmHelp:
      if (!recovery_) return FALSE;
      Help(kMountHelpTopic);
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- The commands ----

namespace {

bool StatusReadable(char Letter) {
  DriveWords w;
  return CmdReadStatus(Letter, &w) != 0;
}

// Returns null after a failed Create, having closed the dialog, so the callers enter no dead
// pointer in their maps.
template <typename Dialog>
Dialog* Shown(Dialog* D) {
  if (!D->Create()) {
    D->Close();
    return nullptr;
  }
  Window::CentreOnDesktop(D->Window());
  ShowWindow(D->Window(), SW_SHOWNORMAL);
  return D;
}

}  // namespace

void CmdBackgroundFormat(int Count, char** Words) {
  const char letter = CmdDialogDrive(Count, Words, "not a supported drive", StatusReadable);
  if (!letter) return;
  if (auto open = gFormatDialogs.find(letter); open != gFormatDialogs.end()) {
    ShowWindow(open->second->Window(), SW_SHOWNORMAL);
    return;
  }
  auto* dialog = Shown(new BackgroundFormatDLG(letter));
  if (!dialog) return;
  // Entered first, because Arm closes the dialog at once when no format runs and erases the entry
  // itself. Entering it afterwards would leave a pointer to a closed dialog.
  gFormatDialogs[letter] = dialog;
  dialog->Arm();
}

void CmdMountDialog(int Count, char** Words, BOOL Recovery) {
  const char letter = CmdDialogDrive(Count, Words, "not a tape drive", StatusReadable);
  if (!letter) return;
  RECT place = {};
  bool replacing = false;
  if (auto open = gMountDialogs.find(letter); open != gMountDialogs.end()) {
    // An open recovery dialog stays whatever is asked, and a second lengthy request changes
    // nothing.
    if (open->second->Recovery() || !Recovery) return;
    // A recovery mount takes the lengthy mount's place on the screen.
    place = Window::ChildRect(open->second->Window());
    replacing = true;
    MountDLG* lengthy = open->second;
    gMountDialogs.erase(open);
    lengthy->Close();
  }
  auto* dialog = Shown(new MountDLG(letter, Recovery));
  if (!dialog) return;
  // Shown has centred the window, so the old place is applied after it.
  if (replacing) Window::SetPosition(dialog->Window(), place.left, place.top);
  gMountDialogs[letter] = dialog;
  dialog->Arm();
}

void CloseProgressDialogs() {
  // Taking the first entry each time leaves no iterator to go stale while Close runs.
  while (!gFormatDialogs.empty()) {
    BaseDLG* d = gFormatDialogs.begin()->second;
    gFormatDialogs.erase(gFormatDialogs.begin());
    d->Close();
  }
  while (!gMountDialogs.empty()) {
    BaseDLG* d = gMountDialogs.begin()->second;
    gMountDialogs.erase(gMountDialogs.begin());
    d->Close();
  }
}
