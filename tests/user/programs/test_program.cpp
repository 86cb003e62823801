// A program the user tests start as a process of its own, told by its arguments what to do:
//   exit N               ends with exit code N
//   command-line FILE    writes the command line it was given to FILE (a host path), ends with 0
//   sleep                sleeps until it is killed
//   hold-mutex M READY   takes the named mutex M, sets the named event READY, sleeps until killed
//   set-event NAME       opens the named event NAME and sets it; ends with 0, or 3 when it cannot
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "exit") == 0) ExitProcess(static_cast<DWORD>(std::atoi(argv[2])));
  if (argc >= 3 && std::strcmp(argv[1], "command-line") == 0) {
    FILE* f = std::fopen(argv[2], "w");
    if (!f) return 2;
    std::fputs(GetCommandLineA(), f);
    std::fclose(f);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "sleep") == 0) Sleep(INFINITE);
  if (argc == 4 && std::strcmp(argv[1], "hold-mutex") == 0) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!CreateMutexA(nullptr, TRUE, argv[2]) || !ready || !SetEvent(ready)) return 3;
    Sleep(INFINITE);
  }
  if (argc == 3 && std::strcmp(argv[1], "set-event") == 0) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    return event && SetEvent(event) ? 0 : 3;
  }
  std::fprintf(stderr, "test_program: unknown request\n");
  return 1;
}
