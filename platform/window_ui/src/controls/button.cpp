// The button class: push buttons (the default one framed), check boxes, radio buttons, group
// boxes and buttons their parent draws (BS_OWNERDRAW), pushed by the mouse or the space bar.
#include "control_support.h"
#include "window_ui/common_controls_api.h"

namespace ui {
namespace {

// The low four bits of the style hold the button's kind. TypeOf reads them, and BM_SETSTYLE
// replaces them while leaving the other style bits alone.
constexpr DWORD kTypeMask = 0x0F;
constexpr int kBoxSize = 13, kBoxGap = 4, kFocusInset = 4;

// Pushed is the pressed look; Tracking runs from a mouse press to its release. They differ while
// the mouse is held outside the button: Tracking stays true and Pushed goes false, so moving back
// in presses it again.
struct ButtonRecord {
  UINT Check = BST_UNCHECKED;
  bool Pushed = false, Focus = false, Tracking = false;
};

DWORD TypeOf(HWND W) { return KindOf(W, kTypeMask); }
bool IsPush(DWORD Type) { return Type == BS_PUSHBUTTON || Type == BS_DEFPUSHBUTTON; }
bool IsRadio(DWORD Type) { return Type == BS_RADIOBUTTON || Type == BS_AUTORADIOBUTTON; }
bool IsCheck(DWORD Type) {
  return Type == BS_CHECKBOX || Type == BS_AUTOCHECKBOX || Type == BS_3STATE || Type == BS_AUTO3STATE;
}

void Redraw(HWND W) { InvalidateRect(W, nullptr, TRUE); }

void SetCheck(HWND W, ButtonRecord& B, UINT Check) {
  if (B.Check == Check) return;
  B.Check = Check;
  Redraw(W);
}

// An automatic radio button checked: the others of its group are cleared.
void CheckInGroup(HWND W) {
  // The walk goes round the group from W and ends on coming back to W or on null. Each automatic
  // radio button found is cleared by message, so it changes its own record; BM_SETCHECK does not
  // lead back here, so clearing one starts no second walk.
  HWND parent = GetParent(W);
  char cls[16] = "";
  for (HWND g = GetNextDlgGroupItem(parent, W, FALSE); g && g != W; g = GetNextDlgGroupItem(parent, g, FALSE)) {
    GetClassNameA(g, cls, sizeof cls);
    if (std::string(cls) == "Button" && TypeOf(g) == BS_AUTORADIOBUTTON) SendMessageA(g, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// The new state is stored before BN_CLICKED goes out, so a parent that sends BM_GETCHECK from its
// handler reads the new one. Check boxes and radio buttons without AUTO only notify, and their
// mark changes by BM_SETCHECK. Nothing uses B after the notification, because the handler may
// destroy the button and its record with it.
void Click(HWND W, ButtonRecord& B) {
  switch (TypeOf(W)) {
    case BS_AUTOCHECKBOX: SetCheck(W, B, B.Check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED); break;
    // Goes round unchecked (0), checked (1) and indeterminate (2): from 2, (2 + 1) % 3 gives 0.
    case BS_AUTO3STATE: SetCheck(W, B, (B.Check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
      SetCheck(W, B, BST_CHECKED);
      CheckInGroup(W);
      break;
    default: break;
  }
  NotifyParent(W, BN_CLICKED);
}

void DrawPush(HWND W, const ButtonRecord& B, HDC Dc, RECT R) {
  FillRect(Dc, &R, GetSysColorBrush(COLOR_BTNFACE));
  if (TypeOf(W) == BS_DEFPUSHBUTTON) {
    FrameRect(Dc, &R, GetSysColorBrush(COLOR_WINDOWFRAME));
    // The frame takes the outermost pixel, so the edge and the focus rectangle move one pixel in.
    InflateRect(&R, -1, -1);
  }
  if (B.Pushed) {
    FrameRect(Dc, &R, GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    DrawEdge(Dc, &R, EDGE_RAISED, BF_RECT);
  }
  const std::string text = TextOf(W);
  RECT t = R;
  if (B.Pushed) OffsetRect(&t, 1, 1);
  DrawTextA(Dc, text.c_str(), -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (B.Focus) {
    RECT f = R;
    InflateRect(&f, -(kFocusInset - 1), -(kFocusInset - 1));
    DrawFocusRect(Dc, &f);
  }
}

void DrawMark(HWND W, const ButtonRecord& B, HDC Dc, RECT R) {
  const int top = (R.top + R.bottom - kBoxSize) / 2;
  RECT box = {R.left, top, R.left + kBoxSize, top + kBoxSize};
  const DWORD type = TypeOf(W);
  if (IsRadio(type)) {
    HGDIOBJ oldBrush = SelectObject(Dc, GetSysColorBrush(B.Pushed ? COLOR_BTNFACE : COLOR_WINDOW));
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ oldPen = SelectObject(Dc, pen);
    Ellipse(Dc, box.left, box.top, box.right - 1, box.bottom - 1);
    if (B.Check == BST_CHECKED) {
      SelectObject(Dc, GetStockObject(BLACK_BRUSH));
      Ellipse(Dc, box.left + 4, box.top + 4, box.right - 5, box.bottom - 5);
    }
    // A pen must not be deleted while a DC holds it, so the old objects go back first.
    SelectObject(Dc, oldBrush);
    SelectObject(Dc, oldPen);
    DeleteObject(pen);
  } else {
    FillRect(Dc, &box, GetSysColorBrush(B.Pushed || B.Check == BST_INDETERMINATE ? COLOR_BTNFACE : COLOR_WINDOW));
    RECT edge = box;
    DrawEdge(Dc, &edge, EDGE_SUNKEN, BF_RECT);
    if (B.Check != BST_UNCHECKED) {
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(B.Check == BST_CHECKED ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
      HGDIOBJ old = SelectObject(Dc, pen);
      for (int i = 0; i < 3; ++i) {  // the tick: down then up, three pixels thick
        // LineTo leaves out its end point: with the box at (0,0), the first pass goes from (3,5)
        // to (5,7) and stops at (9,3), one short of (10,2).
        MoveToEx(Dc, box.left + 3, box.top + 5 + i, nullptr);
        LineTo(Dc, box.left + 5, box.top + 7 + i);
        LineTo(Dc, box.left + 10, box.top + 2 + i);
      }
      SelectObject(Dc, old);
      DeleteObject(pen);
    }
  }
  RECT t = {box.right + kBoxGap, R.top, R.right, R.bottom};
  const std::string text = TextOf(W);
  DrawTextA(Dc, text.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  if (B.Focus && !text.empty()) {
    RECT measured = t;
    // DT_CALCRECT draws nothing and fits the rectangle to the text, so the focus frame wraps the
    // label and not the whole row. A text 13 high in a client 20 high gives a frame from (20 - 13)
    // / 2 - 1 = 2 to (20 + 13) / 2 + 1 = 17.
    DrawTextA(Dc, text.c_str(), -1, &measured, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
    const int height = measured.bottom - measured.top;
    RECT f = {t.left - 1, (R.top + R.bottom - height) / 2 - 1, measured.right + 1, (R.top + R.bottom + height) / 2 + 1};
    DrawFocusRect(Dc, &f);
  }
}

void DrawGroup(HWND W, HDC Dc, RECT R) {
  const std::string text = TextOf(W);
  // The top edge runs through the middle of the label: a line height of 13 gives half = 6, so the
  // frame starts 6 pixels down.
  const int half = LineHeight(W) / 2;
  RECT frame = {R.left, R.top + half, R.right, R.bottom};
  DrawEdge(Dc, &frame, EDGE_ETCHED, BF_RECT);
  if (text.empty()) return;
  RECT t = {R.left + 8, R.top, R.right - 8, R.top + 2 * half + 1};
  RECT measured = t;
  DrawTextA(Dc, text.c_str(), -1, &measured, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
  measured.left -= 2;
  measured.right += 2;
  // Wipes the frame behind the label, with two spare pixels on each side. It has to come after the
  // edge and before the text.
  FillRect(Dc, &measured, GetSysColorBrush(COLOR_BTNFACE));
  DrawTextA(Dc, text.c_str(), -1, &t, DT_LEFT | DT_SINGLELINE);
}

// The parent draws the whole button in the button's DC, told its state.
void DrawOwnerDrawn(HWND W, const ButtonRecord& B, HDC Dc, RECT R) {
  DRAWITEMSTRUCT item = {};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(GetDlgCtrlID(W));
  item.itemAction = ODA_DRAWENTIRE;
  item.itemState = (B.Pushed ? ODS_SELECTED : 0) | (B.Focus ? ODS_FOCUS : 0) | (IsWindowEnabled(W) ? 0 : ODS_DISABLED);
  item.hwndItem = W;
  item.hDC = Dc;
  item.rcItem = R;
  // SendMessageA returns once the parent has handled the message, so item can live on the stack
  // and Paint can end the DC right afterwards.
  if (HWND parent = GetParent(W)) SendMessageA(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

void Paint(HWND W, ButtonRecord& B) {
  const DWORD type = TypeOf(W);
  if (type == BS_OWNERDRAW) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(W, &ps);
    RECT client;
    GetClientRect(W, &client);
    if (dc) DrawOwnerDrawn(W, B, dc, client);
    EndPaint(W, &ps);
    return;
  }
  // A group box leaves the controls inside it alone: it paints its frame and label only.
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(W, &ps);
  if (dc) {
    RECT client;
    GetClientRect(W, &client);
    HBRUSH brush = ControlColour(W, dc, IsPush(type) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
    if (brush && type != BS_GROUPBOX) FillRect(dc, &client, brush);
    SelectObject(dc, FontOf(W));
    SetBkMode(dc, TRANSPARENT);
    // Set after ControlColour, so the label gets this colour whatever text colour was set before.
    SetTextColor(dc, GetSysColor(IsWindowEnabled(W) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    if (IsPush(type))
      DrawPush(W, B, dc, client);
    else if (type == BS_GROUPBOX)
      DrawGroup(W, dc, client);
    else
      DrawMark(W, B, dc, client);
  }
  EndPaint(W, &ps);
}

LRESULT DialogCode(HWND W) {
  const DWORD type = TypeOf(W);
  if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
  if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
  if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
  if (type == BS_GROUPBOX) return DLGC_STATIC;
  return DLGC_BUTTON;
}

}  // namespace

LRESULT ButtonProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) Records().Make<ButtonRecord>(W);
  ButtonRecord* b = Records().Find<ButtonRecord>(W);
  // Messages that come before WM_NCCREATE or after WM_NCDESTROY find no record and get the default
  // handling.
  if (!b) return DefWindowProcA(W, Message, WParam, LParam);
  const DWORD type = TypeOf(W);
  switch (Message) {
    // b points to freed memory from here on; the default handling below uses only the window.
    case WM_NCDESTROY: Records().Drop(W); break;
    case WM_PAINT: Paint(W, *b); return 0;
    // Claims the background as erased, since Paint does its own filling.
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST:
      if (type == BS_GROUPBOX) return HTTRANSPARENT;
      break;
    case WM_GETDLGCODE: return DialogCode(W);
    case WM_SETFOCUS:
      b->Focus = true;
      Redraw(W);
      return 0;
    case WM_KILLFOCUS:
      b->Focus = false;
      // With Pushed cleared, a space bar released after the focus has gone does not click.
      b->Pushed = false;
      Redraw(W);
      return 0;
    case WM_ENABLE:
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(W, Message, WParam, LParam);
      Redraw(W);
      return r;
    }
    case WM_LBUTTONDOWN:
      if (type == BS_GROUPBOX) return 0;
      SetFocus(W);
      // The capture keeps mouse moves and the release coming here even when the pointer is outside
      // the button.
      SetCapture(W);
      b->Tracking = b->Pushed = true;
      Redraw(W);
      return 0;
    case WM_MOUSEMOVE:
      if (b->Tracking) {
        RECT client;
        GetClientRect(W, &client);
        const bool inside = PtInRect(&client, PointOf(LParam));
        if (inside != b->Pushed) {
          b->Pushed = inside;
          Redraw(W);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!b->Tracking) return 0;
      b->Tracking = false;
      ReleaseCapture();
      RECT client;
      GetClientRect(W, &client);
      // A click needs the release to be inside too. PtInRect leaves out the right and bottom
      // edges, so in a client 75 wide x = 74 counts and x = 75 does not.
      const bool clicked = b->Pushed && PtInRect(&client, PointOf(LParam));
      b->Pushed = false;
      Redraw(W);
      if (clicked) Click(W, *b);
      return 0;
    }
    case WM_KEYDOWN:
      if (WParam == VK_SPACE && type != BS_GROUPBOX) {
        b->Pushed = true;
        Redraw(W);
      }
      return 0;
    case WM_KEYUP:
      if (WParam == VK_SPACE && b->Pushed) {
        b->Pushed = false;
        Redraw(W);
        Click(W, *b);
      }
      return 0;
    case BM_GETCHECK: return (IsCheck(type) || IsRadio(type)) ? b->Check : BST_UNCHECKED;
    case BM_SETCHECK:
      // Changes this button alone and does not notify the parent; clearing the rest of the group
      // belongs to Click.
      if (IsCheck(type) || IsRadio(type)) SetCheck(W, *b, static_cast<UINT>(WParam) & 3);
      return 0;
    // The check state sits in the low two bits, below the two flags: checked (1) with the focus
    // (8) answers 9.
    case BM_GETSTATE: return b->Check | (b->Pushed ? BST_PUSHED : 0) | (b->Focus ? BST_FOCUS : 0);
    case BM_SETSTATE:
      b->Pushed = WParam != 0;
      Redraw(W);
      return 0;
    case BM_SETSTYLE:
      SetWindowLongA(W, GWL_STYLE, (GetWindowLongA(W, GWL_STYLE) & ~LONG(kTypeMask)) | LONG(WParam & kTypeMask));
      if (LParam) Redraw(W);
      return 0;
    case BM_CLICK:
      // Goes straight to Click without the pressed look, the focus or the capture.
      if (IsWindowEnabled(W)) Click(W, *b);
      return 0;
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui
