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
//   window-peer READY    makes a top-level window "ZevPeer", registered for session notices,
//                        sets the named event READY and handles messages until killed: a sent
//                        WM_USER+1 answers wParam * 10 + lParam; a posted WM_USER+2 is answered
//                        by posting WM_USER+3 (lParam its process id) to the window wParam
//                        names; it denies the removal of E:'s disc and a suspend, and tells the
//                        window "ZevWatcher" of each system broadcast it gets by posting it
//                        WM_USER+4 (wParam the message, lParam the broadcast's wParam); a sent
//                        WM_USER+5 shows it at x the low 16 bits of wParam, y the next 16, 100 x 100,
//                        in the order lParam says (0 top, 1 top-most, 2 not top-most, 3 bottom);
//                        WM_USER+6 makes it the foreground window, and it tells "ZevWatcher" of
//                        each WM_ACTIVATE as of a broadcast (wParam's state); WM_USER+8 sends the message
//                        lParam (WM_USER+1 when 0) with 3 and 4 to the window wParam names and
//                        answers its answer + 1000; WM_USER+9 posts WM_USER+3 (wParam 9, lParam its
//                        process id) to the window lParam names, when it names one, sleeps
//                        wParam ms, then answers 9
//   message-box CAPTION TEXT   shows a Yes/No message box; ends with the button it answered
//   open PATH SHARE      opens a file on a drive for reading and writing with the share bits
//                        SHARE; ends with 0, or with the error when it could not
//   lock PATH MARKER [OPENED]
//                        opens PATH (creating the file OPENED then, when given), locks its
//                        first 100 bytes (waiting while others hold them), creates the file
//                        MARKER to say so, and sleeps until it is killed
//   watch DIR PREFIX [MARKER]
//                        waits for a change in the folder DIR (on a system drive), first
//                        creating the file MARKER when given; ends with 0 when the first
//                        change adds a name beginning with PREFIX, 1 for another change, or
//                        with the error when it could not wait
//   write-held PATH READY GO
//                        creates PATH and writes 64 KB to it, creates the file READY to say so,
//                        waits (at most a minute) until the file GO exists, then writes once
//                        more, flushes and closes PATH; prints each call that failed with its
//                        error and ends with 1 when one did, else 0
//   os-class             prints the machine's version as GetVersionExA gives it and ends with the
//                        OS class the programs compute from it (1 to 5, 0 when the call failed)
//   clipboard-text TEXT  ends with 0 when the clipboard's CF_TEXT is TEXT, 1 when it is other
//                        text, 3 when there is none, 2 when the clipboard could not be opened
//   clipboard-hold READY opens the clipboard, sets the named event READY, sleeps until killed
//   core-command CODE [LETTER [WORD]]
//                        sends the core's command CODE for drive LETTER with WORD as the
//                        payload's first word; prints "result R" and ends with 0, or ends with
//                        the error when the request failed
#include <windows.h>
#include <fscore/wire/command_packet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int ClipboardText(const char* Expected) {
  if (!OpenClipboard(nullptr)) return 2;
  HANDLE block = GetClipboardData(CF_TEXT);
  const char* text = block ? static_cast<const char*>(GlobalLock(block)) : nullptr;
  const int code = !text ? 3 : std::strncmp(text, Expected, GlobalSize(block)) == 0 ? 0 : 1;
  if (text) GlobalUnlock(block);
  CloseClipboard();
  return code;
}

// The application's OS classes: 1 Windows 9x, 2 NT 4 or older, 3 NT 5.0, 4 NT 5.1 and 5.2,
// 5 NT 6 and later.
int OsClass() {
  OSVERSIONINFOEXA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return 0;
  std::printf("%lu.%lu.%lu platform %lu \"%s\" service pack %u\n", (unsigned long)v.dwMajorVersion,
              (unsigned long)v.dwMinorVersion, (unsigned long)v.dwBuildNumber, (unsigned long)v.dwPlatformId,
              v.szCSDVersion, v.wServicePackMajor);
  if (v.dwPlatformId != VER_PLATFORM_WIN32_NT) return 1;
  if (v.dwMajorVersion <= 4) return 2;
  if (v.dwMajorVersion == 5) return v.dwMinorVersion == 0 ? 3 : 4;
  return 5;
}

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

