// The API trace: every call the device manager makes to the engine and every request that comes
// back, as text lines in a ring a reader maps, with the engine's rules checked on the way.
#pragma once
#include <stddef.h>

#include <edmcore/wire/trace_ring.h>

#include "edm_records.h"

#define EDM_TRACE_SWITCHED ((NTSTATUS)0x40000012)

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
