// The console: standard handles on the process's standard streams, and Ctrl+C (SIGINT) handed
// to the program's handlers on a thread of their own, as Windows calls them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "handle_table.h"
#include "process_globals.h"
#include "win32/console_api.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace {

// How a program that no handler kept alive ends on Ctrl+C.
constexpr DWORD kControlCExit = 0xC000013A;

class ConsoleStream : public win32::KernelObject {
 public:
  explicit ConsoleStream(int Fd) : Fd(Fd) {}
  const int Fd;
};

// Runs the handlers for each Ctrl+C the signal handler passes on through the pipe.
void CallHandlers(int ReadFd) {
  win32::ConsoleControl& c = win32::Console();
  for (;;) {
    char event;
    const ssize_t n = read(ReadFd, &event, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignored;
    {
      std::lock_guard<std::mutex> g(c.Lock);
      handlers.assign(c.Handlers.rbegin(), c.Handlers.rend());
      ignored = c.Ignored;
    }
    if (ignored) continue;
    bool handled = false;
    for (PHANDLER_ROUTINE h : handlers)
      if ((handled = h(CTRL_C_EVENT))) break;
    if (!handled) ExitProcess(kControlCExit);
  }
}

void OnInterrupt(int) {
  const int saved = errno;
  const char event = CTRL_C_EVENT;
  [[maybe_unused]] ssize_t n = write(win32::Console().Pipe[1], &event, 1);
  errno = saved;
}

// Called with the console lock held: the first handler takes SIGINT over from the default.
bool CatchInterruptLocked(win32::ConsoleControl& C) {
  if (C.Catching) return true;
  if (pipe2(C.Pipe, O_CLOEXEC) != 0) return false;
  std::thread(CallHandlers, C.Pipe[0]).detach();
  struct sigaction a = {};
  a.sa_handler = OnInterrupt;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_RESTART;
  sigaction(SIGINT, &a, nullptr);
  C.Catching = true;
  return true;
}

}  // namespace

WINBASEAPI HANDLE GetStdHandle(DWORD nStdHandle) {
  const int fd = nStdHandle == STD_INPUT_HANDLE ? 0 : nStdHandle == STD_OUTPUT_HANDLE ? 1
                 : nStdHandle == STD_ERROR_HANDLE ? 2 : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  win32::ConsoleControl& c = win32::Console();
  std::lock_guard<std::mutex> g(c.Lock);
  // One handle a stream, made on first asking; a closed one is made again.
  if (!c.Standard[fd] || !win32::ObjectOf(c.Standard[fd]))
    c.Standard[fd] = win32::InsertHandle(std::make_shared<ConsoleStream>(fd));
  return c.Standard[fd] ? c.Standard[fd] : INVALID_HANDLE_VALUE;
}

WINBASEAPI BOOL WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                              LPDWORD lpNumberOfCharsWritten, LPVOID) {
  auto stream = win32::ObjectAs<ConsoleStream>(hConsoleOutput);
  if (!stream) return FALSE;
  if (!lpBuffer && nNumberOfCharsToWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD written = 0;
  while (written < nNumberOfCharsToWrite) {
    const ssize_t n = write(stream->Fd, static_cast<const char*>(lpBuffer) + written, nNumberOfCharsToWrite - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<DWORD>(n);
  }
  if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = written;
  if (written < nNumberOfCharsToWrite) SetLastError(ERROR_GEN_FAILURE);
  return written == nNumberOfCharsToWrite;
}

WINBASEAPI BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  win32::ConsoleControl& c = win32::Console();
  std::lock_guard<std::mutex> g(c.Lock);
  if (!HandlerRoutine) {
    c.Ignored = Add;
    return CatchInterruptLocked(c) ? TRUE : (SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE);
  }
  if (!Add) {
    auto it = std::find(c.Handlers.rbegin(), c.Handlers.rend(), HandlerRoutine);
    if (it == c.Handlers.rend()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    c.Handlers.erase(std::next(it).base());
    return TRUE;
  }
  if (!CatchInterruptLocked(c)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  c.Handlers.push_back(HandlerRoutine);
  return TRUE;
}
