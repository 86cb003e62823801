// The base of the command processor's modeless dialogs: made from the program's templates,
// entered in the shell's dialog table (which keeps the processor running while they are open),
// and destroyed with their object.
#pragma once
#include <common/kernel_shell.h>
#include <window_ui.h>
#include <windows.h>

#include <string>

constexpr UINT kWmHelp = 0x0053;

// The help file of the installed program at Topic (the file alone for a topic it has no page
// for); TRUE when the shell took it.
BOOL ShowHelp(HWND Window, UINT Topic);

class BaseDLG {
 public:
  explicit BaseDLG(int Template);
  virtual ~BaseDLG();
  BaseDLG(const BaseDLG&) = delete;
  BaseDLG& operator=(const BaseDLG&) = delete;

  // Once per object; TRUE when the window exists.
  BOOL Create();
  // Destroys the window, takes it out of the shell's table and deletes the object.
  virtual void Close();
  // Disabled and showing the wait cursor while busy.
  void Busy(BOOL Busy);
  void BringToFront();
  BOOL Help(UINT Topic) { return ShowHelp(window_, Topic); }
  HWND Window() const { return window_; }

 protected:
  // The derived dialog's messages; TRUE when handled.
  virtual INT_PTR Procedure(UINT Message, WPARAM WParam, LPARAM LParam) = 0;
  // Before the window goes: timers and callbacks end here.
  virtual void Destroying() {}
  // The caption's "?" becomes the drive letter; the product's name follows.
  void TitleFor(char Letter);
  std::string fullName_;
  std::string name_;

 private:
  static INT_PTR DialogProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  char tag_[4] = {'B', 'D', 'L', 'G'};
  int template_;
  HWND window_ = nullptr;
  bool created_ = false;
  bool registered_ = false;
  bool busy_ = false;
  HCURSOR savedCursor_ = nullptr;
};

// A modal message dialog (3015 or 3016) over Owner with string StringId; the button's id.
INT_PTR MessageDialog(HWND Owner, int Template, UINT StringId, char Letter);
BOOL YesNoDialog(HWND Owner, UINT StringId, char Letter);
// The product's names from its configuration, "{ No Pconfig }" when missing.
std::string ProductFullName();
std::string ProductName();
