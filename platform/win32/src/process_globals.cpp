/*
 * Keeps the shared state that the rest of the library reaches through accessor functions, most of
 * it made on first use. Objects made with new are never deleted, so a thread still running while
 * the process exits does not meet a destroyed lock.
 */
#include "process_globals.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "window_state.h"

namespace win32 {

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // lives until the process ends
  return *table;
}

TlsIndexes& TlsSlots() {
  static TlsIndexes* slots = new TlsIndexes;
  return *slots;
}

std::vector<TlsValue>& ThreadTlsValues() {
  thread_local std::vector<TlsValue> values;
  return values;
}

namespace {

int TakeStarterExitCodeFd() {
  const char* value = std::getenv(kExitCodeFdVariable);
  if (!value) return -1;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  unsetenv(kExitCodeFdVariable);
  struct stat st;
  // "7x" is refused because *end is then 'x', and a number that names a regular file or nothing
  // open fails the last two tests.
  if (*end || fd < 0 || fd > INT32_MAX || fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode))
    return -1;
  // CreateProcessA cleared close-on-exec to pass the pipe across exec; setting it again keeps the
  // pipe out of programs started from here.
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

// Set once as the library loads, read only after.
const int starterExitCodeFd = TakeStarterExitCodeFd();

}  // namespace

int StarterExitCodeFd() { return starterExitCodeFd; }

WindowState& Windowing() {
  static WindowState* state = new WindowState;
  return *state;
}

SpareConnections& Spares() {
  static SpareConnections* spares = new SpareConnections;
  return *spares;
}

std::atomic<uint32_t>& ErrorMode() {
  static std::atomic<uint32_t> mode{0};
  return mode;
}

ConsoleControl& Console() {
  static ConsoleControl* console = new ConsoleControl;
  return *console;
}

}  // namespace win32
