// The user-mode stand-in's globals of the process, in one place; each says what guards it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/base_types.h"

namespace win32 {

class KernelObject;

struct HandleTable {
  std::mutex Lock;  // guards Slots
  std::vector<std::shared_ptr<KernelObject>> Slots;
};
HandleTable& Handles();

// Thread-local storage: an index is in use with a generation that TlsFree moves on, so a value a
// thread stored under an index freed since then reads as null.
constexpr uint32_t kTlsSlots = 1088;
struct TlsIndexes {
  std::mutex Lock;  // guards InUse; Generation is read without it
  bool InUse[kTlsSlots] = {};
  std::atomic<uint64_t> Generation[kTlsSlots] = {};
};
TlsIndexes& TlsSlots();
struct TlsValue {
  uint64_t Generation = 0;
  void* Value = nullptr;
};
// The calling thread's values (its own; nothing guards it).
std::vector<TlsValue>& ThreadTlsValues();

// Where a program started by another of the machine writes its whole exit code as it ends
// through ExitProcess (the host system passes on only the low byte): a pipe its starter named
// in this variable. Taken as the library loads, and the variable cleared, so that nothing this
// program starts in other ways writes into whatever has that number there.
constexpr char kExitCodeFdVariable[] = "ZEV_EXIT_CODE_FD";
// The pipe, or -1.
int StarterExitCodeFd();

// The console's standard handles and Ctrl+C handlers.
struct ConsoleControl {
  std::mutex Lock;  // guards all but Pipe, which is set once before SIGINT is caught
  HANDLE Standard[3] = {};
  std::vector<BOOL (*)(DWORD)> Handlers;  // called last first
  bool Ignored = false;
  bool Catching = false;
  int Pipe[2] = {-1, -1};
};
ConsoleControl& Console();

class HostConnection;
// Connections to the host made for blocking calls, idle until the next one.
struct SpareConnections {
  std::mutex Lock;  // guards Idle
  std::vector<HostConnection*> Idle;
};
SpareConnections& Spares();

// SetErrorMode's flags. No boxes are shown here; the mode is kept so that callers that save and
// restore it get back what they set.
std::atomic<uint32_t>& ErrorMode();

}  // namespace win32
