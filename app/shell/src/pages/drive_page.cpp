// The drive page: the volume's label (changed on Apply), its file system, the medium's type and
// the used and free space in figures and as a pie.
#include <disc/api_session.h>
#include <disc/drive_status.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../shell_state.h"
#include "../tovshell_app.h"
#include "page_ids.h"
#include "page_values.h"
#include "pie_chart.h"
#include "property_pages.h"
#include "size_figures.h"

namespace tovshell {
namespace {

constexpr ULONG kSummaryExtraText = 0x1000;
// The buffers made from these lengths add one byte for the terminator.
constexpr size_t kLabelShown = 40, kLabelLimit = 30, kLabelRead = 31;
constexpr char kLabelRefused[] = "\\\"/:;*?<>|+=.,[]";

// Drive 0 gives "A:\" and drive 3 gives "D:\". The closing backslash is required by the Windows
// volume calls that take this path.
std::string DriveRoot(int Drive) { return std::string(1, static_cast<char>('A' + Drive)) + ":\\"; }

// "UDF 1.02" from revision words 1 and 2: each word's hexadecimal digits read as decimal.
std::string UdfRevisionText(ULONG MajorWord, ULONG MinorWord) {
  // Word 0x50 prints as "50" and is read back as fifty, not eighty. Reading stops at the first
  // digit above 9, so 0x1A would give 1.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%lx", static_cast<unsigned long>(MajorWord));
  const unsigned long major = std::strtoul(digits, nullptr, 10);
  std::snprintf(digits, sizeof digits, "%lx", static_cast<unsigned long>(MinorWord));
  const unsigned long minor = std::strtoul(digits, nullptr, 10);
  // A one-digit minor needs its leading zero: for 1 and 2 the text is formatted with 1 and 0, and
  // "2" is appended, giving 1.02. A minor of 0, or of 10 and more, goes straight into the format.
  if (minor >= 1 && minor <= 9) return FormatText(kStringUdfRevision, major, 0ul) + std::to_string(minor);
  return FormatText(kStringUdfRevision, major, minor);
}

// The medium's type text id, or 0 for none.
UINT MediumTypeText(uint32_t Flags) {
  // The first matching bit wins, so the order of the tests is the priority: 0x180 gives 116, not
  // 122. Flags 0x200800 give 127, because the dual bit picks between the two texts of 0x800.
  // MediumText on the media page ranks the bits differently, and a change here does not carry
  // over.
  const bool dual = Flags & 0x200000;
  UINT text = 0;
  if (Flags & 0x80) text = 116;
  else if (Flags & 0x100) text = 122;
  else if (Flags & 0x40) text = 118;
  else if (Flags & 0x800) text = dual ? 127 : 120;
  else if (Flags & 0x2000) text = dual ? 115 : 57356;
  else if (Flags & 0x200) text = 124;
  else if (Flags & 0x20) text = 109;
  else if (Flags & 0x10) text = 108;
  else if (Flags & 0x3) text = 130;
  // This runs after the chain and overrides its choice: 0x400020 first gets 109 and ends as 57378.
  if ((Flags & 0x400000) && (Flags & 0x20)) text = 57378;
  else if ((Flags & 0x400000) && (Flags & 0x10)) text = 57377;
  return text;
}

void ShowSize(HWND Page, int Bytes, int Scaled, int Unit, uint64_t Size, uint64_t KbFrom) {
  SetDlgItemTextA(Page, Bytes, GroupedNumber(Size).c_str());
  const ScaledSize scaled = ScaleSize(Size, KbFrom);
  SetDlgItemTextA(Page, Scaled, scaled.Figure.c_str());
  SetDlgItemTextA(Page, Unit, LoadText(scaled.Unit).c_str());
}

// Fills the page from the disc library where it can and from Windows otherwise. The results also
// go into the shared Values, where painting, Apply and the media page read them later.
void InitDrivePage(HWND Page, LPARAM Record) {
  KeepPageRecord(Page, Record);
  const int drive = DriveOfPage(Page);
  PageValues& v = Values();
  const bool blank = disc::GetDriveState(drive, nullptr) != 0;
  QueryDriveValues(drive);
  // The label field is disabled further down and stays so until this timer fires in the dialog
  // procedure.
  SetTimer(Page, kEnableTimer, kEnableAfterMs, nullptr);
  ShowWindow(GetDlgItem(Page, kDriveIcon), SW_SHOW);

  const bool recognised = disc::IsDriveMounted(drive, nullptr, nullptr) != 0;
  const bool readOnly = disc::IsMediaReadOnly(drive);
  std::string label, fileSystem;
  bool extraText = false;
  // Values are shared between pages, so figures of an earlier drive must not survive. A Total
  // still at zero after the library's turn is also the signal to ask Windows.
  v.Total = v.Used = v.Free = 0;
  if (recognised && !readOnly) {
    disc::VolumeFileSystemKind kind = {};
    if (blank) fileSystem = LoadText(kStringBlank);
    else if (disc::GetVolumeFileSystemKind(drive, &kind)) fileSystem = UdfRevisionText(kind.RevisionMajor, kind.RevisionMinor);
    char name[kLabelShown + 1] = "";
    ULONG remaining = 0, capacity = 0;
    const LONG summary = disc::GetMediaInfoA(drive, name, sizeof name, &remaining, &capacity);
    if (summary != disc::kNoMediaRecord) {
      label = name;
      extraText = summary & kSummaryExtraText;
      // Capacity and remaining count 2048-byte sectors. Widening before the multiplication
      // matters: 2295104 sectors are 4700372992 bytes, more than 32 bits hold.
      v.Total = uint64_t(capacity) * 2048;
      // The guard keeps the unsigned subtraction from wrapping when more is reported remaining
      // than the capacity; Used is then 0 and Free equals Total.
      v.Used = capacity >= remaining ? uint64_t(capacity - remaining) * 2048 : 0;
      v.Free = v.Total - v.Used;
    }
    ShowWindow(GetDlgItem(Page, kCoreFigures), SW_SHOW);
  }
  // Reached for an unrecognised or read-only medium, a missing media record or a capacity of zero.
  // If the volume query succeeds, its label and file system replace those found above; if it
  // fails, they stay.
  if (v.Total == 0) {
    const std::string root = DriveRoot(drive);
    char name[kLabelShown + 1] = "", system[MAX_PATH] = "";
    if (GetVolumeInformationA(root.c_str(), name, sizeof name, nullptr, nullptr, nullptr, system, sizeof system)) {
      label = name;
      fileSystem = system;
    }
    DWORD perCluster = 0, perSector = 0, freeClusters = 0, clusters = 0;
    if (GetDiskFreeSpaceA(root.c_str(), &perCluster, &perSector, &freeClusters, &clusters)) {
      // 64-bit from the first product on, since clusters times cluster size soon exceeds 32 bits.
      const uint64_t cluster = uint64_t(perCluster) * perSector;
      v.Total = cluster * clusters;
      v.Free = cluster * freeClusters;
      v.Used = v.Total - v.Free;
    }
  }
  if (fileSystem.empty()) fileSystem = "RAW";
  SetDlgItemTextA(Page, kFileSystemText, fileSystem.c_str());

  // From here the figures in the text fields and the values for the pie can differ. In the case
  // below the fields show zero, while the pie gets Used 1 and Free 0 and so has a non-zero whole
  // to draw.
  uint64_t total = v.Total, used = v.Used, free = v.Free;
  if (App().m_nPlatformClass == kWin9x && blank) {
    v.Total = v.Used = 1;
    v.Free = 0;
    total = used = free = 0;
  }

  HWND edit = GetDlgItem(Page, kLabelEdit);
  EnableWindow(edit, FALSE);
  // The limit applies to typing; text set by the program, as two lines below, may be longer.
  SendMessageA(edit, EM_LIMITTEXT, kLabelLimit, 0);
  // ApplyLabel compares the field with this copy to tell whether the user changed anything.
  v.SavedLabel = (blank ? LoadText(kStringBlank) : label).substr(0, kLabelShown);
  SetWindowTextA(edit, v.SavedLabel.c_str());

  if (extraText) {
    SetDlgItemTextA(Page, kExtraText, LoadText(kStringExtraText).c_str());
    ShowWindow(GetDlgItem(Page, kExtraText), SW_SHOW);
  }
  if (const UINT type = MediumTypeText(v.MediaFlags)) SetDlgItemTextA(Page, kMediumTypeText, LoadText(type).c_str());
  ShowSize(Page, kTotalBytes, kTotalScaled, kTotalUnit, total, kTotalKbFrom);
  ShowSize(Page, kUsedBytes, kUsedScaled, kUsedUnit, used, kShareKbFrom);
  ShowSize(Page, kFreeBytes, kFreeScaled, kFreeUnit, free, kShareKbFrom);
  // Replaces the text put into the same item above, so this is the one left showing.
  if (extraText) SetDlgItemTextA(Page, kExtraText, LoadText(kStringExtraTextFinal).c_str());
}

// The system's own text for a failed label change; errors of the network range come from the
// network message library of the system folder.
std::string SystemErrorText(DWORD Error) {
  // Returns an empty string when no message is found, because the buffer starts zeroed. Inserts
  // are ignored since no arguments are supplied for them.
  HMODULE network = nullptr;
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (Error >= 2100 && Error <= 2999) {
    char folder[MAX_PATH] = "";
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    if (length > 0 && length < sizeof folder) {
      // Loaded as data, so no code of the library runs. With both source flags set, FormatMessage
      // searches the module first and then the system; if loading fails, the system table alone is
      // used.
      network = LoadLibraryExA((std::string(folder) + "\\netmsg.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
      if (network) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  char text[512] = "";
  FormatMessageA(flags, network, Error, 0, text, sizeof text, nullptr);
  if (network) FreeLibrary(network);
  return text;
}

void Warn(HWND Page, const std::string& Text) {
  MessageBoxA(Page, Text.c_str(), State().AppTitle.c_str(), MB_ICONWARNING | MB_SETFOREGROUND);
}

// Apply: a changed label is set on the volume. A label that is refused keeps the sheet open on
// the page so that the user can mend it.
LRESULT ApplyLabel(HWND Page) {
  HWND edit = GetDlgItem(Page, kLabelEdit);
  // While the field is still disabled the user cannot have edited it, so there is nothing to
  // apply.
  if (!IsWindowEnabled(edit)) return PSNRET_NOERROR;
  char text[kLabelRead + 1] = "";
  GetWindowTextA(edit, text, sizeof text);
  if (Values().SavedLabel == text) return PSNRET_NOERROR;
  // "A.B" is refused for its full stop. An empty label contains none of these characters and goes
  // on to the volume call.
  if (std::strpbrk(text, kLabelRefused)) {
    Warn(Page, LoadText(kStringBadLabel));
    return PSNRET_INVALID_NOCHANGEPAGE;
  }
  const int drive = DriveOfPage(Page);
  if (!SetVolumeLabelA(DriveRoot(drive).c_str(), text)) {
    // The error code is fetched as the argument, before SystemErrorText makes system calls that
    // could overwrite it.
    Warn(Page, SystemErrorText(GetLastError()));
    return PSNRET_INVALID_NOCHANGEPAGE;
  }
  // Updated after success alone, so a label that failed still counts as changed and is tried again
  // on the next Apply.
  Values().SavedLabel = text;
  // Posted rather than sent, so the sheet does not wait for the application's window to refresh.
  if (State().AppWindow) PostMessageA(State().AppWindow, WM_USER_REFRESH, 0, static_cast<LPARAM>(drive));
  return PSNRET_NOERROR;
}

// The item's rectangle in the page's client coordinates, as the drawing calls need it; a missing
// item gives an empty one. The rectangle is mapped as two points, its top left and bottom right
// corners.
RECT ItemRect(HWND Page, int Id) {
  RECT box = {};
  HWND item = GetDlgItem(Page, Id);
  if (!item) return box;
  GetWindowRect(item, &box);
  MapWindowPoints(nullptr, Page, reinterpret_cast<POINT*>(&box), 2);
  return box;
}

// BeginPaint and EndPaint must stay paired even if nothing is drawn: they validate the update
// region, without which WM_PAINT would keep coming.
void PaintDrivePage(HWND Page) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Page, &paint);
  DrawSwatch(dc, ItemRect(Page, kUsedSwatch), RGB(0, 0, 255));
  DrawSwatch(dc, ItemRect(Page, kFreeSwatch), RGB(255, 0, 255));
  DrawRule(dc, ItemRect(Page, kChartRule));
  RECT chart = ItemRect(Page, kChartArea);
  const RECT depth = ItemRect(Page, kChartDepthArea);
  // The chart is stretched downwards to take in the depth area when that reaches lower.
  if (depth.bottom > chart.bottom) chart.bottom = depth.bottom;
  DrawSpacePie(dc, chart, Values().Used, Values().Free);
  EndPaint(Page, &paint);
}

}  // namespace

INT_PTR DrivePageDlgProc(HWND Page, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_INITDIALOG: InitDrivePage(Page, LParam); return TRUE;
    case WM_TIMER:
      // The timer repeats, so the test for a disabled field makes later ticks do nothing.
      if (WParam == kEnableTimer && !IsWindowEnabled(GetDlgItem(Page, kLabelEdit)))
        EnableWindow(GetDlgItem(Page, kLabelEdit), TRUE);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(WParam) == kLabelEdit && HIWORD(WParam) == EN_CHANGE) PageChanged(Page);
      return TRUE;
    case WM_NOTIFY: {
      const auto* notice = reinterpret_cast<const NMHDR*>(LParam);
      // A dialog procedure cannot simply return a notification's result, so the PSNRET value goes
      // through AnswerNotice; that is how a refused label holds the sheet open.
      if (notice->code == PSN_APPLY) return AnswerNotice(Page, ApplyLabel(Page));
      return AcknowledgeNotice(Page, LParam);
    }
    case WM_PAINT: PaintDrivePage(Page); return TRUE;
    case WM_DESTROY: EndPage(Page); return TRUE;
    default: return FALSE;
  }
}

}  // namespace tovshell
