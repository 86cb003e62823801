// Dialogs made from templates: the template read with its lengths checked, the dialog font and
// its units, the dialog window and its controls in the template's order (which is the tab order).
#include <win32/dialog_template.h>

#include <string>

#include "dialog_record.h"
#include "window_ui/cursor_api.h"

namespace ui {
namespace {

// Makes dialog windows, from a template or empty. CreateDialogFromTemplate reads the template,
// makes its font, measures the base units and uses them to turn template sizes into pixels. It
// then makes the window and its record, the controls, and sends WM_INITDIALOG before showing
// anything. This order matters: sizes need the units, and the controls take both font and units
// from the record. CreateEmptyDialog shares the window step, and DialogTemplateLayout only
// measures.
constexpr int kPointsPerInch = 72, kDotsPerInch = 96;
constexpr char kDialogClass[] = "#32770";

// Templates may name the standard classes by number. An unknown number gives null, which makes
// MakeControls fail.
const char* StandardClass(WORD Number) {
  switch (Number) {
    case kButtonClassNumber: return "Button";
    case kEditClassNumber: return "Edit";
    case kStaticClassNumber: return "Static";
    case kListBoxClassNumber: return "ListBox";
    case kScrollBarClassNumber: return "ScrollBar";
    case kComboBoxClassNumber: return "ComboBox";
    default: return nullptr;
  }
}

bool ReadTemplate(HINSTANCE Module, LPCSTR Name, win32::DialogTemplate* Out) {
  HRSRC found = FindResourceA(Module, Name, RT_DIALOG);
  if (!found) return false;
  // LockResource gives null for a null handle, so a failed load ends in the same branch as an
  // unreadable template.
  const void* bytes = LockResource(LoadResource(Module, found));
  if (!bytes || !win32::ReadDialogTemplate(bytes, SizeofResource(Module, found), Out)) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  return true;
}

// The caller owns the font. Null means the template names none or the font could not be made;
// callers then use DefaultFont, which they do not delete.
HFONT TemplateFont(const win32::DialogTemplate& T) {
  if (!T.HasFont) return nullptr;
  // Points become pixels, rounded to the nearest: 8 points give (768 + 36) / 72 = 11. The minus
  // sign asks for that character height, not the height of the cell.
  const int height = -((T.PointSize * kDotsPerInch + kPointsPerInch / 2) / kPointsPerInch);
  return CreateFontA(height, 0, 0, 0, T.Weight, T.Italic, 0, 0, T.CharSet, 0, 0, 0, 0, T.FaceName.c_str());
}

// A dialog unit is a quarter of the base width and an eighth of the base height. With a base of 6
// by 13, a size of 50 by 14 units gives 75 by 22 pixels. Place and size are rounded down
// separately, so equal controls get equal sizes wherever they stand.
RECT Pixels(const DialogRecord& D, short X, short Y, short Cx, short Cy) {
  const int x = X * D.BaseX / 4, y = Y * D.BaseY / 8;
  return {x, y, x + Cx * D.BaseX / 4, y + Cy * D.BaseY / 8};
}

// The dialog class: where it was registered with the plain default procedure (by the message
// boxes or the framework), the dialog's window takes the dialog procedure after it is made.
void RegisterDialogClass() {
  // The initializer runs once in the process. A failure is ignored and not tried again, as the
  // class may already exist.
  static const bool registered = [] {
    WNDCLASSA c = {};
    c.lpfnWndProc = DialogWindowProcedure;
    c.lpszClassName = kDialogClass;
    c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    return RegisterClassA(&c) != 0;
  }();
  (void)registered;
}

bool MakeControls(HWND Dialog, const DialogRecord& D, const win32::DialogTemplate& T, HINSTANCE Module) {
  for (const win32::DialogTemplateItem& item : T.Items) {
    const DialogItemHeader& h = item.Header;
    const char* cls = item.Class.Kind == win32::NameKind::Number ? StandardClass(item.Class.Number) : item.Class.Text.c_str();
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return false;
    }
    // A title given as a number names an image resource; the control loads it ("#id").
    const std::string title =
        item.Title.Kind == win32::NameKind::Number ? "#" + std::to_string(item.Title.Number) : item.Title.Text;
    const RECT r = Pixels(D, h.X, h.Y, h.Cx, h.Cy);
    // For a child window the menu parameter carries the control's id, here its low 16 bits. The
    // template's extra bytes go along as creation data if there are some.
    HWND control = CreateWindowExA(h.ExStyle, cls, title.c_str(), h.Style | WS_CHILD, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, Dialog, reinterpret_cast<HMENU>(static_cast<intptr_t>(h.Id & 0xFFFF)),
                                   Module, item.Extra.empty() ? nullptr : const_cast<BYTE*>(item.Extra.data()));
    if (!control) {
      // With DS_NOFAILCREATE the dialog goes on without this control; otherwise false makes the
      // caller destroy the dialog.
      if (T.Header.Style & DS_NOFAILCREATE) continue;
      return false;
    }
    // Each control goes behind the ones before it: the template's order is the tab order.
    SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(D.Font ? D.Font : DefaultFont()), FALSE);
  }
  return true;
}

