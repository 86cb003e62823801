// The rewritable formatter's registration with the core, its mount entry and the drive-level
// slots it serves itself while it holds a drive.
#pragma once
#include "volume/udf_volume.h"

namespace udfm {

extern FormatterRecord g_UdfFormatterRecord;

bool UdfRegister();
ULONG UdfMount(DRIVE Drive, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags, ULONG DataLength,
               const VOID* Data);
bool IsAcceptedFormatName(const CHAR* Name);
// The revision a format request writes, by its operation flags and the configuration.
USHORT RevisionToFormat(ULONG OperationFlags);
// Where the next write of an open DVD-RW goes once the volume is mounted: always a fresh packet.
ULONG DvdAppendAddress(UdfVolume* Volume);

// Drive slots.
ULONGLONG UdfGetDriveStatus(DRIVE Drive, ULONG* Status2);
BOOLEAN UdfGetDriveProgress(DRIVE Drive, DriveProgress* Out);
BOOLEAN UdfAbort(DRIVE Drive);
BOOLEAN UdfFlush(DRIVE Drive);
BOOLEAN UdfRewind(DRIVE Drive);
BOOLEAN UdfWriteAnchors(DRIVE Drive);
BOOLEAN UdfUtility(DRIVE Drive, ULONG OperationType, ULONG Flags, const CHAR* Text);
ULONG UdfUnmount(DRIVE Drive, ULONG Flags);

}  // namespace udfm

extern "C" NTSTATUS UdfDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
