// The trace hooks' driver-wide state; hooks_data.cpp holds it and names each guard.
#pragma once
#include <runtime/notify.h>

#include "trace_hook.h"

namespace dhk {

extern FormatterRecord g_OpticalRecord;
extern FormatterRecord g_BlockRecord;
extern FormatterRecord g_FileSystemRecord;
// The registration numbers: the drive's formatter slot that keeps each hook.
extern ULONG g_OpticalSlot;
extern ULONG g_BlockSlot;
extern ULONG g_FileSystemSlot;
// The allocators of the traced handles and completions, made at first use.
extern FixedAllocator* g_BlockRecords;
extern FixedAllocator* g_OpticalRecords;
extern DriverNotifyInfo g_Notify;

// The FormatterRecord entries.
VOID OpticalConfigure(DRIVE Drive);
ULONG BlockMount(DRIVE Drive, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*);
ULONG FileSystemMount(DRIVE Drive, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*);

}  // namespace dhk