// Where the dialog goes: its template's place in its owner's client area (or on the screen),
// or the middle of either with DS_CENTER.
POINT PlaceOf(HWND Owner, const win32::DialogTemplate& T, const DialogRecord& D, SIZE Size) {
  // Only the corner is needed, so the size is passed as zero.
  const RECT r = Pixels(D, T.Header.X, T.Header.Y, 0, 0);
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (Owner) area = ScreenRectOf(Owner, true);
  // In an area 800 wide a dialog of 300 starts 250 from the left edge. One larger than the area
  // begins before that edge.
  if (T.Header.Style & DS_CENTER)
    return {area.left + (area.right - area.left - Size.cx) / 2, area.top + (area.bottom - area.top - Size.cy) / 2};
  return {area.left + r.left, area.top + r.top};
}

// The dialog's window and record; the font (made for it) goes with the dialog.
HWND MakeDialogWindow(const char* Class, DWORD ExStyle, const char* Title, DWORD Style, POINT At, SIZE Size, HWND Parent,
                      HINSTANCE Module, DLGPROC Procedure, const DialogRecord& Units) {
  RegisterDialogClass();
  HWND dialog = CreateWindowExA(ExStyle, Class, Title, Style, At.x, At.y, Size.cx, Size.cy, Parent, nullptr, Module,
                                nullptr);
  if (!dialog) {
    // This function takes over Units.Font even when it fails, so callers must not delete it
    // afterwards.
    if (Units.Font) DeleteObject(Units.Font);
    return nullptr;
  }
  DialogRecord* d = MakeDialogRecord(dialog);
  *d = Units;
  // Set after the copy, which would overwrite it.
  d->Procedure = Procedure;
  // Only the plain default procedure is replaced; a class with its own procedure keeps it.
  if (GetWindowLongPtrA(dialog, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(DefWindowProcA))
    SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DialogWindowProcedure));
  SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(d->Font ? d->Font : DefaultFont()), FALSE);
  return dialog;
}

}  // namespace

// Gives the size of the client area, without frame or caption. When the template cannot be read,
// both outputs are left untouched.
bool DialogTemplateLayout(HINSTANCE Module, LPCSTR Name, SIZE* Pixels, std::string* Caption) {
  win32::DialogTemplate t;
  if (!ReadTemplate(Module, Name, &t)) return false;
  *Caption = t.Title;
  DialogRecord units;
  HFONT font = TemplateFont(t);
  BaseUnitsOf(font ? font : DefaultFont(), &units.BaseX, &units.BaseY);
  // The font served only for measuring; the default font is not deleted.
  if (font) DeleteObject(font);
  // The parameter Pixels hides the function of that name, hence the qualifier.
  const RECT r = ui::Pixels(units, 0, 0, t.Header.Cx, t.Header.Cy);
  *Pixels = {r.right, r.bottom};
  return true;
}

// Frame is the outer rectangle in pixels, so no border is added. The window is not shown here and
// gets no WM_INITDIALOG from here.
HWND CreateEmptyDialog(DWORD ExStyle, const char* Title, DWORD Style, RECT Frame, HWND Owner, DLGPROC Procedure) {
  DialogRecord units;
  BaseUnitsOf(DefaultFont(), &units.BaseX, &units.BaseY);
  return MakeDialogWindow(kDialogClass, ExStyle, Title, Style, {Frame.left, Frame.top},
                          {Frame.right - Frame.left, Frame.bottom - Frame.top}, Owner, nullptr, Procedure, units);
}

