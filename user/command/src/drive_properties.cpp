// The drive properties dialog: label, drive name, compression, used and free space and the
// capacity, refreshed every three seconds, with a pie chart of the space.
#include "drive_properties.h"

#include <common/window_helpers.h>

#include <cstdio>
#include <map>

#include "base_dialog.h"
#include "command_processor.h"
#include "command_texts.h"
#include "owner_drawn_controls.h"

namespace {

std::string LocaleText(LCTYPE Type, const char* Default) {
  char text[8] = {};
  // The returned length counts the terminator: 1 is an empty text and 0 a failure, and both give
  // the default.
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, Type, text, sizeof text) > 1 ? text : Default;
}

}  // namespace

std::string GroupedNumber(ULONGLONG Value) {
  const std::string digits = std::to_string(Value), separator = LocaleText(LOCALE_STHOUSAND, ",");
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in where the digits left are a multiple of three: 1234567 gets one at i = 1
    // (six left) and i = 4 (three left), giving 1,234,567.
    if (i && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

// Relates the space taken (Capacity less Free) to Third. Free must not exceed Capacity, or the
// unsigned difference wraps; Refresh clamps it first.
ULONG CompressionRatio(ULONGLONG Capacity, ULONGLONG Free, ULONGLONG Third) {
  // Half of Third rounds the result, and the added 1 keeps the divisor from being zero. With 1000,
  // 500 and 200 this is 50100 / 201 = 249, shown as 2.49:1.
  const ULONGLONG ratio = ((Capacity - Free) * 100 + Third / 2) / (Third + 1);
  return ratio > 10000 ? 10000 : static_cast<ULONG>(ratio);
}

std::string CompressionText(const std::string& Kind, bool NoCompression, ULONG Ratio) {
  if (NoCompression || Ratio <= 100) return Kind;
  char hundredths[4];
  // Padded to two digits, so that 205 reads 2.05 and not 2.5.
  std::snprintf(hundredths, sizeof hundredths, "%02u", static_cast<unsigned>(Ratio % 100));
  return std::to_string(Ratio / 100) + LocaleText(LOCALE_SDECIMAL, ".") + hundredths + ":1 (" + Kind + ")";
}

namespace {

constexpr UINT_PTR kRefreshTimer = 0;
constexpr UINT kRefreshMs = 3000;
constexpr ULONG kBusyStatus3 = S3_MOUNTING | S3_FORMATTING | S3_UNMOUNTING;
constexpr ULONG kVolumeCompression = 0x8010;

class PropertiesDLG;
// The open dialogs, at most one for each drive letter. An entry is taken out before its dialog is
// closed, so a lookup does not find a closed one.
std::map<char, PropertiesDLG*> gOpen;

std::string Kb(ULONGLONG Kb) {
  char unit[16];
  return GroupedNumber(Kb) + " " + CmdText(5031, unit, sizeof unit);
}

class PropertiesDLG : public BaseDLG {
 public:
  explicit PropertiesDLG(char Letter) : BaseDLG(3037), letter_(Letter) {}
  void Refresh();
  char Letter() const { return letter_; }

 protected:
  INT_PTR Procedure(UINT Message, WPARAM WParam, LPARAM) override {
    switch (Message) {
      case WM_INITDIALOG: {
        TitleFor(letter_);
        char name[33] = {};
        MekGetDriveName(letter_, name, sizeof name);
        SetDlgItemTextA(Window(), 2078, name);
        SetTimer(Window(), kRefreshTimer, kRefreshMs, nullptr);
        BringToFront();
        return TRUE;
      }
      case WM_TIMER:
        Refresh();
        return TRUE;
      case kWmHelp:
        Help(0);
        return TRUE;
      case WM_COMMAND:
        // Only OK (1) and Cancel (2) go on, and both close the dialog like WM_CLOSE.
        if (LOWORD(WParam) != 1 && LOWORD(WParam) != 2) return FALSE;
        [[fallthrough]];
      case WM_CLOSE:
        gOpen.erase(letter_);
        Close();
        return TRUE;
      default:
        return FALSE;
    }
  }
  void Destroying() override {
    if (Window()) KillTimer(Window(), kRefreshTimer);
  }

 private:
  char letter_;
  UINT textId_ = ~0u;
  // No computed value is -1, so the first refresh that gets its data fills the controls.
  LONGLONG ratio_ = -1, used_ = -1, free_ = -1, capacity_ = -1;
};

void PropertiesDLG::Refresh() {
  DriveWords w;
  MediaStats stats = {};
  // On a failed read the dialog keeps its last figures, and the next timer tick tries again.
  if (!CmdReadStatus(letter_, &w) || !MekGetMediaStats(letter_, &stats)) return;
  const ULONGLONG s1 = w.Status1;
  const ULONG s2 = w.Status2, s3 = w.Status3;
  const bool busy = s3 & kBusyStatus3;
  char root[] = "?:\\";
  root[0] = letter_;
  DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0, fsFlags = 0;
  char volumeLabel[64] = {};
  // A busy drive's volume is not queried; its cluster counts stay zero and its volume label empty.
  if (!busy && (!GetDiskFreeSpaceA(root, &sectors, &bytes, &freeClusters, &clusters) ||
                !GetVolumeInformationA(root, volumeLabel, sizeof volumeLabel, nullptr, nullptr, &fsFlags, nullptr, 0)))
    return;
  // The first test wins when both bits are set. 5037 is the kind shown without a ratio.
  UINT textId = (s1 & 0x80) ? 5030 : (s2 & 0x2) ? 5061 : 5037;
  const bool recognised = s2 & 0x1;
  char label[64] = {};
  if (recognised || busy) {
    char format[32];
    ULONG value = 0;
    MekGetMediaInfo(letter_, label, sizeof label, format, sizeof format, &value);
  } else {
    std::snprintf(label, sizeof label, "%s", volumeLabel);
  }
  ULONGLONG capacity, free, third;
  if (recognised) {
    capacity = stats.Capacity;
    free = stats.Remaining;
    third = stats.Used;
  } else {
    // Widened before multiplying: 1,000,000 clusters of 64 sectors of 512 bytes make
    // 32,768,000,000, too much for 32 bits.
    capacity = ULONGLONG(clusters) * sectors * bytes;
    free = ULONGLONG(freeClusters) * sectors * bytes;
    if (free > capacity) free = capacity;
    // With Third equal to the space taken, the ratio never exceeds 100, so CompressionText shows
    // the kind alone.
    third = capacity - free;
    if (fsFlags & kVolumeCompression) textId = 5061;
  }
  const ULONG ratio = CompressionRatio(capacity, free > capacity ? capacity : free, third);
  char text[256];
  GetDlgItemTextA(Window(), 2076, text, sizeof text);
  // Written only when it differs, so the control is not redrawn every three seconds.
  if (std::string(text) != label) SetDlgItemTextA(Window(), 2076, label);
  // For 5037 a changed ratio is ignored, as it would not be shown.
  if (textId != textId_ || (textId != 5037 && ratio != ratio_)) {
    textId_ = textId;
    ratio_ = ratio;
    char kind[64];
    SetDlgItemTextA(Window(), 2074, CompressionText(CmdText(textId, kind, sizeof kind), textId == 5037, ratio).c_str());
  }
  // A capacity neither known nor estimated cannot tell what is free.
  const bool unknown = capacity && recognised && !(s2 & 0x200) && !(s1 & 0x80000);
  // Bytes become whole KB, rounded down: 1,048,576 gives 1024.
  const LONGLONG used = static_cast<LONGLONG>((capacity - (free > capacity ? capacity : free)) >> 10);
  const LONGLONG freeKb = static_cast<LONGLONG>(free >> 10), capacityKb = static_cast<LONGLONG>(capacity >> 10);
  if (used == used_ && freeKb == free_ && capacityKb == capacity_) return;
  used_ = used;
  free_ = freeKb;
  capacity_ = capacityKb;
  char word[32];
  SetDlgItemTextA(Window(), 2079, Kb(used).c_str());
  SetDlgItemTextA(Window(), 2075, unknown ? CmdText(5072, word, sizeof word) : Kb(freeKb).c_str());
  SetDlgItemTextA(Window(), 2073, unknown ? CmdText(5072, word, sizeof word) : Kb(capacityKb).c_str());
  // Unknown space gives the chart two zeros instead of misleading shares.
  const ULONG pie[2] = {unknown ? 0u : static_cast<ULONG>(used), unknown ? 0u : static_cast<ULONG>(freeKb)};
  SendDlgItemMessageA(Window(), 2077, kControlSetValues, 0, reinterpret_cast<LPARAM>(pie));
}

}  // namespace

// A second command for the same drive brings the open dialog forward. A new one is entered in
// gOpen only once created, and is filled and centred before it is shown.
void CmdProperties(int Count, char** Words) {
  const char letter = CmdDialogDrive(Count, Words, "not a tape drive", [](char L) { return DriveSupported(L) != 0; });
  if (!letter) return;
  if (auto open = gOpen.find(letter); open != gOpen.end()) {
    open->second->BringToFront();
    return;
  }
  auto* dialog = new PropertiesDLG(letter);
  if (!dialog->Create()) {
    dialog->Close();
    return;
  }
  gOpen[letter] = dialog;
  dialog->Refresh();
  Window::CentreOnDesktop(dialog->Window());
  ShowWindow(dialog->Window(), SW_SHOWNORMAL);
}

void ClosePropertiesDialogs() {
  // Starts from the first entry each time, since erasing invalidates the iterator; the dialog
  // pointer is copied out beforehand.
  while (!gOpen.empty()) {
    BaseDLG* d = gOpen.begin()->second;
    gOpen.erase(gOpen.begin());
    d->Close();
  }
}
