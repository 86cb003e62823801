// The API trace: every call the device manager makes to the engine and every request that comes
// back, as text lines in a ring a reader maps, with the engine's rules checked on the way.
#pragma once
#include <stddef.h>

#include "edm_records.h"

// The ring as its reader sees it: the index of the entry written last, then the entries.
constexpr ULONG EDM_TRACE_BUFFER_SIZE = 0x8000;
constexpr ULONG EDM_TRACE_ENTRY_COUNT = 340;
constexpr ULONG EDM_TRACE_TEXT_SIZE = 80;
// Entry states: the reader takes entries that are not free and sets them back to free.
enum : UCHAR { EDM_ENTRY_FREE = 0, EDM_ENTRY_WRITING = 1, EDM_ENTRY_CALL = 2, EDM_ENTRY_ERROR = 3,
               EDM_ENTRY_SECOND_WRITER = 4, EDM_ENTRY_OVERWRITTEN = 5 };
struct EdmTraceEntry {
  UCHAR State;
  UCHAR Warning;  // 1 for a rule's warning
  UCHAR Zero[14];
  CHAR Text[EDM_TRACE_TEXT_SIZE];  // ends with a zero when shorter
};
static_assert(sizeof(EdmTraceEntry) == 96);
struct EdmTraceBuffer {
  ULONG Last;
  UCHAR Reserved[124];
  EdmTraceEntry Entries[EDM_TRACE_ENTRY_COUNT];
};
static_assert(offsetof(EdmTraceBuffer, Entries) == 128);
static_assert(sizeof(EdmTraceBuffer) == EDM_TRACE_BUFFER_SIZE);

// Device control of \Device\edmcore: on (a kernel reader gets the ring's address in the
// output; a program, whose process cannot share the ring's pages, gets none) and off. Both
// answer this status.
#define IOCTL_EDM_TRACE_ON 0x222800
#define IOCTL_EDM_TRACE_OFF 0x222804
#define EDM_TRACE_SWITCHED ((NTSTATUS)0x40000012)
// A program's read of the ring: the whole EdmTraceBuffer copied into its output, the entries
// it holds taken as a reader takes them.
#define IOCTL_EDM_TRACE_READ 0x222808

// The control device's requests.
NTSTATUS EdmTraceRequest(PIRP Irp);
// The debug setting switches the trace on (before a scan) and off; the driver's end frees it.
VOID EdmTraceSwitch(BOOLEAN On);
BOOLEAN EdmTraceActive();

// One line: a call line, a warning of a rule (flagged) or an error; formats are the manager's
// own, text from drives goes in as an argument.
VOID EdmTraceLine(const char* Format, ...) __attribute__((format(printf, 1, 2)));
VOID EdmTraceWarning(const char* Format, ...) __attribute__((format(printf, 1, 2)));
VOID EdmTraceError(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Every control request to an engine passes here before it is sent and after it returned.
VOID EdmTraceBeforeControl(PDEVICE_OBJECT Device, ULONG Code, const VOID* Buffer, ULONG In);
VOID EdmTraceAfterControl(PDEVICE_OBJECT Device, ULONG Code, const VOID* Buffer, ULONG Out, NTSTATUS Status);
// A bound driver is released: the client buffers still out, and the installs its context made
// without an uninstall (the caller then makes them).
VOID EdmTraceDriverFree(LONG MissingUninstalls);
// The rule state of every engine session goes (the trace is switched off or the driver ends).
VOID EdmTraceForgetSessions();
