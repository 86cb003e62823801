// The optical interface of a drive: the table the optical layer hangs on every optical drive
// with SetOpticalHandle and the request record of its asynchronous transfers; GetMetricsEx
// fills the core's MediaMetrics record. The block layer, the blank-media layer and the trace
// hooks call it.
#pragma once
#include <ntddk.h>
#include <shared/layout.h>

#include <cdbport/wire/records.h>
#include <fscore/drive_table.h>
#include <fscore/wire/media_records.h>

constexpr ULONG OPTICAL_IO_TAG = TAG4('O', 'P', 'I', 'O');
constexpr ULONG OPTICAL_IO_VERSION = 50;

// The layer's per-drive object; the table's entries take it as their context.
struct OpioDrive;

// Called on the device manager's completion thread when a transfer ends. Reads and verifies
// pass (context, blocks done, success, aborted); writes pass (context, blocks done, aborted,
// failed).
typedef VOID (*OPTICAL_COMPLETION)(PVOID Context, ULONG BlocksDone, BOOLEAN First, BOOLEAN Second);

// What a caller of Read, Verify or Write supplies and keeps alive until its routine has run.
struct OpticalRequest {
  IOREQ Request;
  OPTICAL_COMPLETION Completion;
  PVOID Context;
  OpioDrive* Drive;  // set by the layer
};
LAYOUT_32(sizeof(OpticalRequest) == 108);
LAYOUT_32(offsetof(OpticalRequest, Completion) == 96 && offsetof(OpticalRequest, Drive) == 104);

typedef VOID (*OPTICAL_TRANSFER)(OpioDrive*, ULONG Address, ULONG Count, PVOID Data,
                                 OpticalRequest* Request, OPTICAL_COMPLETION Completion,
                                 PVOID Context);

struct OpticalIoTable {
  ULONG Version;  // OPTICAL_IO_VERSION
  VOID (*Abort)(OpioDrive*);
  BOOLEAN (*GetAppendAddress)(OpioDrive*, ULONG* First, ULONG* Second);
  BOOLEAN (*GetLastSessionAddresses)(OpioDrive*, ULONG* Start, ULONG* NextWritable, ULONG* Third);
  VOID (*Close)(OpioDrive*);
  BOOLEAN (*CloseSession)(OpioDrive*, BOOLEAN Final);
  VOID (*ClearError)(OpioDrive*);
  VOID (*MarkFrameBad)(OpioDrive*, ULONG Address);
  ULONG (*GetNextBadFrame)(OpioDrive*, ULONG Address);
  BOOLEAN (*GetFormatSpeed)(DRIVE, ULONG* Speed);
  VOID (*GetMetrics)(DRIVE, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* Zero, ULONG* Capacity);
  BOOLEAN (*LockDriveTray)(OpioDrive*, ULONG, ULONG);
  BOOLEAN (*InitMedia)(OpioDrive*, ULONG Flags);
  VOID (*GetMetricsEx)(DRIVE, MediaMetrics* Out);
  OpioDrive* (*Open)(DRIVE);
  OPTICAL_TRANSFER Read;
  BOOLEAN (*EnterReadMode)(OpioDrive*);
  VOID (*ExitReadMode)(OpioDrive*);
  OPTICAL_TRANSFER Verify;
  OPTICAL_TRANSFER Write;
  BOOLEAN (*EnterWriteMode)(OpioDrive*);
  VOID (*ExitWriteMode)(OpioDrive*);
  BOOLEAN (*WriteFiller)(OpioDrive*, ULONG Address, ULONG Count);
  BOOLEAN (*WriteIsoImage)(OpioDrive*, ULONG ByteCount, const VOID* Data);
};
LAYOUT_32(sizeof(OpticalIoTable) == 0x60);
LAYOUT_32(offsetof(OpticalIoTable, GetFormatSpeed) == 0x24);
LAYOUT_32(offsetof(OpticalIoTable, Open) == 0x38 && offsetof(OpticalIoTable, Read) == 0x3C);
LAYOUT_32(offsetof(OpticalIoTable, WriteIsoImage) == 0x5C);

// InitMedia flags.
enum : ULONG {
  INIT_MEDIA_FORMAT = 0x2,
  INIT_MEDIA_PROPRIETARY = 0x400,
  INIT_MEDIA_QUICK = 0x4000,
  INIT_MEDIA_PARTITION = 0x8000,
};

// The Utility operation that enables writes on the drive.
constexpr ULONG UTILITY_ENABLE_WRITES = 12;

extern "C" {
// The driver's entry point.
NTSTATUS OpioDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
}
