// The driver's record with the core and its mount entry.
#pragma once
#include <fscore/core.h>
#include <nt/io.h>
#include <runtime/notify.h>

namespace bmfs {

ULONG BmfsMount(DRIVE Drive, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags, ULONG DataLength,
                const VOID* Data);
bool BmfsRegister();
VOID BmfsUnload();

extern FormatterRecord g_BmfsFormatterRecord;
extern DriverNotifyInfo g_BmfsNotify;

}  // namespace bmfs

extern "C" NTSTATUS BmfsDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
