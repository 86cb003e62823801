// Exports of the file-system core for the layers that plug into it: drives, their handles and
// per-layer data, and formatter registration.
#pragma once
#include <fscore/drive_table.h>
#include <fscore/wire/format_caps.h>

#define FSCORE_API extern "C" __attribute__((visibility("default")))

// Mount answers of a FormatterRecord's Mount entry; any other value fails the walk.
constexpr ULONG FORMATTER_DECLINED = 2;
constexpr ULONG FORMATTER_ATTACHED = 4;

// The static registration record of every per-drive layer; the core writes only Next.
struct FormatterRecord {
  ULONG Version;  // DRIVER_INTERFACE_VERSION
  FormatterRecord* Next;
  ULONG (*Mount)(DRIVE, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags,
                 ULONG DataLength, const VOID* Data);
  ULONG FormatNameCount;
  VOID (*GetFormatName)(ULONG Index, CHAR* Buffer, ULONG Size);
  BOOLEAN (*GetFormatCaps)(DRIVE, const CHAR* FormatName, ULONG* Caps);
  ULONG Priority;  // lower first
  VOID (*ConfigureDrive)(DRIVE);
  const CHAR* Name;
};
LAYOUT_32(sizeof(FormatterRecord) == 36);
LAYOUT_32(offsetof(FormatterRecord, Priority) == 24);
LAYOUT_32(offsetof(FormatterRecord, Name) == 32);

FSCORE_API DRIVE AttachDrive(ULONG Letter, ULONG MountOnArrival);
FSCORE_API VOID ReleaseDrive(DRIVE Drive);
FSCORE_API VOID PurgeDrive(DRIVE Drive);
FSCORE_API VOID RefreshDrive(DRIVE Drive);
FSCORE_API ULONG GetDriveLetter(DRIVE Drive);
FSCORE_API ULONG_PTR GetMediaHandle(DRIVE Drive);
FSCORE_API ULONG_PTR GetOpticalHandle(DRIVE Drive);
FSCORE_API ULONG_PTR GetBlockHandle(DRIVE Drive);
FSCORE_API ULONG_PTR GetDriveHandle(DRIVE Drive);
FSCORE_API BOOLEAN SetMediaHandle(DRIVE Drive, ULONG_PTR Value);
FSCORE_API BOOLEAN SetOpticalHandle(DRIVE Drive, ULONG_PTR Value);
FSCORE_API BOOLEAN SetBlockHandle(DRIVE Drive, ULONG_PTR Value);
FSCORE_API BOOLEAN SetDriveHandle(DRIVE Drive, ULONG_PTR Value);
FSCORE_API BOOLEAN SetEDMHandle(DRIVE Drive, ULONG_PTR Value);
FSCORE_API ULONG_PTR GetFormatterSlotData(DRIVE Drive, ULONG Index);
FSCORE_API ULONG_PTR SetFormatterSlotData(DRIVE Drive, ULONG Index, ULONG_PTR Value);
FSCORE_API VOID BlockSystemIo(DRIVE Drive);
FSCORE_API VOID UnblockSystemIo(DRIVE Drive);

FSCORE_API ULONG RegisterFormatter(FormatterRecord* Record);
FSCORE_API BOOLEAN ConfigDrive(DRIVE Drive);
