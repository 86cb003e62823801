// The disc's properties: media type, file system, sizes with a pie chart of the used and free
// space, and the volume name, which may be changed there.
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <image_resources/image_resources.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ui/dialog_support.h"
#include "ui/disc_info_dialogs.h"
#include "ui/operation_prompts.h"

namespace {

constexpr int kLabelEdit = 1042, kLabelNote = 1072, kFileSystemText = 1046, kFileSystemIcon = 1073,
              kMediaTypeText = 1044;
constexpr int kUsedSwatch = 1047, kFreeSwatch = 1048, kRule = 1062, kLowerEllipse = 1071, kUpperEllipse = 1070;
constexpr UINT kLabelNoteText = 152, kNoFileSystem = 199, kUdfRevision = 240, kUdfUnknown = 150, kUdfPlain = 151;
constexpr UINT kRefusedName = 184, kRenameFailed = 131;
constexpr UINT kKnownIcon = 203, kDiscIcon = 128;
constexpr uint32_t kPartialInfo = 0xFFFFFFFFu;
constexpr int kEdgeDepth = 8;
constexpr double kPi = 3.14159265358979323846;

const COLORREF kUsedTop = RGB(0, 0, 255), kFreeTop = RGB(255, 0, 255);
const COLORREF kUsedSide = RGB(0, 0, 127), kFreeSide = RGB(127, 0, 127), kOtherSide = RGB(0, 128, 0);
const COLORREF kShadow = RGB(127, 127, 127), kLight = RGB(255, 255, 255), kFace = RGB(192, 192, 192);

// A hexadecimal digit string read as the decimal number it spells ("10" is ten).
unsigned DigitsOf(ULONG Byte) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(Byte & 0xFF));
  return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

RECT ItemRect(HWND Dialog, int Id) {
  // Stays empty at the origin when the dialog has no such control. Otherwise the control's screen
  // rectangle is turned into the dialog's client coordinates, which the paint context uses.
  RECT r = {};
  HWND item = ::GetDlgItem(Dialog, Id);
  if (!item) return r;
  ::GetWindowRect(item, &r);
  ::MapWindowPoints(nullptr, Dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void Line(HDC Dc, int X1, int Y1, int X2, int Y2, COLORREF Colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, Colour);
  HGDIOBJ old = SelectObject(Dc, pen);
  MoveToEx(Dc, X1, Y1, nullptr);
  LineTo(Dc, X2, Y2);
  // The old pen goes back first, since a pen should not be deleted while it is selected into a
  // context.
  SelectObject(Dc, old);
  DeleteObject(pen);
}

// A legend swatch: a sunken frame two pixels in, filled with Colour two pixels further in.
void Swatch(HDC Dc, RECT R, COLORREF Colour) {
  InflateRect(&R, -2, -2);
  Line(Dc, R.left, R.bottom - 1, R.left, R.top, kShadow);
  Line(Dc, R.left, R.top, R.right, R.top, kShadow);
  Line(Dc, R.right - 1, R.top, R.right - 1, R.bottom - 1, kLight);
  Line(Dc, R.left, R.bottom - 1, R.right, R.bottom - 1, kLight);
  Line(Dc, R.right - 2, R.top + 1, R.right - 2, R.bottom - 2, kFace);
  Line(Dc, R.left + 1, R.bottom - 2, R.right - 1, R.bottom - 2, kFace);
  InflateRect(&R, -2, -2);
  HBRUSH brush = CreateSolidBrush(Colour);
  FillRect(Dc, &R, brush);
  DeleteObject(brush);
}

// The point at Theta on the ellipse in R.
POINT At(const RECT& R, double Theta) {
  // The sine is subtracted because y grows downwards: pi is the left end, 1.5 pi the lowest point
  // and 2 pi the right end, which is (100, 20) on a 100 by 40 ellipse at the origin.
  const double w = R.right - R.left, h = R.bottom - R.top;
  return {static_cast<LONG>(R.left + (w / 2) * (std::cos(Theta) + 1)),
          static_cast<LONG>(R.top + h / 2 - h * (w / 2) * std::sin(Theta) / w)};
}

struct Slice {
  double From, To;  // angles, counterclockwise
  COLORREF Top, Side;
  // Set when the slice takes the whole capacity. Its ends, pi and 3 pi, are then the same point,
  // so PieSlice draws an ellipse and SideFace takes the full lower half.
  bool Whole;
};

void PieSlice(HDC Dc, const RECT& R, const Slice& S, COLORREF Colour) {
  HBRUSH brush = CreateSolidBrush(Colour);
  HGDIOBJ oldBrush = SelectObject(Dc, brush);
  if (S.Whole) {
    Ellipse(Dc, R.left, R.top, R.right, R.bottom);
  } else {
    const POINT a = At(R, S.From), b = At(R, S.To);
    Pie(Dc, R.left, R.top, R.right, R.bottom, a.x, a.y, b.x, b.y);
  }
  SelectObject(Dc, oldBrush);
  DeleteObject(brush);
}

// The side face of a slice between the two rims, where it faces the viewer (the lower half).
void SideFace(HDC Dc, const RECT& Upper, const RECT& Lower, const Slice& S) {
  // Angles from pi to 2 pi make up the lower half. A slice from 1.5 pi to 3 pi gets a face from
  // 1.5 pi to 2 pi, and one that starts at 2.2 pi gets none.
  const double from = std::max(S.Whole ? kPi : S.From, kPi), to = std::min(S.Whole ? 3 * kPi : S.To, 2 * kPi);
  if (to <= from) return;
  constexpr int kSteps = 24;
  std::vector<POINT> points;
  // The outline runs along the upper rim and back along the lower one, 25 points each way, so the
  // polygon closes without crossing itself.
  for (int i = 0; i <= kSteps; ++i) points.push_back(At(Upper, from + (to - from) * i / kSteps));
  for (int i = kSteps; i >= 0; --i) points.push_back(At(Lower, from + (to - from) * i / kSteps));
  HBRUSH brush = CreateSolidBrush(S.Side);
  HGDIOBJ oldBrush = SelectObject(Dc, brush);
  Polygon(Dc, points.data(), static_cast<int>(points.size()));
  SelectObject(Dc, oldBrush);
  DeleteObject(brush);
}

}  // namespace

