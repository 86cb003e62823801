// The edit class: one line of text typed, selected and deleted by keyboard and mouse (several
// lines shown, word-wrapped, with ES_MULTILINE). The text is the window's text.
#include <algorithm>
#include <cctype>

#include "control_support.h"

namespace ui {
namespace {

constexpr int kMargin = 2;
constexpr size_t kDefaultLimit = 30000;
constexpr char kPasswordChar = '*';

// Anchor and Caret are byte offsets into the window's text, and either may be the larger. Moving
// with Shift leaves Anchor where it is. Changing is true only while Replace sets the text itself.
struct EditRecord {
  size_t Anchor = 0, Caret = 0;  // the selection runs between them
  size_t Limit = kDefaultLimit;
  int Scroll = 0;                // pixels of the line scrolled out on the left
  bool Focus = false, Changing = false;
};

size_t SelStart(const EditRecord& E) { return std::min(E.Anchor, E.Caret); }
size_t SelEnd(const EditRecord& E) { return std::max(E.Anchor, E.Caret); }
bool Multiline(HWND W) { return KindOf(W, ES_MULTILINE) != 0; }
bool ReadOnly(HWND W) { return KindOf(W, ES_READONLY) != 0; }

// What is shown: the text, or a password's stars.
std::string Shown(HWND W, const std::string& Text) {
  return KindOf(W, ES_PASSWORD) ? std::string(Text.size(), kPasswordChar) : Text;
}

int WidthOf(HDC Dc, const std::string& Text, size_t Count) {
  SIZE size = {0, 0};
  if (Count) GetTextExtentPoint32A(Dc, Text.c_str(), static_cast<int>(Count), &size);
  return size.cx;
}

// The caller deletes the DC.
HDC MeasuringDC(HWND W) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, FontOf(W));
  return dc;
}

// The text changed by the user: kept as the window's text, the parent told.
void Replace(HWND W, EditRecord& E, const std::string& With) {
  std::string text = TextOf(W);
  const size_t start = SelStart(E), end = SelEnd(E);
  std::string insert = With;
  // The limit applies to the text left after the selection goes, plus the insertion. With a limit
  // of 10, 9 characters, 2 of them selected and 5 to insert, 7 + 5 is too long and the insertion
  // is cut to 3. The inner min keeps the unsigned subtraction from wrapping when the text is
  // already over the limit, as after WM_SETTEXT.
  if (text.size() - (end - start) + insert.size() > E.Limit) {
    insert.resize(E.Limit - std::min(E.Limit, text.size() - (end - start)));
    NotifyParent(W, EN_MAXTEXT);
    if (insert.empty() && start == end) return;
  }
  text.replace(start, end - start, insert);
  E.Anchor = E.Caret = start + insert.size();
  // SetWindowTextA comes back into EditProcedure as WM_SETTEXT. The flag stops that branch from
  // putting the caret back to 0 and sending an EN_CHANGE of its own.
  E.Changing = true;
  SetWindowTextA(W, text.c_str());
  E.Changing = false;
  NotifyParent(W, EN_UPDATE);
  NotifyParent(W, EN_CHANGE);
}

void KeepCaretInView(HWND W, EditRecord& E) {
  if (Multiline(W)) return;
  RECT client;
  GetClientRect(W, &client);
  HDC dc = MeasuringDC(W);
  // x is measured from the start of the text, not from the window's edge, so it compares directly
  // with Scroll.
  const int x = WidthOf(dc, Shown(W, TextOf(W)), E.Caret);
  DeleteDC(dc);
  const int visible = client.right - 2 * kMargin;
  // Scrolls just far enough to show the caret. With 96 pixels visible and the caret at 120, Scroll
  // becomes 24; if the caret then goes to 10, the next line brings Scroll down to 10.
  if (x - E.Scroll > visible) E.Scroll = x - visible;
  if (x < E.Scroll) E.Scroll = x;
}

void Changed(HWND W, EditRecord& E) {
  KeepCaretInView(W, E);
  InvalidateRect(W, nullptr, TRUE);
}

