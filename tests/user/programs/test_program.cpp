// A program the user tests start as a process of its own, told by its arguments what to do:
//   exit N               ends with exit code N
//   command-line FILE    writes the command line it was given to FILE (a host path), ends with 0
//   sleep                sleeps until it is killed
//   hold-mutex M READY   takes the named mutex M, sets the named event READY, sleeps until killed
//   set-event NAME       opens the named event NAME and sets it; ends with 0, or 3 when it cannot
//   registry-write ROOT KEY   makes KEY under ROOT (HKLM or HKCU) and sets its DWORD "Written"
//                             to 1; ends with the registry's error code
//   registry-read ROOT KEY    prints KEY's "Written"; ends with the registry's error code
//   copydata-receiver TITLE READY   makes a window "ZevReceiver" titled TITLE, sets the named
//                        event READY and handles messages until killed: a WM_COPYDATA block
//                        marked 0xF00D holding "hello" answers its sender's process id, else 0
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HKEY RootNamed(const char* Name) { return std::strcmp(Name, "HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

int WriteKey(const char* Root, const char* Path) {
  HKEY key = nullptr;
  LSTATUS e = RegCreateKeyExA(RootNamed(Root), Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const DWORD one = 1;
  if (e == ERROR_SUCCESS) e = RegSetValueExA(key, "Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  if (key) RegCloseKey(key);
  return static_cast<int>(e);
}

int ReadKey(const char* Root, const char* Path) {
  HKEY key = nullptr;
  LSTATUS e = RegOpenKeyExA(RootNamed(Root), Path, 0, KEY_READ, &key);
  DWORD value = 0, size = sizeof value;
  if (e == ERROR_SUCCESS) e = RegQueryValueExA(key, "Written", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  if (e == ERROR_SUCCESS) std::printf("Written = %u\n", value);
  if (key) RegCloseKey(key);
  return static_cast<int>(e);
}

LRESULT ReceiverProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message != WM_COPYDATA) return DefWindowProcA(Window, Message, WParam, LParam);
  const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(LParam);
  DWORD sender = 0;
  char user[32];
  if (block->dwData != 0xF00D || block->cbData != 6 || std::memcmp(block->lpData, "hello", 6) != 0 ||
      !GetCopyDataSender(&sender, user, sizeof user) || !*user)
    return 0;
  return static_cast<LRESULT>(sender);
}

int Receive(const char* Title, const char* Ready) {
  WNDCLASSA c = {};
  c.lpfnWndProc = ReceiverProcedure;
  c.lpszClassName = "ZevReceiver";
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, Ready);
  if (!RegisterClassA(&c) || !ready ||
      !CreateWindowExA(0, "ZevReceiver", Title, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr) || !SetEvent(ready))
    return 3;
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  return 0;
}

}  // namespace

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
  if (argc == 4 && std::strcmp(argv[1], "registry-write") == 0) return WriteKey(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "registry-read") == 0) return ReadKey(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "copydata-receiver") == 0) return Receive(argv[2], argv[3]);
  std::fprintf(stderr, "test_program: unknown request\n");
  return 1;
}
