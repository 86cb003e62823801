// Has the machine's top-level window titled TITLE, of whichever program, write its picture as
// FOLDER/NUMBER.png and its window tree as FOLDER/NUMBER.txt, FOLDER being what that program
// was started with in ZEV_WINDOW_SNAPSHOTS. Waits up to a minute for the window to show.
//
//   window_picture TITLE NUMBER
//
// Exit code 0 when the window wrote them, 1 when there was no such window or it could not, 2
// for a bad command.
#include <windows.h>
#include <win32/window_snapshot_api.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr DWORD kWindowLimitMs = 60000, kPollMs = 100, kAnswerLimitMs = 30000;

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long number = argc == 3 ? std::strtoul(argv[2], &end, 10) : 0;
  if (argc != 3 || !*argv[2] || *end) {
    std::fprintf(stderr, "usage: window_picture TITLE NUMBER\n");
    return 2;
  }
  // The window may come, and be shown, a while after its program started.
  HWND window = nullptr;
  DWORD_PTR answer = 0;
  for (DWORD waited = 0; waited < kWindowLimitMs; waited += kPollMs) {
    window = FindWindowA(nullptr, argv[1]);
    if (window && SendMessageTimeoutA(window, WM_WINDOW_SNAPSHOT, number, 0, SMTO_NORMAL, kAnswerLimitMs, &answer) &&
        answer == 1)
      return 0;
    Sleep(kPollMs);
  }
  if (!window)
    std::fprintf(stderr, "window_picture: no window \"%s\" showed within %u s\n", argv[1],
                 unsigned(kWindowLimitMs / 1000));
  else
    std::fprintf(stderr, "window_picture: the window \"%s\" wrote no picture (was its program started with %s?)\n",
                 argv[1], kWindowSnapshotsVariable);
  return 1;
}
