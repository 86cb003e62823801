// The driver's log: a ring of the latest lines, so that what the driver did around a device
// arriving or leaving can be read afterwards.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "edm_records.h"

namespace {

constexpr ULONG kLines = 32;
constexpr ULONG kLineLength = 160;
// Guarded by g_LogLock.
CHAR g_Lines[kLines][kLineLength];
ULONG g_Next;
KSPIN_LOCK g_LogLock;

}  // namespace

VOID EdmLog(const char* Format, ...) {
  CHAR line[kLineLength];
  va_list args;
  va_start(args, Format);
  vsnprintf(line, sizeof(line), Format, args);
  va_end(args);
  KIRQL irql;
  KeAcquireSpinLock(&g_LogLock, &irql);
  RtlCopyMemory(g_Lines[g_Next % kLines], line, sizeof(line));
  g_Next++;
  KeReleaseSpinLock(&g_LogLock, irql);
}

BOOLEAN EdmLogContains(const char* Text) {
  BOOLEAN found = FALSE;
  KIRQL irql;
  KeAcquireSpinLock(&g_LogLock, &irql);
  for (ULONG i = 0; i < kLines && !found; i++) found = strstr(g_Lines[i], Text) != nullptr;
  KeReleaseSpinLock(&g_LogLock, irql);
  return found;
}

VOID EdmLogClear() {
  KIRQL irql;
  KeAcquireSpinLock(&g_LogLock, &irql);
  RtlZeroMemory(g_Lines, sizeof(g_Lines));
  g_Next = 0;
  KeReleaseSpinLock(&g_LogLock, irql);
}