HWND CreateDialogFromTemplate(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                              LPARAM dwInitParam, bool AsPage) {
  win32::DialogTemplate t;
  if (!ReadTemplate(hInstance, lpTemplateName, &t)) return nullptr;
  DialogRecord units;
  units.Font = TemplateFont(t);
  BaseUnitsOf(units.Font ? units.Font : DefaultFont(), &units.BaseX, &units.BaseY);

  // Held back so that the window does not appear before its controls exist and WM_INITDIALOG has
  // run; the template's own flag is looked at again at the end.
  DWORD style = t.Header.Style & ~DWORD(WS_VISIBLE);
  DWORD exStyle = t.Header.ExStyle | ((t.Header.Style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  if (AsPage) {
    // A page is a child of its sheet whatever its template says; its caption is its tab's text.
    style = (style & ~DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_DISABLED | DS_MODALFRAME)) | WS_CHILD;
    // WS_EX_CONTROLPARENT lets tab movement go from the sheet into the page's controls.
    exStyle = (exStyle & ~DWORD(WS_EX_DLGMODALFRAME)) | WS_EX_CONTROLPARENT;
  }
  const bool child = style & WS_CHILD;
  RECT frame = Pixels(units, 0, 0, t.Header.Cx, t.Header.Cy);
  // The template gives the client size, so the frame is added around it. This can leave left and
  // top below zero, by the width of the border and caption.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const SIZE size = {frame.right - frame.left, frame.bottom - frame.top};
  // A child adds those negative offsets, so its client corner lands on the template's place: with
  // a border of 3 and a place of 15, the window starts at 12 and its client area at 15.
  POINT at = AsPage  ? POINT{0, 0}
             : child ? POINT{frame.left + t.Header.X * units.BaseX / 4, frame.top + t.Header.Y * units.BaseY / 8}
                     : PlaceOf(hWndParent, t, units, size);
  const std::string cls = t.Class.Kind == win32::NameKind::Text ? t.Class.Text : kDialogClass;
  HWND dialog = MakeDialogWindow(cls.c_str(), exStyle, t.Title.c_str(), style, at, size, hWndParent, hInstance,
                                 lpDialogFunc, units);
  if (!dialog) return nullptr;
  DialogRecord* d = DialogOf(dialog);
  // A template named by a string has no number and is recorded as 0.
  d->TemplateId = IS_INTRESOURCE(lpTemplateName) ? static_cast<int>(reinterpret_cast<uintptr_t>(lpTemplateName)) : 0;
  if (!MakeControls(dialog, *d, t, hInstance)) {
    // Destroying the window can change the last error, so the one from the failed control is kept
    // and put back.
    const DWORD error = GetLastError();
    DestroyWindow(dialog);
    SetLastError(error);
    return nullptr;
  }
  // Done before WM_INITDIALOG, so the procedure finds DefaultId already set. If several buttons
  // claim to be the default, the last one wins.
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) d->DefaultId = GetDlgCtrlID(c);
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  // A nonzero answer asks for the first tab stop to get the focus. The procedure may have
  // destroyed the dialog meanwhile, so the window is checked first.
  if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), dwInitParam) && IsWindow(dialog))
    FocusControl(dialog, first);
  if (!IsWindow(dialog)) return nullptr;  // its procedure destroyed it
  // A page stays hidden here, even if its template says visible.
  if ((t.Header.Style & WS_VISIBLE) && !AsPage) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

}  // namespace ui

WINUSERAPI HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                   LPARAM dwInitParam) {
  return ui::CreateDialogFromTemplate(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam, false);
}

// Scales all four edges as coordinates, unlike Pixels, which rounds the size by itself. With a
// base width of 6, edges 1 and 2 become 1 and 3, a width of 2, where Pixels gives a width of 1.
WINUSERAPI BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
  const ui::DialogRecord* d = ui::DialogOf(hDlg);
  if (!d || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *lpRect = {lpRect->left * d->BaseX / 4, lpRect->top * d->BaseY / 8, lpRect->right * d->BaseX / 4,
             lpRect->bottom * d->BaseY / 8};
  return TRUE;
}
