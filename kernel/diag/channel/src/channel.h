// What the channel's files share beyond the tables: the writes behind the service entries and
// the device, the published table and the driver's own callbacks.
#pragma once
#include <ntddk.h>

#include <diag_service.h>

namespace diag {

// Appends to the window a handle names; 0 and dead handles do nothing.
void AppendText(ULONG Window, const CHAR* Text, ULONG Length);
// UTF-16 units: 0x7F and below as the byte, others as "_".
void AppendWide(ULONG Window, const WCHAR* Text, ULONG Units);
void AppendHex(ULONG Window, ULONG Value, ULONG Digits);
void AppendDecimal(ULONG Window, ULONG Value);
void Trim(ULONG Window, ULONG Lines);

extern const DiagService ServiceTable;

// The diagnostics device: creates "\Device\BqDiagv" and its link "\??\BqDiagv".
NTSTATUS CreateControlDevice(PDRIVER_OBJECT Driver);
NTSTATUS DispatchRequest(PDEVICE_OBJECT Device, PIRP Irp);

// Whether a request's originator may use the device (see caller_check.cpp).
bool CallerAllowed(PIO_CALLER Caller, KPROCESSOR_MODE Mode);

}  // namespace diag
