// The control requests a program sends on a drive's volume ("\\.\E:"), the same in kernel and
// user mode: the volume's lock and dismount, media removal, eject and load, a CD-ROM drive's
// exclusive access, the SCSI address and the SCSI pass-through with its header. The pass-through header keeps the i386 layout of 44 bytes;
// on 64-bit its data offset and data address are pointer-sized, as the system's own 64-bit
// headers have them.
#pragma once
#include <shared/ioctl.h>
#include <shared/layout.h>

#define IOCTL_SCSI_BASE FILE_DEVICE_CONTROLLER
#define IOCTL_SCSI_PASS_THROUGH \
  CTL_CODE(IOCTL_SCSI_BASE, 0x0401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_SCSI_PASS_THROUGH_DIRECT \
  CTL_CODE(IOCTL_SCSI_BASE, 0x0405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)
#define IOCTL_SCSI_GET_ADDRESS CTL_CODE(IOCTL_SCSI_BASE, 0x0406, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Served by the file system that has the volume mounted.
#define FSCTL_LOCK_VOLUME CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 6, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define FSCTL_UNLOCK_VOLUME CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 7, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define FSCTL_DISMOUNT_VOLUME CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 8, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define FSCTL_IS_VOLUME_MOUNTED CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 10, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define FSCTL_INVALIDATE_VOLUMES CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 21, METHOD_BUFFERED, FILE_ANY_ACCESS)
static_assert(FSCTL_LOCK_VOLUME == 0x90018 && FSCTL_DISMOUNT_VOLUME == 0x90020);
static_assert(FSCTL_INVALIDATE_VOLUMES == 0x90054);

#define IOCTL_STORAGE_BASE FILE_DEVICE_MASS_STORAGE
#define IOCTL_STORAGE_MEDIA_REMOVAL CTL_CODE(IOCTL_STORAGE_BASE, 0x0201, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_STORAGE_EJECT_MEDIA CTL_CODE(IOCTL_STORAGE_BASE, 0x0202, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_STORAGE_LOAD_MEDIA CTL_CODE(IOCTL_STORAGE_BASE, 0x0203, METHOD_BUFFERED, FILE_READ_ACCESS)

#define IOCTL_CDROM_BASE FILE_DEVICE_CD_ROM
#define IOCTL_CDROM_EXCLUSIVE_ACCESS \
  CTL_CODE(IOCTL_CDROM_BASE, 0x0017, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

struct SCSI_ADDRESS {
  ULONG Length;  // sizeof(SCSI_ADDRESS)
  UCHAR PortNumber;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
};
static_assert(sizeof(SCSI_ADDRESS) == 8);

struct PREVENT_MEDIA_REMOVAL {
  BOOLEAN PreventMediaRemoval;
};
static_assert(sizeof(PREVENT_MEDIA_REMOVAL) == 1);

// Exclusive access of a CD-ROM device: one file object holds the lock under a caller name.
enum EXCLUSIVE_ACCESS_REQUEST_TYPE : ULONG {
  ExclusiveAccessQueryState = 0,
  ExclusiveAccessLockDevice = 1,
  ExclusiveAccessUnlockDevice = 2,
};
#define CDROM_EXCLUSIVE_CALLER_LENGTH 64
#define CDROM_LOCK_IGNORE_VOLUME 0x00000001
#define CDROM_NO_MEDIA_NOTIFICATIONS 0x00000002

struct CDROM_EXCLUSIVE_ACCESS {
  EXCLUSIVE_ACCESS_REQUEST_TYPE RequestType;
  ULONG Flags;
};
static_assert(sizeof(CDROM_EXCLUSIVE_ACCESS) == 8);

struct CDROM_EXCLUSIVE_LOCK {
  CDROM_EXCLUSIVE_ACCESS Access;
  UCHAR CallerName[CDROM_EXCLUSIVE_CALLER_LENGTH];
};
static_assert(sizeof(CDROM_EXCLUSIVE_LOCK) == 72);

struct CDROM_EXCLUSIVE_LOCK_STATE {
  BOOLEAN LockState;
  UCHAR CallerName[CDROM_EXCLUSIVE_CALLER_LENGTH];
};
static_assert(sizeof(CDROM_EXCLUSIVE_LOCK_STATE) == 65);

// Pass-through: the header, then (at the offsets it names) sense and data in the same buffer;
// the direct form points at the data instead.
#define SCSI_IOCTL_DATA_OUT 0
#define SCSI_IOCTL_DATA_IN 1
#define SCSI_IOCTL_DATA_UNSPECIFIED 2

// SCSI status bytes as the request block and the pass-through header carry them.
#define SCSISTAT_GOOD 0x00
#define SCSISTAT_CHECK_CONDITION 0x02
#define SCSISTAT_BUSY 0x08
#define SCSISTAT_RESERVATION_CONFLICT 0x18

struct SCSI_PASS_THROUGH {
  USHORT Length;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  ULONG_PTR DataBufferOffset;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};
LAYOUT_32(sizeof(SCSI_PASS_THROUGH) == 44);
LAYOUT_32(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);

struct SCSI_PASS_THROUGH_DIRECT {
  USHORT Length;
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  PVOID DataBuffer;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};
LAYOUT_32(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb));