// A writer that holds its file across whatever happens between READY and GO.
int WriteHeld(const char* Path, const char* Ready, const char* Go) {
  constexpr DWORD kChunk = 64 * 1024;
  constexpr int kGoPolls = 1200, kGoPollMs = 50;
  static char data[kChunk];
  std::memset(data, 'w', sizeof data);
  HANDLE f = CreateFileA(Path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  if (f == INVALID_HANDLE_VALUE || !WriteFile(f, data, kChunk, &done, nullptr)) {
    std::printf("first write failed (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  HANDLE ready = CreateFileA(Ready, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  int polls = 0;
  while (GetFileAttributesA(Go) == INVALID_FILE_ATTRIBUTES && ++polls < kGoPolls) Sleep(kGoPollMs);
  int failed = 0;
  auto said = [&](BOOL Ok, const char* Call) {
    if (Ok) return;
    failed = 1;
    std::printf("%s failed (error %lu)\n", Call, static_cast<unsigned long>(GetLastError()));
  };
  said(WriteFile(f, data, kChunk, &done, nullptr), "write");
  said(FlushFileBuffers(f), "flush");
  said(CloseHandle(f), "close");
  return failed;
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

LRESULT PeerProcedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  constexpr DWORD kDriveE = 1u << ('E' - 'A');
  switch (Message) {
    case WM_USER + 1: return static_cast<LRESULT>(WParam * 10 + LParam);
    case WM_USER + 2:
      PostMessageA(reinterpret_cast<HWND>(WParam), WM_USER + 3, 0, static_cast<LPARAM>(GetCurrentProcessId()));
      return 0;
    case WM_USER + 5: {
      const HWND order[] = {HWND_TOP, HWND_TOPMOST, HWND_NOTOPMOST, HWND_BOTTOM};
      return SetWindowPos(Window, order[LParam & 3], static_cast<int>(WParam & 0xFFFF), static_cast<int>(WParam >> 16),
                          100, 100, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    }
    case WM_USER + 6: return SetForegroundWindow(Window);
    case WM_ACTIVATE:
      if (HWND watcher = FindWindowA("ZevWatcher", nullptr))
        PostMessageA(watcher, WM_USER + 4, Message, LOWORD(WParam));
      return DefWindowProcA(Window, Message, WParam, LParam);
    case WM_USER + 8:
      return SendMessageA(reinterpret_cast<HWND>(WParam), LParam ? static_cast<UINT>(LParam) : WM_USER + 1, 3, 4) +
             1000;
    case WM_USER + 9:
      if (LParam)
        PostMessageA(reinterpret_cast<HWND>(LParam), WM_USER + 3, 9, static_cast<LPARAM>(GetCurrentProcessId()));
      Sleep(static_cast<DWORD>(WParam));
      return 9;
    case WM_DEVICECHANGE:
    case WM_POWERBROADCAST:
    case WM_WTSSESSION_CHANGE: {
      if (HWND watcher = FindWindowA("ZevWatcher", nullptr)) PostMessageA(watcher, WM_USER + 4, Message, WParam);
      const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(LParam);
      if (Message == WM_DEVICECHANGE && WParam == DBT_DEVICEQUERYREMOVE && volume &&
          volume->dbcv_devicetype == DBT_DEVTYP_VOLUME && (volume->dbcv_unitmask & kDriveE))
        return BROADCAST_QUERY_DENY;
      if (Message == WM_POWERBROADCAST && WParam == PBT_APMQUERYSUSPEND) return BROADCAST_QUERY_DENY;
      return TRUE;
    }
    default: return DefWindowProcA(Window, Message, WParam, LParam);
  }
}

int Peer(const char* Ready) {
  WNDCLASSA c = {};
  c.lpfnWndProc = PeerProcedure;
  c.lpszClassName = "ZevPeer";
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, Ready);
  HWND window = RegisterClassA(&c) ? CreateWindowExA(0, "ZevPeer", "Peer", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                                     nullptr, nullptr, nullptr, nullptr)
                                   : nullptr;
  if (!ready || !window || !WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) || !SetEvent(ready))
    return 3;
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  return 0;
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

HANDLE OpenCore() {
  return CreateFileA("\\\\.\\ZEVIFS", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// Registers for the core's user notifications and waits on command 19 (for ever, as nothing is
// queued), after leaving a marker so the test knows the wait has begun.
int WaitOnCore(const char* Marker) {
  HANDLE core = OpenCore();
  if (core == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  auto send = [&](CommandPacket* P) {
    DWORD n = 0;
    return DeviceIoControl(core, IOCTL_ZEVIFS_COMMAND, P, sizeof(*P), P, sizeof(*P), &n, nullptr) && n == sizeof(*P);
  };
  CommandPacket p{};
  for (int i = 0; i < 1000; ++i) {  // notifications already queued would end the wait at once
    p = {};
    p.Version = COMMAND_PACKET_VERSION;
    p.Command = core::MekGetUserNotificationCode;
    if (!send(&p) || !p.Payload.Half) break;
  }
  p = {};
  p.Version = COMMAND_PACKET_VERSION;
  p.Command = core::MekRegisterCallback;
  p.Payload.Callback.Kind = CallbackKindUserNotification;
  if (!send(&p) || !p.Result) return 2;
  const ULONG handle = p.Payload.Word;
  HANDLE marker = CreateFileA(Marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  CloseHandle(marker);
  p = {};
  p.Version = COMMAND_PACKET_VERSION;
  p.Command = core::MekWaitCallback;
  p.Payload.Word = handle;
  return send(&p) ? 0 : 4;
}

// Reserves the drive through the core, leaves a marker and holds it until killed (or, bounded,
// a minute later).
int HoldThroughCore(const char* Letter, const char* Marker) {
  constexpr DWORD kHoldLimitMs = 60000;
  HANDLE core = OpenCore();
  if (core == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  CommandPacket p{};
  p.Version = COMMAND_PACKET_VERSION;
  p.Command = core::MekGetExclusiveAccess;
  p.Letter = static_cast<USHORT>(Letter[0]);
  p.Payload.Exclusive.SubCode = EXCLUSIVE_RESERVE;
  DWORD n = 0;
  if (!DeviceIoControl(core, IOCTL_ZEVIFS_COMMAND, &p, sizeof(p), &p, sizeof(p), &n, nullptr) || !p.Result) return 2;
  HANDLE marker = CreateFileA(Marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  CloseHandle(marker);
  Sleep(kHoldLimitMs);
  return 0;
}

int SendCoreCommand(int argc, char** argv) {
  HANDLE core = OpenCore();
  if (core == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  CommandPacket p{};
  p.Version = COMMAND_PACKET_VERSION;
  p.Command = static_cast<USHORT>(std::atoi(argv[2]));
  if (argc > 3) p.Letter = static_cast<USHORT>(argv[3][0]);
  if (argc > 4) p.Payload.Word = static_cast<ULONG>(std::strtoul(argv[4], nullptr, 0));
  DWORD n = 0;
  const bool sent = DeviceIoControl(core, IOCTL_ZEVIFS_COMMAND, &p, sizeof(p), &p, sizeof(p), &n, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(core);
  if (!sent) return static_cast<int>(error);
  std::printf("result %u\n", p.Result);
  return 0;
}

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
  if (argc == 3 && std::strcmp(argv[1], "has-window") == 0) return FindWindowA(argv[2], nullptr) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "hold-mutex") == 0) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (!CreateMutexA(nullptr, TRUE, argv[2]) || !ready || !SetEvent(ready)) return 3;
    Sleep(INFINITE);
  }
  if (argc == 3 && std::strcmp(argv[1], "clipboard-text") == 0) return ClipboardText(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "clipboard-hold") == 0) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!OpenClipboard(nullptr) || !ready || !SetEvent(ready)) return 3;
    Sleep(INFINITE);
  }
  if (argc == 3 && std::strcmp(argv[1], "set-event") == 0) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    return event && SetEvent(event) ? 0 : 3;
  }
  if (argc == 4 && std::strcmp(argv[1], "registry-write") == 0) return WriteKey(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "registry-read") == 0) return ReadKey(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "copydata-receiver") == 0) return Receive(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "window-peer") == 0) return Peer(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "message-box") == 0) return MessageBoxA(nullptr, argv[3], argv[2], MB_YESNO);
  if (argc == 4 && std::strcmp(argv[1], "open") == 0) {
    HANDLE f = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, static_cast<DWORD>(std::atoi(argv[3])), nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    CloseHandle(f);
    return 0;
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "lock") == 0) {
    HANDLE f = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE && argc == 5) {
      HANDLE opened = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (opened == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
      CloseHandle(opened);
    }
    OVERLAPPED at = {};
    if (f == INVALID_HANDLE_VALUE || !LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK, 0, 100, 0, &at))
      return static_cast<int>(GetLastError());
    HANDLE marker = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    CloseHandle(marker);
    Sleep(INFINITE);
  }
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "watch") == 0) {
    HANDLE dir = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir != INVALID_HANDLE_VALUE && argc == 5) {
      HANDLE marker = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (marker == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
      CloseHandle(marker);
    }
    alignas(DWORD) char records[1024];
    DWORD got = 0;
    if (dir == INVALID_HANDLE_VALUE || !ReadDirectoryChangesW(dir, records, sizeof records, FALSE,
                                                              FILE_NOTIFY_CHANGE_FILE_NAME, &got, nullptr, nullptr))
      return static_cast<int>(GetLastError());
    const auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records);
    const size_t prefix = std::strlen(argv[3]);
    if (got < sizeof(*r) || r->Action != FILE_ACTION_ADDED || r->FileNameLength / 2 < prefix) return 1;
    for (size_t i = 0; i < prefix; ++i)
      if (r->FileName[i] != static_cast<WCHAR>(argv[3][i])) return 1;
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "write-held") == 0) return WriteHeld(argv[2], argv[3], argv[4]);
  if (argc == 2 && std::strcmp(argv[1], "os-class") == 0) return OsClass();
  if (argc == 3 && std::strcmp(argv[1], "keep-awake") == 0) {
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) || !ready || !SetEvent(ready)) return 3;
    Sleep(INFINITE);
  }
  if (argc == 4 && std::strcmp(argv[1], "environment-is") == 0) {
    char value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA(argv[2], value, sizeof value);
    return n && n < sizeof value && std::strcmp(value, argv[3]) == 0 ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "core-wait") == 0) return WaitOnCore(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "core-hold") == 0) return HoldThroughCore(argv[2], argv[3]);
  if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "core-command") == 0) return SendCoreCommand(argc, argv);
  std::fprintf(stderr, "test_program: unknown request\n");
  return 1;
}
