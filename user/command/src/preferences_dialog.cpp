// The preferences dialog: media tips shown again, the taskbar media icon, and the disk cache of
// tape data, kept in the component INI file.
#include <common/processor_settings.h>
#include <common/profile.h>
#include <common/window_helpers.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "base_dialog.h"
#include "command_processor.h"
#include "size_edit.h"

namespace {

constexpr char kPreferences[] = "Preferences";
constexpr char kNotifications[] = "Notifications";
constexpr int kSmallestCache = 5;
constexpr ULONG kCapsDiskCaching = 0x80;
// HideGroup takes the top of the first id as the group's top, so the order matters in this array
// and the next; 2029 also marks where the taskbar group ends.
constexpr int kTaskbarGroup[] = {2085, 2086, 2081};
constexpr int kCacheGroup[] = {2029, 2033, 2028, 2032, 2030, 2031};
constexpr int kCacheItems[] = {2032, 2030, 2031};
constexpr int kOkButton = 1;

// A missing or empty value gives Default; text that does not start with a number gives 0, as atoi
// does.
int IniInt(const char* Key, int Default) {
  char text[16];
  return ProfileGetString(MekGetIniFileName(), kPreferences, Key, text, sizeof text) && text[0] ? std::atoi(text)
                                                                                                : Default;
}

std::vector<std::string> TipKeys() {
  std::vector<char> list(8192);
  // A null key asks for the section's key names, each ended by a zero: for "A" and "BC" n is 5,
  // and the loop steps from 0 to 2 and stops at 5.
  const DWORD n = GetPrivateProfileStringA(kNotifications, nullptr, "", list.data(), static_cast<DWORD>(list.size()),
                                           MekGetIniFileName());
  std::vector<std::string> keys;
  for (DWORD i = 0; i < n && list[i];) {
    keys.emplace_back(&list[i]);
    i += static_cast<DWORD>(keys.back().size()) + 1;
  }
  return keys;
}

// Hides a group of items and closes the gap it leaves: whatever lies at or below the top of
// the item Below moves up to the group's place, and the dialog loses that height.
void HideGroup(HWND Dialog, const int* Ids, size_t Count, int Below) {
  // With the group's top at 100 and Below at 150, gap is 50: an item at 180 moves to 130 and the
  // dialog gets 50 shorter.
  const int gap = Window::ChildRect(GetDlgItem(Dialog, Below)).top - Window::ChildRect(GetDlgItem(Dialog, Ids[0])).top;
  for (size_t i = 0; i < Count; ++i) Window::ShowItem(Dialog, Ids[i], FALSE);
  if (gap <= 0) return;
  // Kept before the loop, because Below itself moves during it and would shift the limit.
  const int from = Window::ChildRect(GetDlgItem(Dialog, Below)).top;
  for (HWND child = GetWindow(Dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const RECT place = Window::ChildRect(child);
    if (place.top >= from) Window::SetPosition(child, place.left, place.top - gap);
  }
  RECT outer = {};
  GetWindowRect(Dialog, &outer);
  Window::SetSize(Dialog, outer.right - outer.left, outer.bottom - outer.top - gap);
}

bool TipHidden(const std::string& Key) {
  char value[16];
  return ProfileGetString(MekGetIniFileName(), kNotifications, Key.c_str(), value, sizeof value) &&
         std::string(value) == "0";
}

// The dialog remembers what Load read, and Save compares the controls with it so that unchanged
// icon and cache settings are not written. OK runs Save and then shares the closing path of button
// 2.
class PreferencesDLG : public BaseDLG {
 public:
  PreferencesDLG() : BaseDLG(3035) {}

 protected:
  INT_PTR Procedure(UINT Message, WPARAM WParam, LPARAM) override {
    switch (Message) {
      case WM_INITDIALOG:
        // Load may hide groups and shorten the dialog, so centring comes after it.
        Load();
        Window::CentreOnDesktop(Window());
        ShowWindow(Window(), SW_SHOWNORMAL);
        BringToFront();
        return TRUE;
      case WM_COMMAND:
        switch (LOWORD(WParam)) {
          case 2028:
            EnableCacheItems();
            return TRUE;
          case 1:
            Save();
            [[fallthrough]];
          case 2:
            Close();
            return TRUE;
          default:
            return FALSE;
        }
      case WM_CLOSE:
        Close();
        return TRUE;
      case kWmHelp:
        Help(0);
        return TRUE;
      default:
        return FALSE;
    }
  }
  void Destroying() override;

 private:
  void EnableCacheItems() {
    const BOOL on = IsDlgButtonChecked(Window(), 2028) == BST_CHECKED;
    for (int id : kCacheItems) Window::EnableItem(Window(), id, on);
  }
  void Load() {
    HWND w = Window();
    // One key with the value 0 is enough. With none, box 2080 is ticked and greyed, since there is
    // nothing to bring back.
    for (const std::string& key : TipKeys()) tipsHidden_ = tipsHidden_ || TipHidden(key);
    Window::CheckItem(w, 2080, !tipsHidden_);
    Window::EnableItem(w, 2080, tipsHidden_);
    pause_ = IniInt("PauseForBackup", 1);
    icon_ = IniInt("ShowTaskbarIcon", 1);
    cache_ = IniInt("DiskCacheEnabled", 0);
    size_ = IniInt("DiskCacheSize", kSmallestCache);
    Window::CheckItem(w, 2081, icon_ != 0);
    Window::CheckItem(w, 2028, cache_ != 0);
    SetDlgItemInt(w, 2030, static_cast<UINT>(size_), FALSE);
    KeepToSizeDigits(GetDlgItem(w, 2030));
    EnableCacheItems();
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    // Without EXPLORER.EXE in the Windows folder the taskbar icon items are taken out of the
    // dialog.
    if (GetFileAttributesA((std::string(windows) + "\\EXPLORER.EXE").c_str()) == INVALID_FILE_ATTRIBUTES)
      HideGroup(w, kTaskbarGroup, std::size(kTaskbarGroup), kCacheGroup[0]);
    bool caching = false;
    // One drive that reports the caching bit keeps the cache settings visible, so the search ends
    // at the first.
    for (char l = 'D'; l <= 'Z' && !caching; ++l) {
      ULONG caps = 0;
      caching = MekGetDriveCaps(l, &caps) && (caps & kCapsDiskCaching);
    }
    if (!caching) HideGroup(w, kCacheGroup, std::size(kCacheGroup), kOkButton);
  }
  void Save() {
    HWND w = Window();
    const char* ini = MekGetIniFileName();
    // The keys are read again here; those still at 0 become 1 and the others keep their value.
    if (tipsHidden_ && IsDlgButtonChecked(w, 2080) == BST_CHECKED)
      for (const std::string& key : TipKeys())
        if (TipHidden(key)) ProfileSetString(ini, kNotifications, key.c_str(), "1");
    const int icon = IsDlgButtonChecked(w, 2081) == BST_CHECKED;
    if (icon != icon_) {
      WriteIniInt(kPreferences, "ShowTaskbarIcon", icon, ini);
      MekCommand(icon ? "STARTTASKBARICON" : "KILLTASKBARICON");
    }
    const int cache = IsDlgButtonChecked(w, 2028) == BST_CHECKED;
    // An empty field reads as 0, and the next line raises it, as it would a 3, to 5.
    int size = static_cast<int>(GetDlgItemInt(w, 2030, nullptr, FALSE));
    if (size < kSmallestCache) size = kSmallestCache;
    // A new size counts while caching is on: going from 10 to 20 with the box clear writes
    // nothing, but a change of the box writes both values.
    if (cache != cache_ || (cache && size != size_)) {
      WriteIniInt(kPreferences, "DiskCacheEnabled", cache, ini);
      WriteIniInt(kPreferences, "DiskCacheSize", size, ini);
      MessageDialog(w, 3015, 5044, 0);
    }
  }
  bool tipsHidden_ = false;
  int pause_ = 1, icon_ = 1, cache_ = 0, size_ = kSmallestCache;
};

// The open dialog or null. Destroying clears it, so the next command builds a new dialog instead
// of using a closed one.
PreferencesDLG* gOpen = nullptr;

void PreferencesDLG::Destroying() { gOpen = nullptr; }

}  // namespace

void CmdPreferences(int, char**) {
  if (gOpen) {
    gOpen->BringToFront();
    return;
  }
  gOpen = new PreferencesDLG();
  if (!gOpen->Create()) gOpen->Close();
}

void ClosePreferencesDialog() {
  if (gOpen) gOpen->Close();
}
