#include "process_globals.h"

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

ConsoleControl& Console() {
  static ConsoleControl* console = new ConsoleControl;
  return *console;
}

}  // namespace win32