BEGIN_MESSAGE_MAP(CPropertiesDlg, ui::CSessionBoundDlg)
  ON_MESSAGE(WM_PAINT, OnPaintMessage)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

void CPropertiesDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, kLabelEdit, labelEdit);
}

BOOL CPropertiesDlg::OnInitDialog() {
  // Filled before the base call, because the dialog's first data exchange happens there and no
  // UpdateData(FALSE) follows in this method to show a later value.
  labelEdit = label;
  CSessionBoundDlg::OnInitDialog();
  ui::PlaceDialogForOwner(m_hWnd);
  ::SendDlgItemMessageA(m_hWnd, kLabelEdit, EM_LIMITTEXT, 30, 0);
  ::EnableWindow(::GetDlgItem(m_hWnd, kLabelEdit), mediaFlags != 0 && mediaFlags != kPartialInfo);
  char title[128] = "";
  ::GetWindowTextA(m_hWnd, title, sizeof title);
  std::string caption = title;
  const size_t at = caption.find("%c");
  if (at != std::string::npos) caption.replace(at, 2, 1, static_cast<char>('A' + drive));
  ::SetWindowTextA(m_hWnd, caption.c_str());
  ::SetDlgItemTextA(m_hWnd, kLabelNote, labelFlag ? disc::AppString(kLabelNoteText).c_str() : "");
  ShowFileSystem();
  ::SetDlgItemTextA(m_hWnd, kMediaTypeText, ui::MediaTypeText(mediaFlags).c_str());
  // Clears the members themselves, and does so before ShowSizes, so that all three rows read zero
  // for a blank disc.
  if (blank) capacityBytes = usedBytes = otherBytes = freeBytes = 0;
  ShowSizes();
  return TRUE;
}

void CPropertiesDlg::ShowFileSystem() {
  std::string text;
  // A name of two or more characters is shown as it stands, and hasFileSystemName then picks the
  // icon in DrawChart. Without one, missing media or a blank disc gets the text for no file
  // system, and otherwise the drive is asked whether it holds UDF.
  if (fileSystemName.GetLength() >= 2) {
    text = fileSystemName.GetString();
    hasFileSystemName = 1;
  } else if (mediaFlags == 0 || blank) {
    text = disc::AppString(kNoFileSystem);
    ::ShowWindow(::GetDlgItem(m_hWnd, kFileSystemIcon), SW_HIDE);
  } else {
    disc::VolumeFileSystemKind kind = {};
    if (disc::GetVolumeFileSystemKind(drive, &kind) && kind.Kind == disc::kKindUdf) {
      const unsigned major = DigitsOf(kind.RevisionMajor), minor = DigitsOf(kind.RevisionMinor);
      // A minor revision of 1 to 9 is padded to two digits: the bytes 0x02 and 0x01 give "2" and
      // "01", while 0x50 gives "50".
      const std::string minorText = (minor >= 1 && minor <= 9 ? "0" : "") + std::to_string(minor);
      text = disc::AppStringWithTexts(kUdfRevision, {std::to_string(major), minorText});
    } else {
      text = disc::AppString(versionFlag ? kUdfUnknown : kUdfPlain);
    }
  }
  ::SetDlgItemTextA(m_hWnd, kFileSystemText, text.c_str());
}

