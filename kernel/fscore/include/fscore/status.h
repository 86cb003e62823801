// The status words of a drive, its capabilities, the user-notification codes, and the core's
// exports that report status changes and queue user notifications.
#pragma once
#include <fscore/drive_table.h>

#ifndef FSCORE_API
#define FSCORE_API extern "C" __attribute__((visibility("default")))
#endif

// Status1 (64-bit): the drive and its medium.
enum : ULONGLONG {
  S1_ENABLED = 1ULL << 0,
  S1_MEDIAPRESENT = 1ULL << 1,
  S1_PHYSMOUNTED = 1ULL << 2,
  S1_PHYSFORMATTED = 1ULL << 3,
  S1_PHYSWRITABLE = 1ULL << 4,
  S1_PHYSFORMATTABLE = 1ULL << 5,
  S1_WRITEPROTECTED = 1ULL << 6,
  S1_HARDCOMP = 1ULL << 7,
  S1_WRITEONCE = 1ULL << 8,
  S1_FIXEDCAPACITY = 1ULL << 9,
  S1_FLUSHWITHREWIND = 1ULL << 10,
  S1_CHECKQFAFIRSTADDRESS = 1ULL << 11,
  S1_DUALPARTITIONABLE = 1ULL << 12,
  S1_ONESHOTQFA = 1ULL << 13,
  S1_APPENDONLY = 1ULL << 14,
  S1_SEEKEOD = 1ULL << 14,
  S1_DUALPARTITION = 1ULL << 15,
  S1_VOLATILEEOD = 1ULL << 16,
  S1_VARIABLEFRAMESIZE = 1ULL << 17,
  S1_REWRITABLEQFA = 1ULL << 18,
  S1_CAPACITYESTIMATES = 1ULL << 19,
  S1_REWOUND = 1ULL << 20,
  S1_IMPLIEDSEEKS = 1ULL << 21,
  S1_HARDCOMPAVAILABLE = 1ULL << 22,
  S1_DUALDENSITY = 1ULL << 24,
  S1_BLANK = 1ULL << 25,
  S1_LIMITEDWRITEPASSES = 1ULL << 26,
  S1_SESSIONS = 1ULL << 27,
  S1_SESSIONOPEN = 1ULL << 28,
  S1_LOWDENSITY = 1ULL << 29,
  S1_HIGHDENSITY = 1ULL << 30,
  S1_BACKGROUNDFORMATTABLE = 1ULL << 31,
  S1_FORMATINITIALIZING = 1ULL << 32,
  S1_FINALIZABLE = 1ULL << 33,
  S1_EJECTNEEDED = 1ULL << 34,
  S1_AUTOINSERTDISABLED = 1ULL << 35,
  S1_BG_FORMAT_OPEN = 1ULL << 36,
  S1_WRITABLE_DRIVE = 1ULL << 37,
  S1_MOUNT_RAINER_DEVICE = 1ULL << 38,
  S1_HARDWARE_DEFECT_MAPPING = 1ULL << 39,
  S1_NEEDS_LEADOUT = 1ULL << 40,
  S1_OPTICAL_CD = 1ULL << 41,
  S1_OPTICAL_DVD = 1ULL << 42,
  S1_OPTICAL_DOUBLE_DENSITY = 1ULL << 43,
  S1_OPTICAL_WRITEONCE = 1ULL << 44,
  S1_OPTICAL_REWRITABLE = 1ULL << 45,
  S1_OPTICAL_PLUSR = 1ULL << 46,
  S1_OPTICAL_RAM = 1ULL << 47,
  S1_MEDIA_AT_BOOTUP = 1ULL << 48,
  S1_REWRITES = 1ULL << 49,
  S1_PHYSREADABLE = 1ULL << 50,
  S1_DRTDM = 1ULL << 51,
  S1_DUALLAYER = 1ULL << 52,
  S1_OPTICAL_BD = 1ULL << 53,
  S1_OPTICAL_HD_DVD = 1ULL << 54,
};

// Status2: recognition and the volume.
enum : ULONG {
  S2_RECOGNIZED = 0x1,
  S2_SOFTCOMP = 0x2,
  S2_READONLY = 0x4,
  S2_MEDIAFULL = 0x8,
  S2_FLUSHNEEDED = 0x10,
  S2_LABELVALID = 0x20,
  S2_MEDIADAMAGED = 0x40,
  S2_REWINDNEEDED = 0x80,
  S2_CHECKSUMS = 0x100,
  S2_KNOWNCAPACITY = 0x200,
  S2_NOEOMHANDLING = 0x400,
  S2_SESSIONCLOSABLE = 0x800,
  S2_DIRECTIO = 0x2000,
  S2_DISKCACHING = 0x4000,
  S2_ATTACHED = 0x8000,
  S2_DUALPARTITIONOFF = 0x10000,
  S2_FILLINGCACHE = 0x20000,
  S2_FILTERCOMP = 0x40000,
  S2_BACKGROUNDFORMATTING = 0x80000,
  S2_READWRITEACTIVE = 0x300000,  // two-bit field
  S2_CACHE_BUSY = 0x200000,       // the bit of READWRITEACTIVE a flush waits on
  S2_FORMATTING = 0x400000,       // reported by a layer; shown as Status3 FORMATTING
  // The two bits a purge of the drive reads as a transfer under way.
  S2_READ_IN_PROGRESS = S2_CACHE_BUSY,
  S2_WRITE_IN_PROGRESS = S2_FORMATTING,
};

