// Reading the responder's answers for dialogs, and acting them out through the controls.
#include "dialog_script.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "dialog_record.h"
#include "window_ui/common_controls_api.h"
#include "window_ui/control_api.h"
#include "window_ui/input_api.h"

namespace ui {
namespace {

constexpr long kMaxId = 0xFFFF;
// Messages handled before a drain gives up: a dialog that keeps posting to itself ends no wait.
constexpr int kMaxDrained = 100000;
// A check box is clicked at most this often to reach a state (three states go round once).
constexpr int kMaxClicksToState = 3;

struct Name {
  const char* Text;
  int Value;
};
const Name kButtons[] = {{"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
                         {"ignore", IDIGNORE}, {"yes", IDYES},       {"no", IDNO},       {"close", IDCLOSE},
                         {"idok", IDOK},       {"idcancel", IDCANCEL}};
const Name kKeys[] = {{"idok", VK_RETURN}, {"enter", VK_RETURN}, {"idcancel", VK_ESCAPE}, {"esc", VK_ESCAPE},
                      {"tab", VK_TAB},     {"space", VK_SPACE},  {"up", VK_UP},           {"down", VK_DOWN},
                      {"left", VK_LEFT},   {"right", VK_RIGHT}};

int Lookup(const Name* Table, size_t Count, const std::string& Word) {
  for (size_t i = 0; i < Count; ++i)
    if (strcasecmp(Table[i].Text, Word.c_str()) == 0) return Table[i].Value;
  return 0;
}

// A whole number 0..0xFFFF; -1 when it is none.
int NumberOf(const std::string& Text) {
  if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long n = std::strtol(Text.c_str(), nullptr, 10);
  return n <= kMaxId ? static_cast<int>(n) : -1;
}

int IdOf(const std::string& Word) {
  const int named = Lookup(kButtons, std::size(kButtons), Word);
  if (named) return named;
  const int n = NumberOf(Word);
  return n > 0 ? n : 0;
}

// Splits words on spaces; a quoted word keeps its spaces. False for an open quote or a quote
// inside a word.
bool Words(const std::string& Text, std::vector<std::string>* Out, std::vector<bool>* Quoted) {
  size_t at = 0;
  while (at < Text.size()) {
    if (Text[at] == ' ' || Text[at] == '\t') {
      ++at;
      continue;
    }
    if (Text[at] == '"') {
      const size_t close = Text.find('"', at + 1);
      if (close == std::string::npos) return false;
      Out->push_back(Text.substr(at + 1, close - at - 1));
      Quoted->push_back(true);
      at = close + 1;
      continue;
    }
    const size_t end = std::min(Text.find_first_of(" \t", at), Text.size());
    std::string word = Text.substr(at, end - at);
    // The framework's "ID=VALUE" and "ID=\"TEXT\"": split at the sign, the value may be quoted.
    const size_t equals = word.find('=');
    if (equals != std::string::npos && equals + 1 < word.size() && word[equals + 1] == '"') {
      const size_t close = Text.find('"', at + equals + 2);
      if (close == std::string::npos) return false;
      Out->push_back(word.substr(0, equals + 1));
      Quoted->push_back(false);
      Out->push_back(Text.substr(at + equals + 2, close - at - equals - 2));
      Quoted->push_back(true);
      at = close + 1;
      continue;
    }
    if (word.find('"') != std::string::npos) return false;
    Out->push_back(word);
    Quoted->push_back(false);
    at = end;
  }
  return true;
}

bool ParseAction(const std::string& Text, DialogAction* Out) {
  std::vector<std::string> w;
  std::vector<bool> quoted;
  if (!Words(Text, &w, &quoted) || w.empty()) return false;
  const std::string& verb = w[0];
  DialogAction a;
  if (strcasecmp(verb.c_str(), "press") == 0) {
    if (w.size() != 2) return false;
    a.What = DialogAction::Press;
    a.Id = Lookup(kKeys, std::size(kKeys), w[1]);
    *Out = a;
    return a.Id != 0;
  }
  if (strcasecmp(verb.c_str(), "tab") == 0) {
    if (w.size() != 2 || quoted[1]) return false;
    a.What = DialogAction::Tab;
    a.Number = NumberOf(w[1]);
    *Out = a;
    return a.Number >= 0;
  }
  if (w.size() < 2) return false;
  a.Id = IdOf(w[1]);
  if (!a.Id) return false;
  if (strcasecmp(verb.c_str(), "click") == 0 && w.size() == 2) {
    a.What = DialogAction::Click;
  } else if (strcasecmp(verb.c_str(), "set") == 0 && w.size() == 3 && quoted[2]) {
    a.What = DialogAction::Set;
    a.Text = w[2];
  } else if (strcasecmp(verb.c_str(), "check") == 0 && w.size() <= 3) {
    a.What = DialogAction::Check;
    a.Number = w.size() == 3 ? NumberOf(w[2]) : BST_CHECKED;
    if (a.Number < 0 || a.Number > BST_INDETERMINATE) return false;
  } else if (strcasecmp(verb.c_str(), "select") == 0 && w.size() == 3) {
    a.What = DialogAction::Select;
    a.Number = NumberOf(w[2]);
    if (a.Number < 0) return false;
  } else {
    return false;
  }
  *Out = a;
  return true;
}

// The framework's form: a button, then ID=VALUE pairs; each value goes through the control
// as its class takes it, then the button is clicked.
bool ParseButtonForm(const std::string& Text, std::vector<DialogAction>* Out) {
  std::vector<std::string> w;
  std::vector<bool> quoted;
  if (!Words(Text, &w, &quoted) || w.empty() || quoted[0]) return false;
  const int button = IdOf(w[0]);
  if (!button) return false;
  std::vector<DialogAction> actions;
  for (size_t i = 1; i < w.size(); ++i) {
    const size_t equals = w[i].find('=');
    if (quoted[i] || equals == std::string::npos) return false;
    DialogAction a;
    a.Id = NumberOf(w[i].substr(0, equals));
    if (a.Id <= 0) return false;
    a.Text = w[i].substr(equals + 1);
    if (a.Text.empty() && i + 1 < w.size() && quoted[i + 1]) a.Text = w[++i];
    a.What = DialogAction::Set;  // made into the control's own action when it is acted
    a.Number = -1;               // marks a value of the framework's form
    actions.push_back(a);
  }
  DialogAction click;
  click.What = DialogAction::Click;
  click.Id = button;
  actions.push_back(click);
  *Out = std::move(actions);
  return true;
}

std::string ClassOf(HWND Window) {
  char name[32] = "";
  GetClassNameA(Window, name, sizeof name);
  return name;
}

POINT MiddleOf(HWND Window) {
  const RECT r = ScreenRectOf(Window, false);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ClickAt(HWND Dialog, POINT Screen) {
  InputMouseButton(Screen, VK_LBUTTON, TRUE);
  DrainDialogMessages(Dialog);
  InputMouseButton(Screen, VK_LBUTTON, FALSE);
  DrainDialogMessages(Dialog);
}

void PressKey(HWND Dialog, UINT Key) {
  InputKey(Key, TRUE);
  DrainDialogMessages(Dialog);
  InputKey(Key, FALSE);
  DrainDialogMessages(Dialog);
}

// Chooses item N of a list box by clicking it, scrolled into view first.
void SelectInList(HWND Dialog, HWND List, int Item) {
  const int height = static_cast<int>(SendMessageA(List, LB_GETITEMHEIGHT, 0, 0));
  RECT client;
  GetClientRect(List, &client);
  const int top = static_cast<int>(SendMessageA(List, LB_GETTOPINDEX, 0, 0));
  if (Item < top || (Item - top + 1) * height > client.bottom) SendMessageA(List, LB_SETTOPINDEX, Item, 0);
  POINT p = {client.right / 2, (Item - static_cast<int>(SendMessageA(List, LB_GETTOPINDEX, 0, 0))) * height + height / 2};
  ClientToScreen(List, &p);
  ClickAt(Dialog, p);
}

// Chooses item N of a drop-down list: dropped by a click, then the item clicked in its list.
void SelectInCombo(HWND Dialog, HWND Combo, int Item) {
  ClickAt(Dialog, MiddleOf(Combo));
  const RECT r = ScreenRectOf(Combo, false);
  HWND list = WindowFromPoint({(r.left + r.right) / 2, r.bottom + 2});
  if (list && SendMessageA(Combo, CB_GETDROPPEDSTATE, 0, 0) && ClassOf(list) == "ListBox") {
    SelectInList(Dialog, list, Item);
    return;
  }
  // No list dropped: the keys choose it.
  PressKey(Dialog, VK_HOME);
  for (int i = 0; i < Item; ++i) PressKey(Dialog, VK_DOWN);
}

void TypeInto(HWND Dialog, HWND Edit, const std::string& Text) {
  ClickAt(Dialog, MiddleOf(Edit));
  // All of the old text selected, then typed over.
  PressKey(Dialog, VK_HOME);
  InputKey(VK_SHIFT, TRUE);
  PressKey(Dialog, VK_END);
  InputKey(VK_SHIFT, FALSE);
  if (Text.empty()) {
    PressKey(Dialog, VK_DELETE);
    return;
  }
  InputText(Text.c_str());
  DrainDialogMessages(Dialog);
}

// The radio button N places after First in First's group; null past its end.
HWND NthOfGroup(HWND First, int N) {
  HWND b = First;
  for (int i = 0; b && i < N; ++i) {
    b = GetWindow(b, GW_HWNDNEXT);
    if (b && (GetWindowLongA(b, GWL_STYLE) & WS_GROUP)) return nullptr;
  }
  return b && (SendMessageA(b, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) ? b : nullptr;
}

// The dialog's control with the id: its own, else one on a page shown in it (a property sheet's,
// or a tab control's child dialog).
HWND FindControl(HWND Dialog, int Id) {
  if (HWND own = GetDlgItem(Dialog, Id)) return own;
  for (HWND c = GetWindow(Dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c) || !GetWindow(c, GW_CHILD)) continue;
    if (HWND inner = FindControl(c, Id)) return inner;
  }
  return nullptr;
}

// The first tab control shown in the dialog (or on one of its pages).
HWND FindTabControl(HWND Dialog) {
  for (HWND c = GetWindow(Dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    if (ClassOf(c) == WC_TABCONTROLA) return c;
    if (HWND inner = FindTabControl(c)) return inner;
  }
  return nullptr;
}

// Chooses tab N with a click on it.
bool ClickTab(HWND Dialog, int Tab) {
  HWND tabs = FindTabControl(Dialog);
  RECT r = {};
  if (!tabs || !SendMessageA(tabs, TCM_GETITEMRECT, Tab, reinterpret_cast<LPARAM>(&r))) {
    std::fprintf(stderr, "gui: the dialog has no tab %d for the answer\n", Tab);
    return false;
  }
  POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(tabs, &p);
  ClickAt(Dialog, p);
  return true;
}

void CheckTo(HWND Dialog, HWND Button, int State) {
  for (int n = 0; n < kMaxClicksToState && SendMessageA(Button, BM_GETCHECK, 0, 0) != State; ++n)
    ClickAt(Dialog, MiddleOf(Button));
}

}  // namespace

bool ParseDialogScript(const std::string& Text, std::vector<DialogAction>* Out) {
  if (ParseButtonForm(Text, Out)) return true;
  std::vector<DialogAction> actions;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(Text.find(';', start), Text.size());
    DialogAction a;
    if (!ParseAction(Text.substr(start, end - start), &a)) return false;
    actions.push_back(a);
    if (end == Text.size()) break;
    start = end + 1;
  }
  *Out = std::move(actions);
  return true;
}

bool PerformDialogAction(HWND Dialog, const DialogAction& Action) {
  if (Action.What == DialogAction::Press) {
    PressKey(Dialog, static_cast<UINT>(Action.Id));
    return true;
  }
  if (Action.What == DialogAction::Tab) return ClickTab(Dialog, Action.Number);
  HWND control = FindControl(Dialog, Action.Id);
  if (!control) {
    // A button the dialog does not have is still its command, as the framework's answers give it.
    if (Action.What == DialogAction::Click) {
      SendMessageA(Dialog, WM_COMMAND, (WPARAM(BN_CLICKED) << 16) | (Action.Id & 0xFFFF), 0);
      DrainDialogMessages(Dialog);
      return true;
    }
    std::fprintf(stderr, "gui: the dialog has no control %d for the answer\n", Action.Id);
    return false;
  }
  const std::string cls = ClassOf(control);
  DialogAction a = Action;
  if (a.Number == -1) {  // a value of the framework's form, as the control takes it
    const int value = std::atoi(a.Text.c_str());
    // A radio group's value is its choice, counted from the group's first button.
    const bool radio = SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON;
    if (radio && !(control = NthOfGroup(control, value))) {
      std::fprintf(stderr, "gui: the radio group of %d has no choice %d\n", Action.Id, value);
      return false;
    }
    if (cls == "Button") a = {DialogAction::Check, a.Id, radio ? BST_CHECKED : value, ""};
    else if (cls == "ComboBox" && a.Text.find_first_not_of("-0123456789") != std::string::npos)
      a = {DialogAction::Set, a.Id, 0, a.Text};  // not an item's number but its text
    else if (cls == "ListBox" || cls == "ComboBox") a = {DialogAction::Select, a.Id, std::atoi(a.Text.c_str()), ""};
  }
  switch (a.What) {
    case DialogAction::Click: ClickAt(Dialog, MiddleOf(control)); break;
    case DialogAction::Set:
      if (cls != "ComboBox") {
        TypeInto(Dialog, control, a.Text);
        break;
      }
      // A drop-down list takes no free text: the item with that text is chosen.
      a.Number = static_cast<int>(SendMessageA(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>(a.Text.c_str())));
      if (a.Number < 0) {
        std::fprintf(stderr, "gui: the combo box %d has no item \"%s\"\n", Action.Id, a.Text.c_str());
        return false;
      }
      SelectInCombo(Dialog, control, a.Number);
      break;
    case DialogAction::Check: CheckTo(Dialog, control, a.Number); break;
    case DialogAction::Select:
      if (cls == "ComboBox")
        SelectInCombo(Dialog, control, a.Number);
      else
        SelectInList(Dialog, control, a.Number);
      break;
    default: break;
  }
  return true;
}

bool DrainDialogMessages(HWND Dialog) {
  MSG msg;
  for (int n = 0; n < kMaxDrained && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (!IsWindow(Dialog) || !IsDialogMessageA(Dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return true;
}

}  // namespace ui