void CPropertiesDlg::ShowSizes() {
  // The used row leaves out otherBytes, so 700 used with 100 other shows 600. It is held at zero
  // where the unsigned subtraction would wrap.
  const struct {
    uint64_t Bytes;
    int Number, Scaled, Unit;
  } rows[] = {{capacityBytes, 1067, 1068, 1069},
              {usedBytes >= otherBytes ? usedBytes - otherBytes : 0, 1053, 1056, 1059},
              {freeBytes, 1054, 1057, 1060}};
  for (const auto& row : rows) {
    const ui::ScaledSize scaled = ui::ScaleBytes(row.Bytes);
    ::SetDlgItemTextA(m_hWnd, row.Number, ui::GroupedInteger(row.Bytes).c_str());
    ::SetDlgItemTextA(m_hWnd, row.Scaled, scaled.Value.c_str());
    ::SetDlgItemTextA(m_hWnd, row.Unit, disc::AppString(scaled.Unit).c_str());
  }
}

LRESULT CPropertiesDlg::OnPaintMessage(WPARAM, LPARAM) {
  PAINTSTRUCT paint;
  // BeginPaint also marks the window as painted; without it Windows would keep sending WM_PAINT.
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  Swatch(dc, ItemRect(m_hWnd, kUsedSwatch), kUsedTop);
  Swatch(dc, ItemRect(m_hWnd, kFreeSwatch), kFreeTop);
  const RECT rule = ItemRect(m_hWnd, kRule);
  Line(dc, rule.left, rule.top, rule.right, rule.top, kShadow);
  Line(dc, rule.left, rule.top + 1, rule.right, rule.top + 1, kLight);
  DrawChart(dc);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}

void CPropertiesDlg::DrawChart(HDC Dc) {
  const uint32_t flags = blank ? 0 : mediaFlags;
  uint64_t capacity = capacityBytes, used = usedBytes, other = otherBytes, free = freeBytes;
  if (flags) {
    const RECT icon = ItemRect(m_hWnd, kFileSystemIcon);
    HICON picture = LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(hasFileSystemName ? kKnownIcon : kDiscIcon));
    if (picture) DrawIconEx(Dc, icon.left, icon.top, picture, 0, 0, 0, nullptr, DI_NORMAL);
  } else {
    // With capacity and used at 1 and the rest at 0 the used slice is whole, so a blank disc or
    // missing media shows a full ellipse in the used colour instead of leaving at the zero test
    // below.
    capacity = used = 1;
    other = free = 0;
  }
  if (capacity == 0) return;
  // The slices start at pi, the left end, and a full turn ends at 3 pi. With a capacity of 100 and
  // 25 free, theta(25) is 1.5 pi, so the free slice fills the lower left quarter.
  const auto theta = [&](uint64_t Part) { return (2.0 * double(Part) / double(capacity) + 1) * kPi; };
  // The parts are laid end to end. With 25 free and 75 used, 15 of them other, usedEnd is 85: used
  // runs from 25 to 85 and other takes the rest.
  const uint64_t usedEnd = free + (used >= other ? used - other : 0);
  const Slice slices[] = {
      {kPi, theta(free), kFreeTop, kFreeSide, free >= capacity},
      {theta(free), theta(usedEnd), kUsedTop, kUsedSide, used - other >= capacity},
      {theta(usedEnd), 3 * kPi, kUsedTop, kOtherSide, other >= capacity},
  };
  // Parts of zero bytes are skipped when drawing, since their slices have equal ends and Pie would
  // draw those as a full ellipse.
  const uint64_t sizes[] = {free, used >= other ? used - other : 0, other};
  const RECT lower = ItemRect(m_hWnd, kLowerEllipse), upper = ItemRect(m_hWnd, kUpperEllipse);
  // Painted from back to front: the lower ellipse, the side faces, the two black edges, and the
  // upper ellipse last, so that the top covers the seam where the faces meet it.
  for (int i = 0; i < 3; ++i)
    if (sizes[i]) PieSlice(Dc, lower, slices[i], slices[i].Side);
  for (int i = 0; i < 3; ++i)
    if (sizes[i]) SideFace(Dc, upper, lower, slices[i]);
  const int middle = (upper.top + upper.bottom) / 2;
  Line(Dc, upper.left, middle, upper.left, middle + kEdgeDepth, RGB(0, 0, 0));
  Line(Dc, upper.right - 1, middle, upper.right - 1, middle + kEdgeDepth, RGB(0, 0, 0));
  for (int i = 0; i < 3; ++i)
    if (sizes[i]) PieSlice(Dc, upper, slices[i], slices[i].Top);
}

void CPropertiesDlg::OnCancel() {
  UpdateData(TRUE);
  const std::string text = labelEdit.GetString();
  // An unchanged name leaves the disc alone. A changed one goes into label only after the system
  // has taken it, so label keeps the old name after a refusal or a failure; the window closes in
  // each case.
  if (text != label.GetString()) {
    // Checked before anything is written: a refused name never reaches the disc.
    if (!IsUsableVolumeName(text)) {
      ui::ShowMessage(m_hWnd, kRefusedName);
    } else {
      const std::string root = std::string(1, static_cast<char>('A' + drive)) + ":\\";
      if (SetVolumeLabelA(root.c_str(), text.c_str()))
        label = text.c_str();
      else
        ui::ShowMessage(m_hWnd, kRenameFailed);
    }
  }
  EndDialog(IDCANCEL);
}