// Status3: the core's activity and settings.
enum : ULONG {
  S3_BUSY = 0x1,
  S3_ENABLING = 0x2,
  S3_DISABLING = 0x4,
  S3_MOUNTING = 0x8,
  S3_FORMATTING = 0x10,
  S3_UNMOUNTING = 0x20,
  S3_EJECTING = 0x40,
  S3_REWINDING = 0x80,
  S3_RETENSIONING = 0x100,
  S3_PREPARINGFORWRITES = 0x200,
  S3_FLUSHING = 0x400,
  S3_WRITABLE = 0x800,
  S3_FILESOPEN = 0x1000,
  S3_AUTOMOUNTING = 0x2000,
  S3_USERDISABLED = 0x4000,
  S3_CLOSINGSESSION = 0x8000,
  S3_AUTOMOUNTDISABLED = 0x10000,
  S3_AUTOFLUSHDISABLED = 0x20000,
  S3_AUTOREWINDDISABLED = 0x40000,
};

// Capabilities: the answer of the GetDriveCaps slot.
enum : ULONG {
  CAPS_TAPE = 0x1,
  CAPS_SLOWSEEKS = 0x1,
  CAPS_REMOVEABLEMEDIA = 0x2,
  CAPS_SOFTEJECT = 0x4,
  CAPS_RETENSION = 0x8,
  CAPS_REWIND = 0x10,
  CAPS_DISABLE = 0x20,
  CAPS_CDVARIANT = 0x40,
  CAPS_DISKCACHING = 0x80,
  CAPS_READONLY = 0x100,
  CAPS_CDR = 0x200,
  CAPS_CDRW = 0x400,
  CAPS_DDCDR = 0x800,
  CAPS_DDCDRW = 0x1000,
  CAPS_DVD_D_R = 0x2000,
  CAPS_DVD_D_R9 = 0x4000,
  CAPS_DVD_D_RW = 0x8000,
  CAPS_DVD_D_RW9 = 0x10000,
  CAPS_DVD_P_R = 0x20000,
  CAPS_DVD_P_RDL = 0x40000,
  CAPS_DVD_P_RW = 0x80000,
  CAPS_DVD_P_RWDL = 0x100000,
  CAPS_DVD_RAM = 0x200000,
  CAPS_EASYWRITE = 0x400000,
  CAPS_BD_R = 0x800000,
  CAPS_BD_RE = 0x1000000,
  CAPS_BD_POW = 0x2000000,
  CAPS_HD_DVD_R = 0x4000000,
  CAPS_HD_DVD_RAM = 0x8000000,
};

// User-notification codes; the core carries codes of other senders unchanged.
enum : ULONG {
  NOTIFY_WRITEFAILED = 3,
  NOTIFY_ENABLECHANGE = 6,
  NOTIFY_NOTMOUNTED = 7,
  NOTIFY_MEDIADAMAGED = 10,
  NOTIFY_VOLUMERECOVERY = 18,
  NOTIFY_BACKGROUNDFORMAT = 22,
  NOTIFY_MEDIACHANGED = 23,
  NOTIFY_READFAILED = 24,
  NOTIFY_UNRECOGNIZEDMEDIA = 26,
  NOTIFY_CONFIGCHANGED = 27,
  NOTIFY_UNMOUNTED = 28,
  NOTIFY_MOUNTFAILED = 29,
  NOTIFY_DISMOUNTFAILED = 30,
  NOTIFY_MOUNTEDREADONLY = 31,
  NOTIFY_WRITABLEVOLUME = 32,
  NOTIFY_DUALLAYER = 34,
  NOTIFY_EJECTREQUEST = 35,
  NOTIFY_EJECTBLOCKED = 36,
  NOTIFY_BLANKFORMATDONE = 37,
};

// The status of a drive as command 39 answers it; 4-byte packing keeps its 20 bytes on both
// widths.
#pragma pack(push, 4)
struct DriveStatus {
  ULONGLONG Status1;
  ULONG Status2;
  ULONG Status3;
  ULONG MediaInstance;
};
#pragma pack(pop)
static_assert(sizeof(DriveStatus) == 20);

// A layer changed something: compare with the last words and act on the edges.
FSCORE_API VOID StatusChange(DRIVE Drive);
// The medium went (or came and is readable); the core's own media state wins over the slot's.
FSCORE_API VOID MediaRemoved(DRIVE Drive);
FSCORE_API VOID MediaPhysMounted(DRIVE Drive);
// The media monitor saw the eject button.
FSCORE_API VOID EjectNeeded(DRIVE Drive);
// Wakes the operation-status clients of the drive's operations.
FSCORE_API VOID ProgressChange(DRIVE Drive);
// Queues a notification for the drive's letter, or for no drive.
FSCORE_API VOID NotifyUser(DRIVE Drive, ULONG Code);
FSCORE_API VOID NotifyUser2(ULONG Code);
// Takes the oldest user notification without waiting: its code (0 when none) and its letter.
FSCORE_API ULONG GetNotification(ULONG* Letter);
// The drive's current status words, as command 39 answers them.
FSCORE_API BOOLEAN GetDriveStatusWords(DRIVE Drive, DriveStatus* Out);
