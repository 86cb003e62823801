// A dialog of the application run modally on a thread of its own, so that the test sees it
// standing: its window tree, its picture and its controls, before the test ends it.
#pragma once
#include <gtest/gtest.h>
#include <wait_until.h>
#include <window_ui.h>
#include <window_ui/window_dump.h>

#include <chrono>
#include <future>
#include <string>

namespace test {

// Takes away a quit request an earlier window of the thread left queued: a modal loop that met
// it would end at once and pass it on.
inline void DropQueuedQuit() {
  MSG message;
  while (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

inline std::string DialogTree(HWND Window) {
  std::string tree(WindowUiDumpTree(Window, nullptr, 0), '\0');
  WindowUiDumpTree(Window, tree.data(), static_cast<DWORD>(tree.size()));
  tree.resize(tree.find('\0'));
  return tree;
}

// The tree without the window's own line (its place on the screen follows the desktop).
inline std::string DialogControls(HWND Window) {
  const std::string tree = DialogTree(Window);
  return tree.substr(tree.find('\n') + 1);
}

// Runs Modal (which answers the dialog's end code) on its own thread; the responder keeps the
// dialog with template TemplateId up while Look sees it, then Finish (a message to the dialog)
// ends it. Answers the end code.
template <typename ModalRun, typename Looker>
INT_PTR WhileDialogStands(int TemplateId, const char* Caption, ModalRun Modal, Looker Look, UINT FinishMessage,
                          WPARAM FinishW) {
  // Longer than the wait below: a dialog that ignores Finish fails the wait, not the responder.
  const DWORD keepUpMs = static_cast<DWORD>(std::chrono::milliseconds(kWaitLimit).count() * 2);
  GuiResponderQueueAnswer("dialog", ("id=" + std::to_string(TemplateId)).c_str(), "click 2", keepUpMs);
  auto run = std::async(std::launch::async, Modal);
  HWND dialog = nullptr;
  EXPECT_TRUE(WaitUntil(
      [&] {
        dialog = FindWindowA("#32770", Caption);
        return dialog && IsWindowVisible(dialog);
      },
      "the dialog up"));
  if (dialog) {
    Look(dialog);
    PostMessageA(dialog, FinishMessage, FinishW, 0);
  }
  if (run.wait_for(kWaitLimit) != std::future_status::ready) {
    ADD_FAILURE() << "the dialog did not end";
    return -2;
  }
  return run.get();
}

}  // namespace test
