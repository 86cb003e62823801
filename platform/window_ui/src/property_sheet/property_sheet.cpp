// The property sheet host: a dialog of its own with a tab control, the pages made from their
// templates as the tabs are first chosen, and OK, Cancel and Apply telling the pages.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../dialogs/dialog_record.h"
#include "sheet_pages.h"
#include "window_ui/common_controls_api.h"

namespace ui {
namespace {

// Runs a property sheet as a modal dialog: PropertySheetA collects the pages, builds the window
// around the largest of them, shows the start page and stays in the dialog loop until OK or Cancel
// ends it. SheetProcedure finds its Sheet by window in a locked map and turns tab changes, buttons
// and PSM_ messages into notices to the pages, whose answers can hold the sheet where it is. A
// page gets its window only when it is first shown, and until then notices pass it by. The Sheet
// lives on the caller's stack, so its map entry must be gone before PropertySheetA returns.
constexpr char kKind[] = "propertysheet";
constexpr DWORD kSheetStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kSheetExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// In dialog units of the sheet's font.
constexpr int kMargin = 7, kButtonWidth = 50, kButtonHeight = 14, kButtonGap = 4;
// A longer string resource is cut to 255 characters and the closing zero.
constexpr int kMaxText = 256;

// Window stays null until the page is first shown, and that is how the rest of the code tells a
// made page from an unmade one.
struct SheetPage {
  std::unique_ptr<PropertySheetPage> Handle;
  std::string Title;
  SIZE Size = {0, 0};
  HWND Window = nullptr;
  bool Changed = false;
};

struct Sheet {
  // Apply stays null when the header asks for no Apply button.
  HWND Window = nullptr, Tabs = nullptr, Apply = nullptr;
  std::vector<SheetPage> Pages;
  // -1 until a page has been shown.
  int Current = -1;
  RECT PageArea = {0, 0, 0, 0};  // the sheet's client coordinates
  // Set by the first successful apply and never cleared, so Apply followed by Cancel still makes
  // PropertySheetA return 1.
  bool Applied = false;
};

// The sheets standing, by window (each lives on its PropertySheetA's stack, on its thread).
std::mutex gLock;
std::map<HWND, Sheet*>& Sheets() {
  static auto* sheets = new std::map<HWND, Sheet*>;
  return *sheets;
}
Sheet* SheetOf(HWND Window) {
  // Null for messages that arrive before Build has registered the window; SheetProcedure then
  // leaves them unhandled.
  std::lock_guard<std::mutex> g(gLock);
  auto it = Sheets().find(Window);
  return it == Sheets().end() ? nullptr : it->second;
}

// A text given as a string id is the module's string.
std::string TextOf(HINSTANCE Module, LPCSTR Text) {
  if (!Text) return "";
  if (!IS_INTRESOURCE(Text)) return Text;
  char loaded[kMaxText] = "";
  LoadStringA(Module, static_cast<UINT>(reinterpret_cast<uintptr_t>(Text)), loaded, sizeof loaded);
  return loaded;
}

// The page's answer to a notice (its DWLP_MSGRESULT).
LRESULT Notify(const Sheet& S, const SheetPage& Page, UINT Code, LPARAM Param = 0) {
  // A page never made has no data to check or save, and 0 reads as consent both to leaving and to
  // applying.
  if (!Page.Window) return 0;
  PSHNOTIFY notice = {{S.Window, 0, Code}, Param};
  return SendMessageA(Page.Window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notice));
}

// The shown page may be left unless it answers PSN_KILLACTIVE with TRUE (its data is not valid).
bool MayLeave(const Sheet& S) { return S.Current < 0 || !Notify(S, S.Pages[S.Current], PSN_KILLACTIVE); }

bool MakePage(Sheet& S, SheetPage& Page) {
  PROPSHEETPAGEA* p = Page.Handle->Page();
  Page.Window = CreateDialogFromTemplate(p->hInstance, p->pszTemplate, S.Window, p->pfnDlgProc,
                                         reinterpret_cast<LPARAM>(p), true);
  // Window stays null after a failure, so choosing the page again tries again.
  if (!Page.Window) {
    std::fprintf(stderr, "gui: the property page \"%s\" cannot be made\n", Page.Title.c_str());
    return false;
  }
  // Right after the tabs in the tab order, before the sheet's buttons; the tab control leaves
  // the page's place to it.
  SetWindowPos(Page.Window, S.Tabs, S.PageArea.left, S.PageArea.top, S.PageArea.right - S.PageArea.left,
               S.PageArea.bottom - S.PageArea.top, SWP_NOACTIVATE);
  return true;
}

void ShowPage(Sheet& S, int Index) {
  if (Index < 0 || Index >= static_cast<int>(S.Pages.size())) return;
  SheetPage& page = S.Pages[Index];
  // The page is made before the old one is hidden, so a failure leaves the old page showing and
  // Current unchanged.
  if (!page.Window && !MakePage(S, page)) return;
  if (S.Current >= 0 && S.Current != Index && S.Pages[S.Current].Window) ShowWindow(S.Pages[S.Current].Window, SW_HIDE);
  S.Current = Index;
  // PSM_SETCURSEL and a refused apply also come here without the user having touched the tabs, so
  // the selection is brought into line.
  SendMessageA(S.Tabs, TCM_SETCURSEL, Index, 0);
  // Sent while a newly chosen page is still to be shown, so it can fill its controls first.
  Notify(S, page, PSN_SETACTIVE);
  ShowWindow(page.Window, SW_SHOWNA);  // in its place behind the tabs
  if (HWND first = GetNextDlgTabItem(page.Window, nullptr, FALSE)) SetFocus(first);
}

void UpdateApply(const Sheet& S) {
  if (!S.Apply) return;
  const bool any = std::any_of(S.Pages.begin(), S.Pages.end(), [](const SheetPage& P) { return P.Changed; });
  EnableWindow(S.Apply, any);
}

// Every page made is told to apply; one that finds its data invalid keeps the sheet on it.
bool ApplyAll(Sheet& S, bool Closing) {
  // The shown page checks its data first; if it refuses, no page is told to apply.
  if (!MayLeave(S)) return false;
  for (size_t i = 0; i < S.Pages.size(); ++i) {
    // Closing tells the page whether OK (TRUE) or Apply (FALSE) was pressed.
    const LRESULT answer = Notify(S, S.Pages[i], PSN_APPLY, Closing);
    if (answer == PSNRET_INVALID || answer == PSNRET_INVALID_NOCHANGEPAGE) {
      // PSNRET_INVALID brings the refusing page to the front, the other refusal leaves the shown
      // page alone. If page 1 of 0 to 2 refuses, page 0 has already applied, page 2 is not asked,
      // and the Changed flags stay as they were.
      if (answer == PSNRET_INVALID && static_cast<int>(i) != S.Current) ShowPage(S, static_cast<int>(i));
      return false;
    }
  }
  for (SheetPage& p : S.Pages) p.Changed = false;
  S.Applied = true;
  UpdateApply(S);
  return true;
}

SheetPage* PageOf(Sheet& S, HWND Window) {
  // Unmade pages are skipped, so a null Window matches none of them.
  for (SheetPage& p : S.Pages)
    if (p.Window && p.Window == Window) return &p;
  return nullptr;
}

// A dialog procedure's own return value only says whether the message was handled; the result for
// the sender goes through DWLP_MSGRESULT.
void Answer(HWND Window, LONG_PTR Result) { SetWindowLongPtrA(Window, DWLP_MSGRESULT, Result); }

INT_PTR SheetProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  Sheet* s = SheetOf(W);
  if (!s) return FALSE;
  switch (Message) {
    case WM_NOTIFY: {
      const auto* head = reinterpret_cast<const NMHDR*>(LParam);
      if (head->hwndFrom != s->Tabs) return FALSE;
      // TRUE as the answer stops the tab change, so a page that refuses PSN_KILLACTIVE stays
      // selected.
      if (head->code == TCN_SELCHANGING) Answer(W, !MayLeave(*s));
      // The tab control has already moved its selection by now, so the new index is read back from
      // it.
      if (head->code == TCN_SELCHANGE) ShowPage(*s, static_cast<int>(SendMessageA(s->Tabs, TCM_GETCURSEL, 0, 0)));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(WParam)) {
        case IDOK:
          // The dialog ends only when every page accepted; otherwise it stays open with the
          // refusing page's answer in force.
          if (ApplyAll(*s, true)) EndDialog(W, IDOK);
          return TRUE;
        case IDCANCEL:
          // Pages are only informed here; their answers are ignored and cannot keep the sheet
          // open.
          for (const SheetPage& p : s->Pages) Notify(*s, p, PSN_RESET);
          EndDialog(W, IDCANCEL);
          return TRUE;
        case IDC_PROPSHEET_APPLY: ApplyAll(*s, false); return TRUE;
        default: return FALSE;
      }
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      if (SheetPage* p = PageOf(*s, reinterpret_cast<HWND>(WParam))) {
        p->Changed = Message == PSM_CHANGED;
        UpdateApply(*s);
      }
      return TRUE;
    case PSM_SETCURSEL: {
      // The index in WParam counts unless LParam holds a handle that belongs to one of the pages.
      int index = static_cast<int>(WParam);
      for (size_t i = 0; LParam && i < s->Pages.size(); ++i)
        if (s->Pages[i].Handle.get() == reinterpret_cast<HPROPSHEETPAGE>(LParam)) index = static_cast<int>(i);
      const bool valid = index >= 0 && index < static_cast<int>(s->Pages.size());
      if (valid && index != s->Current && MayLeave(*s)) ShowPage(*s, index);
      // Reports where the sheet ended up: TRUE also when the page was already shown, FALSE when
      // the index is out of range, the old page refused to be left or the new one could not be
      // made.
      Answer(W, valid && s->Current == index);
      return TRUE;
    }
    case PSM_GETCURRENTPAGEHWND:
      Answer(W, s->Current >= 0 ? reinterpret_cast<LONG_PTR>(s->Pages[s->Current].Window) : 0);
      return TRUE;
    default: return FALSE;
  }
}

// The pages of the header, as handles the sheet now owns; false when one cannot be had.
bool CollectPages(const PROPSHEETHEADERA& H, std::vector<SheetPage>* Out) {
  const auto* bytes = reinterpret_cast<const BYTE*>(H.ppsp);
  for (UINT i = 0; i < H.nPages; ++i) {
    SheetPage page;
    if (H.dwFlags & PSH_PROPSHEETPAGE) {
      // An array of records, each as long as it says.
      const auto* record = reinterpret_cast<const PROPSHEETPAGEA*>(bytes);
      page.Handle = TakePropertySheetPage(CreatePropertySheetPageA(record));
      // The step is the record's own size, not sizeof, because callers may pass shorter or longer
      // versions of the structure. Records that say 40 bytes are read at offsets 0, 40 and 80.
      bytes += record->dwSize;
    } else {
      page.Handle = TakePropertySheetPage(H.phpage[i]);
    }
    if (!page.Handle) return false;
    Out->push_back(std::move(page));
  }
  return true;
}

// The sheet's size from its largest page; the tab control around the pages, the buttons below.
bool Build(Sheet& S, const PROPSHEETHEADERA& H, const std::string& Caption) {
  SIZE area = {0, 0};
  for (SheetPage& p : S.Pages) {
    PROPSHEETPAGEA* record = p.Handle->Page();
    std::string caption;
    // Sizes and captions come from the templates alone, so the sheet can be laid out before any
    // page window exists.
    if (!DialogTemplateLayout(record->hInstance, record->pszTemplate, &p.Size, &caption)) return false;
    p.Title = (record->dwFlags & PSP_USETITLE) ? TextOf(record->hInstance, record->pszTitle) : caption;
    // Width and height grow separately: pages of 200 x 100 and 150 x 180 need an area of 200 x
    // 180.
    area = {std::max(area.cx, p.Size.cx), std::max(area.cy, p.Size.cy)};
  }
  // Created with no size, because the layout needs the base units of the dialog's font, which are
  // read from its record afterwards.
  S.Window = CreateEmptyDialog(kSheetExStyle, Caption.c_str(), kSheetStyle, {0, 0, 0, 0}, H.hwndParent, SheetProcedure);
  if (!S.Window) return false;
  {
    std::lock_guard<std::mutex> g(gLock);
    // Registered before the controls are made, so that SheetProcedure can find the sheet when they
    // send it messages.
    Sheets()[S.Window] = &S;
  }
  const DialogRecord* d = DialogOf(S.Window);
  // Dialog units are quarters of the base width and eighths of the base height. With bases of 6
  // and 13, the margin of 7 becomes 42 / 4 = 10 pixels across and 91 / 8 = 11 down.
  auto dx = [&](int Units) { return Units * d->BaseX / 4; };
  auto dy = [&](int Units) { return Units * d->BaseY / 8; };
  S.Tabs = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, 0, 0, 0, S.Window,
                           reinterpret_cast<HMENU>(IDC_PROPSHEET_TABS), nullptr, nullptr);
  // The sheet's own controls in the tab order: the tabs, then the buttons; each page goes in
  // between as it is made.
  auto inTabOrder = [](HWND Control) {
    // Each control goes to the bottom of the Z order, which is the end of the tab order, so the
    // order of the calls is the order of tabbing.
    SetWindowPos(Control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  };
  inTabOrder(S.Tabs);
  for (size_t i = 0; i < S.Pages.size(); ++i) {
    TCITEMA item = {TCIF_TEXT, 0, 0, S.Pages[i].Title.data(), 0, 0, 0};
    SendMessageA(S.Tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
  }
  RECT tabs = {0, 0, area.cx, area.cy};
  // TRUE turns the wanted page area into the control's outer rectangle, whose left and top come
  // back negative, which is why tabs has to be subtracted below. It follows the insertion of the
  // tabs, so their row can be counted.
  SendMessageA(S.Tabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&tabs));
  const int tabsWidth = tabs.right - tabs.left, tabsHeight = tabs.bottom - tabs.top;
  SetWindowPos(S.Tabs, nullptr, dx(kMargin), dy(kMargin), tabsWidth, tabsHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  // With a margin of 10 and tabs.left of -4 the page starts at 10 + 4 = 14.
  S.PageArea = {dx(kMargin) - tabs.left, dy(kMargin) - tabs.top, dx(kMargin) - tabs.left + area.cx,
                dy(kMargin) - tabs.top + area.cy};

  struct Button {
    const char* Text;
    int Id;
    DWORD Style;
  };
  std::vector<Button> buttons = {{"OK", IDOK, BS_DEFPUSHBUTTON}, {"Cancel", IDCANCEL, BS_PUSHBUTTON}};
  if (!(H.dwFlags & PSH_NOAPPLYNOW)) buttons.push_back({"&Apply", IDC_PROPSHEET_APPLY, BS_PUSHBUTTON | WS_DISABLED});
  // One gap fewer than buttons: three buttons 75 wide with gaps of 6 take 3 * 81 - 6 = 237.
  const int rowWidth = static_cast<int>(buttons.size()) * (dx(kButtonWidth) + dx(kButtonGap)) - dx(kButtonGap);
  const SIZE client = {std::max(tabsWidth, rowWidth) + 2 * dx(kMargin),
                       dy(kMargin) + tabsHeight + dy(kMargin) + dy(kButtonHeight) + dy(kMargin)};
  // The row is set against the right margin; if it is wider than the tabs, the client width has
  // already grown to fit it.
  int x = client.cx - dx(kMargin) - rowWidth;
  for (const Button& b : buttons) {
    HWND button = CreateWindowExA(0, "Button", b.Text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.Style, x,
                                  client.cy - dy(kMargin) - dy(kButtonHeight), dx(kButtonWidth), dy(kButtonHeight),
                                  S.Window, reinterpret_cast<HMENU>(static_cast<intptr_t>(b.Id)), nullptr, nullptr);
    inTabOrder(button);
    if (b.Id == IDC_PROPSHEET_APPLY) S.Apply = button;
    x += dx(kButtonWidth) + dx(kButtonGap);
  }

  // Centred on the owner's client area, or the screen.
  RECT frame = {0, 0, client.cx, client.cy};
  // Turns the client size into the window size, with the same styles the sheet was created with.
  AdjustWindowRectEx(&frame, kSheetStyle, FALSE, kSheetExStyle);
  const SIZE size = {frame.right - frame.left, frame.bottom - frame.top};
  RECT over = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // Screen coordinates, as the sheet is a popup and is placed on the screen rather than inside its
  // owner.
  if (H.hwndParent) over = ScreenRectOf(H.hwndParent, true);
  SetWindowPos(S.Window, nullptr, over.left + (over.right - over.left - size.cx) / 2,
               over.top + (over.bottom - over.top - size.cy) / 2, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

std::string Joined(const std::vector<SheetPage>& Pages) {
  std::string text;
  for (const SheetPage& p : Pages) text += (text.empty() ? "" : ", ") + p.Title;
  return text;
}

}  // namespace

}  // namespace ui

WINUSERAPI INT_PTR PropertySheetA(LPCPROPSHEETHEADERA lppsph) {
  using namespace ui;
  if (!lppsph || lppsph->nPages == 0 || (!lppsph->ppsp && !lppsph->phpage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Noted before the sheet takes the focus, and handed to RunModalDialog.
  HWND focus = GetFocus();
  Sheet sheet;
  const bool collected = CollectPages(*lppsph, &sheet.Pages);
  std::string caption = TextOf(lppsph->hInstance, lppsph->pszCaption);
  if (lppsph->dwFlags & PSH_PROPTITLE) caption += " Properties";
  if (!collected || !Build(sheet, *lppsph, caption)) {
    // Destroyed while the map still knows the window and before gLock is taken, since messages
    // sent during destruction look the sheet up under that same lock. Without a window the erase
    // simply finds nothing.
    if (sheet.Window) DestroyWindow(sheet.Window);
    std::lock_guard<std::mutex> g(gLock);
    Sheets().erase(sheet.Window);
    SetLastError(collected ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return -1;
  }
  // A start page out of range falls back to the first; with 3 pages, 3 becomes 0.
  const int start = lppsph->nStartPage < lppsph->nPages ? static_cast<int>(lppsph->nStartPage) : 0;
  ShowPage(sheet, start);
  RunModalDialog(sheet.Window, kKind, Joined(sheet.Pages), focus);
  {
    std::lock_guard<std::mutex> g(gLock);
    // The map holds a pointer to the local sheet, so the entry has to go before this function
    // returns.
    Sheets().erase(sheet.Window);
  }
  return sheet.Applied ? 1 : 0;
}