void Draw(HWND W, EditRecord& E, HDC Dc, RECT R) {
  const std::string text = Shown(W, TextOf(W));
  if (Multiline(W)) {
    RECT t = R;
    InflateRect(&t, -kMargin, -1);
    DrawTextA(Dc, text.c_str(), -1, &t, DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    return;
  }
  // Scroll shifts the whole line left, so the selection and the caret, both placed from x0, move
  // with it.
  const int x0 = R.left + kMargin - E.Scroll, y = R.top + 1;
  const size_t start = SelStart(E), end = SelEnd(E);
  TextOutA(Dc, x0, y, text.c_str(), static_cast<int>(text.size()));
  if (E.Focus && start != end) {
    // The selection drawn over in the highlight colours.
    const int left = x0 + WidthOf(Dc, text, start), right = x0 + WidthOf(Dc, text, end);
    RECT sel = {left, y, right, y + LineHeight(W)};
    FillRect(Dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(Dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    TextOutA(Dc, left, y, text.c_str() + start, static_cast<int>(end - start));
  }
  // The caret is a bar one pixel wide painted with the text, so each caret move needs a repaint,
  // which Changed asks for.
  if (E.Focus) {
    const int x = x0 + WidthOf(Dc, text, E.Caret);
    RECT caret = {x, y, x + 1, y + LineHeight(W)};
    FillRect(Dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
  }
}

// The character under a client x, for a click.
size_t CharAt(HWND W, EditRecord& E, int X) {
  const std::string text = Shown(W, TextOf(W));
  HDC dc = MeasuringDC(W);
  // Stops at the first character whose middle is not left of X, so a click goes to the nearer gap.
  // With characters 8 pixels wide and no scroll the middles are at 6 and 14: X = 9 passes the
  // first and gives 1.
  size_t at = 0;
  while (at < text.size() && kMargin - E.Scroll + (WidthOf(dc, text, at) + WidthOf(dc, text, at + 1)) / 2 < X) ++at;
  DeleteDC(dc);
  return at;
}

// The casts to unsigned char let bytes from 0x80 up count as text and not as negative values.
// ES_NUMBER is tested first, so it also shuts out line ends in a multiline edit.
bool Accepts(HWND W, char C) {
  if (KindOf(W, ES_NUMBER)) return std::isdigit(static_cast<unsigned char>(C)) != 0;
  return static_cast<unsigned char>(C) >= ' ' || (Multiline(W) && (C == '\r' || C == '\n'));
}

char Converted(HWND W, char C) {
  if (KindOf(W, ES_UPPERCASE)) return static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  if (KindOf(W, ES_LOWERCASE)) return static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return C;
}

void Key(HWND W, EditRecord& E, WPARAM Vk) {
  const size_t length = TextOf(W).size();
  // GetKeyState sets the high bit for a key that is down, which makes the result negative.
  const bool extend = GetKeyState(VK_SHIFT) < 0;
  size_t caret = E.Caret;
  switch (Vk) {
    case VK_LEFT: caret = caret ? caret - 1 : 0; break;
    case VK_RIGHT: caret = std::min(length, caret + 1); break;
    case VK_HOME: caret = 0; break;
    case VK_END: caret = length; break;
    case VK_DELETE:
      if (ReadOnly(W)) return;
      // With nothing selected, the character after the caret is selected first so that Replace can
      // remove it: in "abc" with the caret at 1, Caret goes to 2, "b" goes, and both ends land on
      // 1.
      if (SelStart(E) == SelEnd(E)) E.Caret = std::min(length, E.Caret + 1);
      Replace(W, E, "");
      Changed(W, E);
      return;
    default: return;
  }
  E.Caret = caret;
  // Without Shift the anchor follows the caret, which ends the selection.
  if (!extend) E.Anchor = caret;
  Changed(W, E);
}

}  // namespace

LRESULT EditProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) Records().Make<EditRecord>(W);
  EditRecord* e = Records().Find<EditRecord>(W);
  if (!e) return DefWindowProcA(W, Message, WParam, LParam);
  switch (Message) {
    case WM_NCDESTROY: Records().Drop(W); break;
    case WM_PAINT: {
      // A read-only or disabled edit asks its parent for the colours of a static control.
      const UINT colour = ReadOnly(W) || !IsWindowEnabled(W) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
      PaintControl(W, colour, [&](HDC dc, RECT r) { Draw(W, *e, dc, r); });
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE:
      // DLGC_WANTALLKEYS needs both styles; with it the dialog leaves Enter to the edit and does
      // not press its default button.
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
             (Multiline(W) && KindOf(W, ES_WANTRETURN) ? DLGC_WANTALLKEYS : 0);
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(W, Message, WParam, LParam);
      // Text set from outside may be shorter than the old offsets, so the selection and the scroll
      // start again at 0.
      if (!e->Changing) {
        e->Anchor = e->Caret = 0;
        e->Scroll = 0;
        NotifyParent(W, EN_CHANGE);
      }
      InvalidateRect(W, nullptr, TRUE);
      return r;
    }
    case WM_SETFOCUS:
      e->Focus = true;
      InvalidateRect(W, nullptr, TRUE);
      NotifyParent(W, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      e->Focus = false;
      InvalidateRect(W, nullptr, TRUE);
      NotifyParent(W, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(W, nullptr, TRUE); break;
    case WM_LBUTTONDOWN:
      SetFocus(W);
      e->Caret = CharAt(W, *e, PointOf(LParam).x);
      // A click with Shift held keeps the anchor and extends the selection to the clicked place.
      if (GetKeyState(VK_SHIFT) >= 0) e->Anchor = e->Caret;
      Changed(W, *e);
      return 0;
    case WM_KEYDOWN: Key(W, *e, WParam); return 0;
    case WM_CHAR: {
      const char c = static_cast<char>(WParam);
      if (ReadOnly(W)) return 0;
      if (c == '\b') {
        // The mirror of Delete: the anchor steps back over the character before the caret. At the
        // start of the text there is none to take.
        if (SelStart(*e) == SelEnd(*e) && e->Caret) e->Anchor = e->Caret - 1;
        Replace(W, *e, "");
      } else if (Accepts(W, c)) {
        Replace(W, *e, std::string(1, Converted(W, c)));
      }
      Changed(W, *e);
      return 0;
    }
    case EM_GETSEL: {
      if (WParam) *reinterpret_cast<DWORD*>(WParam) = static_cast<DWORD>(SelStart(*e));
      if (LParam) *reinterpret_cast<DWORD*>(LParam) = static_cast<DWORD>(SelEnd(*e));
      // The end goes in the high word and the start in the low word: a selection from 2 to 5
      // answers 0x50002.
      return static_cast<LRESULT>((SelEnd(*e) << 16) | (SelStart(*e) & 0xFFFF));
    }
    case EM_SETSEL: {
      const size_t length = TextOf(W).size();
      const intptr_t start = static_cast<intptr_t>(WParam), end = LParam;
      // -1 as the start takes the selection away; -1 as the end reaches the end of the text.
      if (start == -1) {
        e->Anchor = e->Caret;
      } else {
        // Both ends are held to the text's length, because Replace uses them as positions in the
        // string: 2 to 9 in a text of 5 becomes 2 to 5.
        e->Anchor = std::min(length, static_cast<size_t>(start));
        e->Caret = end < 0 ? length : std::min(length, static_cast<size_t>(end));
      }
      Changed(W, *e);
      return 0;
    }
    case EM_REPLACESEL:
      // ReadOnly is tested for typed keys only, so the program can still change a read-only edit
      // this way.
      Replace(W, *e, LParam ? reinterpret_cast<const char*>(LParam) : "");
      Changed(W, *e);
      return 0;
    case EM_SCROLLCARET:
      Changed(W, *e);
      return TRUE;
    // Zero brings back the default. Text already there is not cut; the limit counts at the next
    // Replace.
    case EM_LIMITTEXT: e->Limit = WParam ? static_cast<size_t>(WParam) : kDefaultLimit; return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(e->Limit);
    case EM_SETREADONLY: {
      const LONG style = GetWindowLongA(W, GWL_STYLE);
      SetWindowLongA(W, GWL_STYLE, WParam ? style | ES_READONLY : style & ~LONG(ES_READONLY));
      InvalidateRect(W, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETLINECOUNT: {
      const std::string text = TextOf(W);
      // Empty text counts as one line, and "a\r\nb" as two.
      return 1 + std::count(text.begin(), text.end(), '\n');
    }
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui
