// The drive operation table: the 51 slots at the start of every drive, whose address is the
// drive handle that every export of the core and every slot takes first. The positions are the
// interface between the core, the device layers, the formatters and the trace hooks.
#pragma once
#include <fscore/wire/media_records.h>
#include <nt/types.h>

// Goes into the Version field of a FormatterRecord. It stands for the slot order and signatures
// below, which both sides of a call must share.
constexpr ULONG DRIVER_INTERFACE_VERSION = 50;

struct DriveOperationTable;
// The handle serves twice in a call: Drive->Flush(Drive) finds the slot through it and passes the
// same drive as the first argument.
typedef DriveOperationTable* DRIVE;
struct PathRecord;
struct DriveProgress;              // 32 bytes
// Opaque to callers, who pass it back to Read, Write, GetSize, SetSize, GetExtent, Commit and
// Close.
typedef void* DRIVE_FILE;          // what the mounted formatter's Open and Create return
typedef VOID (*PARSE_NAME_CALLBACK)(const WCHAR* Component, const WCHAR* Same, PVOID Context);

struct DriveOperationTable {
  BOOLEAN (*SetConfigString)(DRIVE, const CHAR* Name, const CHAR* Value);
  ULONG (*GetConfigString)(DRIVE, const CHAR* Name, const CHAR* Default, CHAR* Out, ULONG Size);
  BOOLEAN (*SetConfigValue)(DRIVE, const CHAR* Name, ULONG Value);
  ULONG (*GetConfigValue)(DRIVE, const CHAR* Name, ULONG Default);
  BOOLEAN (*Abort)(DRIVE);
  ULONG (*GetDriveCaps)(DRIVE);
  VOID (*Destroy)(DRIVE);
  VOID (*DisableDevice)(DRIVE);
  BOOLEAN (*EnableDevice)(DRIVE);
  BOOLEAN (*Flush)(DRIVE);
  BOOLEAN (*WriteAnchors)(DRIVE);
  ULONGLONG (*PollMedia)(DRIVE);
  BOOLEAN (*GetDriveProgress)(DRIVE, DriveProgress* Out);
  BOOLEAN (*Rewind)(DRIVE);
  // The status is wider than the return value: 64 bits come back directly and 32 more through
  // Status2.
  ULONGLONG (*GetDriveStatus)(DRIVE, ULONG* Status2);
  ULONG (*Unmount)(DRIVE, ULONG Flags);
  BOOLEAN (*Utility)(DRIVE, ULONG OperationType, ULONG Flags, const CHAR* Text);
  BOOLEAN (*ReserveDevice)(DRIVE, ULONG Register, ULONG Mode);
  VOID (*ReleaseDevice)(DRIVE);
  BOOLEAN (*IsDeviceReserved)(DRIVE, CHAR* Owner);
  // FormatName, Label, DataLength and Data have the same types as in a FormatterRecord's Mount
  // entry, but Flags is passed by value here and by pointer there.
  ULONG (*StartOperation)(DRIVE, ULONG MediaInstance, ULONG Type, ULONG Flags,
                          const CHAR* FormatName, const WCHAR* Label, ULONG DataLength,
                          const VOID* Data);
  BOOLEAN (*CreateDir)(DRIVE, PathRecord* Path, LONG Time);
  BOOLEAN (*DeleteDir)(DRIVE, PathRecord* Path);
  BOOLEAN (*GetAttribs)(DRIVE, PathRecord* Path, WCHAR* LongName, ULONG LongNameSize,
                        WCHAR* ShortName, ULONG* Attributes, ULONG Reserved, LONG* ModifiedTime,
                        ULONGLONG* Size);
  BOOLEAN (*SetAttribs)(DRIVE, PathRecord* Path, ULONG Reserved, UCHAR Attributes);
  // Returns nothing, so a caller cannot learn of a failure from the result. The time is 64 bits
  // wide and passed by pointer, while Create takes a LONG by value.
  VOID (*Close)(DRIVE, DRIVE_FILE File, LONGLONG* ModifiedTime);
  VOID (*Commit)(DRIVE, DRIVE_FILE File, LONGLONG* ModifiedTime);
  DRIVE_FILE (*Create)(DRIVE, PathRecord* Path, LONG Time);
  BOOLEAN (*Delete)(DRIVE, PathRecord* Path, ULONG AttributeMask);
  BOOLEAN (*Exists)(DRIVE, PathRecord* Path);
  BOOLEAN (*GetExtent)(DRIVE, DRIVE_FILE File, ULONG* KeyLow, ULONG* KeyHigh, ULONG* Offset,
                       ULONG* Length);
  // The position of a search is kept by the caller in two 32-bit halves, which FindNext takes by
  // pointer as well. The table has no slot that ends a search.
  BOOLEAN (*InitFind)(DRIVE, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh);
  BOOLEAN (*FindNext)(DRIVE, ULONG* CursorLow, ULONG* CursorHigh, WCHAR* LongName,
                      ULONG LongNameSize, WCHAR* ShortName, ULONG* Attributes, ULONG Reserved,
                      LONG* ModifiedTime, ULONGLONG* Size);
  BOOLEAN (*ParseName)(DRIVE, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context);
  DRIVE_FILE (*Open)(DRIVE, PathRecord* Path);
  // The byte offset is split with the low half first: 0x100000010 is passed as OffsetLow 0x10 and
  // OffsetHigh 1. Write and SetSize split their 64-bit values the same way, while GetSize returns
  // its value whole.
  BOOLEAN (*Read)(DRIVE, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, VOID* Buffer,
                  ULONG Count);
  // The new path comes first. Both paths have the same type, so the compiler accepts them swapped.
  BOOLEAN (*Rename)(DRIVE, PathRecord* NewPath, PathRecord* OldPath);
  ULONGLONG (*GetSize)(DRIVE, DRIVE_FILE File);
  BOOLEAN (*SetSize)(DRIVE, DRIVE_FILE File, ULONG SizeLow, ULONG SizeHigh);
  BOOLEAN (*Write)(DRIVE, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, const VOID* Buffer,
                   ULONG Count, ULONG Reserved);
  VOID (*GetMediaInfo)(DRIVE, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName,
                       ULONG FormatNameSize);
  BOOLEAN (*SetMediaInfo)(DRIVE, const WCHAR* Label);
  VOID (*GetMediaMetrics)(DRIVE, MediaMetrics* Out);
  VOID (*GetMediaStats)(DRIVE, MediaStats* Out);
  BOOLEAN (*GetAppendAddress)(DRIVE, ULONG Value, ULONG* Address);
  BOOLEAN (*FindFilemark)(DRIVE, ULONG A, ULONG B, ULONG C, ULONG* Address);
  ULONG (*GetFrameBlocks)(DRIVE, ULONG A, ULONG B);
  BOOLEAN (*DirectRead)(DRIVE, ULONG A, ULONG B, ULONG C, ULONG D, ULONG E);
  BOOLEAN (*DirectWrite)(DRIVE, ULONG A, ULONG B, ULONG C, ULONG D, ULONG E);
  VOID (*PreventRemoval)(DRIVE, ULONG Flag);
  BOOLEAN (*GetFileSystemInformation)(DRIVE, FileSystemInformation* Out);
};
// The figures assume four-byte pointers: 51 slots take 204 bytes, and StartOperation at 0x50 has
// 80 / 4 = 20 slots before it. An added or dropped slot changes the size, but two slots swapped
// between the checked offsets leave all these figures true, so their order has to be kept by hand.
LAYOUT_32(sizeof(DriveOperationTable) == 51 * 4);
LAYOUT_32(offsetof(DriveOperationTable, StartOperation) == 0x50);
LAYOUT_32(offsetof(DriveOperationTable, CreateDir) == 0x54);
LAYOUT_32(offsetof(DriveOperationTable, GetMediaInfo) == 0xA0);
LAYOUT_32(offsetof(DriveOperationTable, PreventRemoval) == 0xC4);
LAYOUT_32(offsetof(DriveOperationTable, GetFileSystemInformation) == 0xC8);
