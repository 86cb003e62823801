// What every standard control shares: its own record kept by window, the notifications to its
// parent, and the colours and font it draws with.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../ui_state.h"
#include "window_ui/control_api.h"
#include "window_ui/dialog_api.h"
#include "window_ui/input_api.h"

namespace ui {

// The control's record, made at WM_NCCREATE and dropped at WM_NCDESTROY; only the control's
// thread uses it.
class ControlRecords {
 public:
  template <class T>
  T* Make(HWND Window) {
    auto record = std::make_shared<T>();
    std::lock_guard<std::mutex> g(Lock);
    Records[Window] = record;
    return record.get();
  }
  template <class T>
  T* Find(HWND Window) {
    std::lock_guard<std::mutex> g(Lock);
    auto it = Records.find(Window);
    return it == Records.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  void Drop(HWND Window) {
    std::shared_ptr<void> gone;  // freed after the lock is let go
    std::lock_guard<std::mutex> g(Lock);
    auto it = Records.find(Window);
    if (it == Records.end()) return;
    gone = it->second;
    Records.erase(it);
  }

 private:
  std::mutex Lock;
  std::map<HWND, std::shared_ptr<void>> Records;
};
ControlRecords& Records();

// WM_COMMAND with the notification code to the control's parent.
void NotifyParent(HWND Control, UINT Code);
std::string TextOf(HWND Window);
// The control's style's low bits (its kind).
inline DWORD KindOf(HWND Window, DWORD Mask) { return GetWindowLongA(Window, GWL_STYLE) & Mask; }
// Paints the control: its background from the parent's colour answer, then Draw(dc, client).
template <class F>
void PaintControl(HWND Window, UINT ColourMessage, F Draw) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(Window, &ps);
  if (dc) {
    RECT client;
    GetClientRect(Window, &client);
    HBRUSH brush = ControlColour(Window, dc, ColourMessage);
    if (brush) FillRect(dc, &client, brush);
    SelectObject(dc, FontOf(Window));
    SetBkMode(dc, TRANSPARENT);
    if (!IsWindowEnabled(Window)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    Draw(dc, client);
  }
  EndPaint(Window, &ps);
}
// The height of a line of the control's font.
int LineHeight(HWND Window);
// What a list box's or combo box's message asks of its items.
enum class ListOp { None, Add, Insert, Delete, Reset, SetSelection, GetSelection, Count, TextLength, Text, GetData,
                    SetData, FindExact };
struct ListMessage {
  UINT Message;
  ListOp Op;
};
// The items of a list box or combo box, with their selection.
struct ItemList {
  struct Item {
    std::string Text;
    LPARAM Data = 0;
  };
  std::vector<Item> Items;
  int Selected = -1;
  bool Sorted = false;
  // LB_/CB_ADDSTRING and INSERTSTRING: the index it went to, or -1.
  int Insert(int At, const char* Text);
  int FindExact(int After, const char* Text) const;
  bool Valid(int Index) const { return Index >= 0 && Index < static_cast<int>(Items.size()); }
  // Serves the message's operation as both classes answer it (-1 for an item that is not
  // there); *Changed when the items or the selection changed.
  LRESULT Serve(ListOp Op, WPARAM WParam, LPARAM LParam, bool* Changed);
};
template <size_t N>
ListOp ListOpOf(const ListMessage (&Table)[N], UINT Message) {
  for (const ListMessage& m : Table)
    if (m.Message == Message) return m.Op;
  return ListOp::None;
}
// Draws a small filled triangle pointing down (a drop button's) or the way given.
void DrawArrow(HDC Dc, const RECT& Box, int Direction, bool Enabled);
enum { kArrowUp, kArrowDown, kArrowLeft, kArrowRight };

// Registers each class with its procedure (the layer's own classes, at loading).
struct ControlClass {
  const char* Name;
  WNDPROC Procedure;
};
void RegisterClassList(const ControlClass* Classes, size_t Count);

// The procedures of the classes.
LRESULT ButtonProcedure(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProcedure(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProcedure(HWND, UINT, WPARAM, LPARAM);
LRESULT ListBoxProcedure(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboBoxProcedure(HWND, UINT, WPARAM, LPARAM);
LRESULT ScrollBarProcedure(HWND, UINT, WPARAM, LPARAM);

}  // namespace ui
