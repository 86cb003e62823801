// The media page: the drive's name and firmware, what it writes, the medium in it with its
// capacity, and the drive's two write speeds.
#include <disc/ccilib.h>

#include <cstring>
#include <string>

#include "../shell_state.h"
#include "page_ids.h"
#include "page_values.h"
#include "property_pages.h"

namespace tovshell {
namespace {

constexpr size_t kDriveNameShown = 26, kFirmwareLength = 4;
// The union of 0x100, 0x400, 0x200000 and 0x8000000, the four bits tested one by one in
// CapabilityText. A bit added to that family belongs in both places.
constexpr uint32_t kAnyDvd = 0x8200500;

// What the drive writes, a line per family.
std::string CapabilityText(uint32_t Profiles) {
  // The line breaks are part of the layout. Profiles 0x500 give an empty first line, then 57363
  // and 57361, then 57363 and 57364 on a line of their own, and a closing break.
  std::string text;
  const auto add = [&](UINT Id) { text += LoadText(Id); };
  if (Profiles & 0x3) add(57362);
  if (Profiles & 0x1) add(57364);
  if (Profiles & 0x2) add(57359);
  text += "\n";
  if (Profiles & kAnyDvd) add(57363);
  if (Profiles & 0x8000000) add(57365);
  if (Profiles & 0x100) add(57361);
  if (Profiles & kAnyDvd) text += "\n";
  if (Profiles & 0x400) {
    add(57363);
    add(57364);
  }
  if (Profiles & 0x200000) add(57360);
  if (Profiles & kAnyDvd) text += "\n";
  if (Profiles & 0x80) {
    add(117);
    text += " / ";
  }
  if (Profiles & 0x200) add(125);
  // The last three entries bring their own leading break, so an absent one leaves no empty line.
  if (Profiles & 0x1000000) text += "\n" + LoadText(57357);
  if (Profiles & 0x2000) text += "\n" + LoadText(57377);
  if (Profiles & 0x4000) text += "\n" + LoadText(57378);
  return text;
}

// The medium's text id (the last that applies), or 0.
UINT MediumText(uint32_t Flags) {
  // Later tests overwrite earlier ones, so 0x30 gives 109 and 0x180 gives 122. The drive page's
  // MediumTypeText uses another order and, for 0x80, another text.
  const bool dual = Flags & 0x200000;
  UINT text = 0;
  if (Flags & 0x10) text = 108;
  if (Flags & 0x20) text = 109;
  if (Flags & 0x200) text = 124;
  if (Flags & 0x80) text = 117;
  if (Flags & 0x2000) text = dual ? 115 : 57356;
  if (Flags & 0x40) text = 118;
  if (Flags & 0x800) text = dual ? 127 : 120;
  if (Flags & 0x100) text = 122;
  if ((Flags & 0x400000) && (Flags & 0x20)) text = 57378;
  else if ((Flags & 0x400000) && (Flags & 0x10)) text = 57377;
  return text;
}

void InitMediaPage(HWND Page, LPARAM Record) {
  KeepPageRecord(Page, Record);
  const int drive = DriveOfPage(Page);
  PageValues& v = Values();
  // The shared values may already be filled by the drive page; the drive is queried again only
  // when no media flags are known.
  if (v.MediaFlags == 0) QueryDriveValues(drive);

  CciDriveIdentity identity = {};
  if (CCI_QueryDrive(drive, &identity, nullptr) == kCciSuccess) {
    // The name is a fixed-size field that may fill its array without a terminator, so the length
    // is bounded by the array.
    const std::string name(identity.Name, strnlen(identity.Name, sizeof identity.Name));
    std::string shown = name.substr(0, kDriveNameShown);
    // For a name of blanks alone the search returns npos, and adding 1 wraps it to 0, so the whole
    // text is erased.
    shown.erase(shown.find_last_not_of(' ') + 1);
    SetDlgItemTextA(Page, kDriveNameText, shown.c_str());
    // Without this test substr would throw for a name shorter than the firmware's position.
    if (name.size() > kCciFirmwareAt)
      SetDlgItemTextA(Page, kFirmwareText, name.substr(kCciFirmwareAt, kFirmwareLength).c_str());
  }
  HWND heading = GetDlgItem(Page, kMediaHeading);
  SetWindowTextA(heading, FormatText(kStringMediaHeading, "").c_str());
  SetWindowLongPtrA(heading, GWL_EXSTYLE, GetWindowLongPtrA(heading, GWL_EXSTYLE) | WS_EX_TRANSPARENT);
  SetDlgItemTextA(Page, kCapabilityText, CapabilityText(v.DriveProfiles).c_str());

  std::string medium;
  if (const UINT text = MediumText(v.MediaFlags)) medium = LoadText(text);
  // Total is taken as the drive page worked it out. Integer division drops the fraction:
  // 4700372992 bytes show as 4590. With no medium text the line holds the capacity alone.
  medium += " " + FormatText(kStringCapacity, static_cast<unsigned long>(v.Total / 1024000));
  SetDlgItemTextA(Page, kMediumText, medium.c_str());

  SetTimer(Page, kEnableTimer, kEnableAfterMs, nullptr);
  const std::string speed = FormatText(kStringSpeed, v.FirstSpeed, v.SecondSpeed);
  // Both lists get the same single entry, made from the two speeds together, and stay disabled
  // until the timer fires.
  for (int list : {kFirstSpeedList, kSecondSpeedList}) {
    SendDlgItemMessageA(Page, list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(speed.c_str()));
    SendDlgItemMessageA(Page, list, CB_SETCURSEL, 0, 0);
    EnableWindow(GetDlgItem(Page, list), FALSE);
  }
}

}  // namespace

INT_PTR MediaInfoPageDlgProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG: InitMediaPage(Page, LParam); return TRUE;
    case WM_TIMER:
      // The timer keeps repeating; lists that are already enabled are left alone.
      for (int list : {kFirstSpeedList, kSecondSpeedList})
        if (!IsWindowEnabled(GetDlgItem(Page, list))) EnableWindow(GetDlgItem(Page, list), TRUE);
      return TRUE;
    case WM_COMMAND:
      // Selecting the first entry during set-up sends no CBN_SELCHANGE, so only a choice by the
      // user marks the page as changed.
      if ((LOWORD(WParam) == kFirstSpeedList || LOWORD(WParam) == kSecondSpeedList) && HIWORD(WParam) == CBN_SELCHANGE)
        PageChanged(Page);
      return TRUE;
    case WM_NOTIFY: return AcknowledgeNotice(Page, LParam);
    case WM_DESTROY: EndPage(Page); return TRUE;
    default: return FALSE;
  }
}

}  // namespace tovshell
