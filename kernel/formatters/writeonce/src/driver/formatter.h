// The write-once formatter's registration with the core, its mount entry and the drive slots
// it serves itself while it holds a drive.
#pragma once
#include <fscore/core.h>
#include <nt/io.h>
#include <runtime/notify.h>

namespace udfa {

extern FormatterRecord g_UdfaFormatterRecord;
extern DriverNotifyInfo g_UdfaNotify;

bool UdfaRegister();
VOID UdfaUnload();
ULONG UdfaMount(DRIVE Drive, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags, ULONG DataLength,
                const VOID* Data);
BOOLEAN UdfaGetFormatCaps(DRIVE Drive, const CHAR* FormatName, ULONG* Caps);

// Drive slots.
BOOLEAN UdfaAbort(DRIVE Drive);
BOOLEAN UdfaGetDriveProgress(DRIVE Drive, DriveProgress* Out);
ULONGLONG UdfaGetDriveStatus(DRIVE Drive, ULONG* Status2);
BOOLEAN UdfaFlush(DRIVE Drive);
BOOLEAN UdfaRewind(DRIVE Drive);
BOOLEAN UdfaUtility(DRIVE Drive, ULONG OperationType, ULONG Flags, const CHAR* Text);
ULONG UdfaUnmount(DRIVE Drive, ULONG Flags);

}  // namespace udfa

extern "C" NTSTATUS UdfaDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
