// The platform layer: SCSI request blocks sent with IRP_MJ_SCSI to the device below one of the
// engine's filter devices, the mapping of NTSTATUS to Q result words, and the engine's table of
// filter devices as the platform layer sees it.
#pragma once
#include <ntddk.h>
#include <nt/scsi.h>

#include "cdbport/wire/records.h"

// Direction of a command's data.
#define CDB_DATA_NONE 0
#define CDB_DATA_IN 1
#define CDB_DATA_OUT 2

#define CDB_WORK_LENGTH 2048
#define CDB_POOL_TAG 0x6950614Bu  // "KaPi" in memory; every allocation of the engine

// Where a drive sits and how to reach it.
struct CdbDriveAddress {
  UCHAR Port;
  UCHAR Path;
  UCHAR Target;
  UCHAR Lun;
  UCHAR DeviceType;
  ULONG MaxTransfer;
  PDEVICE_OBJECT LowerDevice;
};

// Filter table: at most 128 drives in creation order. The filter devices register here; the
// platform layer only looks drives up and pins their lower device while it uses it.
#define CDB_FILTER_TABLE_SIZE 128
NTSTATUS CdbFilterTableAdd(PDEVICE_OBJECT FilterDevice, const CdbDriveAddress* Address);
VOID CdbFilterTableRemove(PDEVICE_OBJECT FilterDevice);
ULONG CdbFilterTableCount();
// Takes the last filter device out of the table (null when empty).
PDEVICE_OBJECT CdbFilterTableTakeLast();
// What the drive walks answer past the table's last drive (NO_DRIVE, told apart from a drive
// that is there but cannot be reached by the whole word).
#define CDB_PAST_LAST_DRIVE ((QRESULT)0x1C95)
// A drive that is listed but whose filter device has gone.
#define CDB_DRIVE_GONE ((QRESULT)0x4195)
// The n-th drive; CDB_PAST_LAST_DRIVE past the end.
QRESULT CdbFilterAddress(ULONG Index, CdbDriveAddress* Address);
// Takes a reference on Lower when it is the lower device of a registered drive that is not
// stuck; FALSE otherwise.
BOOLEAN CdbReferenceOurDevice(PDEVICE_OBJECT Lower);
// Marks the drive below Lower as stuck: it kept a request past its time, so no client sends it
// anything more (each would wait out the whole time again) until it leaves the table.
VOID CdbMarkDriveStuck(PDEVICE_OBJECT Lower);
// The lower device of the drive at the address, referenced, or null. A user-mode caller (kind 2)
// also makes the engine the drive's owner.
PDEVICE_OBJECT CdbClaimDevice(USHORT CallerKind, UCHAR Port, UCHAR Path, UCHAR Target, UCHAR Lun);
VOID CdbReleaseDevice();
// The owned drive's filter device, or null.
PDEVICE_OBJECT CdbOwnedFilterDevice();
// Marks the drive so that the class driver's next TEST UNIT READY sees a unit attention.
VOID CdbMarkUnitAttention(UCHAR Port, UCHAR Path, UCHAR Target, UCHAR Lun);
// Takes the drive's mark (TRUE when it was set).
BOOLEAN CdbTakeUnitAttentionMark(PDEVICE_OBJECT FilterDevice);
// Counts a medium change the drive reported to whoever asked it (Device is the drive's filter
// device or its lower device). Whoever takes the drive's unit attention, the engine learns of
// the change from the count.
VOID CdbNoteMediumChange(PDEVICE_OBJECT Device);
// The drive's count of medium changes (0 for a drive not in the table).
ULONG CdbMediumChangeCount(PDEVICE_OBJECT Lower);

// Polls TEST UNIT READY on Lower every 200 ms while it answers CHECK CONDITION, for at most
// LimitMs; STATUS_IO_TIMEOUT when the drive never settles.
NTSTATUS CdbWaitUnitReady(PDEVICE_OBJECT Lower, ULONG LimitMs);

// Per-client state of the platform layer.
struct CdbPlatformState {
  CdbDriveAddress Drive;
  BOOLEAN Attached;
  BOOLEAN Frozen;
  BOOLEAN ScsiBus;
  BOOLEAN CdRom;
  BOOLEAN TapeOneBlockPerSegment;
  PUCHAR Work;            // CDB_WORK_LENGTH
  ULONG EnumIndex;
  ULONG SrbTimeoutSec;    // per request; the wait for the lower device ends soon after
  // While set, SRBs go to the drive only as long as its count of medium changes is still
  // MediumChanges: a request for an open medium never reaches a disc swapped in meanwhile.
  BOOLEAN GuardMedium;
  ULONG MediumChanges;
  PVOID SparePacket;      // the last command's packet, kept for the next
};

QRESULT CdbPlatformOpen(CdbPlatformState* State);
VOID CdbPlatformClose(CdbPlatformState* State);

QRESULT CdbMapNtStatus(UCHAR Detail, NTSTATUS Status);

// What one SRB gave back.
struct CdbSrbReply {
  UCHAR ScsiStatus;
  UCHAR SrbStatus;
  BOOLEAN SenseValid;
  ULONG Transferred;   // bytes that moved
  UCHAR Sense[26];
};

// Executes one CDB (6, 10, 12 or 16 bytes) on the drive. Returns a Q result word.
QRESULT CdbExecuteSrb(CdbPlatformState* State, const UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length,
                      UCHAR Direction, CdbSrbReply* Reply);

// A synchronous device control request to the drive's lower device.
QRESULT CdbDeviceControl(CdbPlatformState* State, ULONG Code, PVOID In, ULONG InLength, PVOID Out,
                         ULONG OutLength);
