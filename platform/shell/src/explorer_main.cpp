// The stand-in shell: its view on the desktop, and its commands read from standard input on a
// thread of their own and run one at a time on the view's thread, in order.
#include <com/com_api.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "shell_commands.h"
#include "shell_view.h"

namespace {

constexpr UINT kCommandMessage = WM_APP + 1;  // lParam: the line (a std::string the view's thread frees)
constexpr UINT kInputEnded = WM_APP + 2;

}  // namespace

int main() {
  // Extensions are made on the view's thread, which runs every command.
  CoInitialize(nullptr);
  HWND view = shell::MakeView();
  if (!view) {
    std::fprintf(stderr, "explorer: the view cannot be made\n");
    return 1;
  }
  const DWORD viewThread = GetCurrentThreadId();
  std::thread reader([viewThread] {
    for (std::string line; std::getline(std::cin, line);)
      PostThreadMessageA(viewThread, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    PostThreadMessageA(viewThread, kInputEnded, 0, 0);
  });
  reader.detach();  // it may wait on standard input when the shell ends by command
  std::printf("ready\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    if (msg.message == kInputEnded) break;
    if (msg.message == kCommandMessage) {
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(msg.lParam));
      if (!shell::RunCommand(view, *line)) break;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Lines that came after the end are not run; their text is freed.
  while (PeekMessageA(&msg, nullptr, kCommandMessage, kCommandMessage, PM_REMOVE))
    delete reinterpret_cast<std::string*>(msg.lParam);
  DestroyWindow(view);
  CoUninitialize();
  return 0;
}
