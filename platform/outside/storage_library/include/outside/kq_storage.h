// The vendor storage library ("KQ_Storage_w32.dll") as the desktop application links it: devices
// by number, their properties, exclusive access, tray, erase, and volumes mounted to close their
// session. This stand-in works the machine's emulated recorders through their volumes
// ("\\.\E:"), with SCSI commands the drive answers; it needs an administrator, as the real one.
// Every call returns 0 or a negative code; every call is recorded for tests.
#pragma once
#include <windows.h>

#include <cstdint>

#include <shared/layout.h>

#define KQAPI extern "C" __attribute__((visibility("default")))

// Codes.
constexpr int KQ_OK = 0;
constexpr int KQ_ERROR_NOT_FOUND = -97001;      // no such device number, or no medium
constexpr int KQ_ERROR_PARAMETER = -97002;      // a missing or malformed argument
constexpr int KQ_ERROR_DEVICE = -97003;         // the drive refused or failed the command
constexpr int KQ_ERROR_ACCESS = -97004;         // the drive could not be opened for commands
constexpr int KQ_ERROR_NOT_SUPPORTED = -97005;  // a property or mode this library does not have
constexpr int KQ_ERROR_NOT_HELD = -97006;       // exclusive access released that was not held
constexpr int KQ_ERROR_BUSY = -97061;           // the device is busy: try again
constexpr int KQ_ERROR_HELD = -97065;           // another program holds exclusive access

// Device properties.
constexpr uint32_t KQ_DEVICE_MOUNT_POINT = 6;  // UTF-16 "E:\", terminated, 50 bytes
constexpr uint32_t KQ_DEVICE_TRAY_STATE = 12;  // uint32_t: KQ_TRAY_OPEN or KQ_TRAY_CLOSED
constexpr uint32_t KQ_MOUNT_POINT_SIZE = 50;
constexpr uint32_t KQ_TRAY_CLOSED = 1;
constexpr uint32_t KQ_TRAY_OPEN = 2;

// Exclusive access modes.
constexpr uint32_t KQ_EXCLUSIVE_ACQUIRE = 1;
constexpr uint32_t KQ_EXCLUSIVE_PROBE = 2;  // acquire without retrying
constexpr uint32_t KQ_EXCLUSIVE_RELEASE = 3;
constexpr uint32_t KQ_HOLDER_LENGTH = 64;   // the holder's name, terminated

// Tray actions.
constexpr uint32_t KQ_TRAY_LOCK = 0;
constexpr uint32_t KQ_TRAY_UNLOCK = 1;
constexpr uint32_t KQ_TRAY_EJECT = 2;
constexpr uint32_t KQ_TRAY_LOAD = 3;

// Volume mount modes, property ids and close modes.
constexpr uint32_t KQ_MOUNT_READ = 1;
constexpr uint32_t KQ_MOUNT_WRITE = 2;
// Read from the disc of a mounted volume:
constexpr uint32_t KQ_VOLUME_REVISION_STATE = 1;  // uint32_t: the KQ_UDF_* bit of the volume's revision
constexpr uint32_t KQ_VOLUME_STATE = 3;           // uint32_t: KQ_VOLUME_RECOGNISED, KQ_VOLUME_CLOSED
// Set: the KQ_Identity a close records; read: the identifier of the implementation that last
// wrote the volume's integrity, as terminated UTF-8 text (at most KQ_IMPLEMENTATION_TEXT_SIZE).
constexpr uint32_t KQ_VOLUME_IMPLEMENTATION = 10;
constexpr uint32_t KQ_VOLUME_UDF_REVISION = 256;  // set: uint32_t selector, a KQ_UDF_* bit
constexpr uint32_t KQ_IMPLEMENTATION_TEXT_SIZE = 100;
// UDF revisions, as the state word shows them and as the selector asks for them; the revisions
// of a series without a bit of their own share the series' (1.01 that of 1.50, 2.01 that of 2.00).
constexpr uint32_t KQ_UDF_102 = 0x400;
constexpr uint32_t KQ_UDF_150 = 0x800;
constexpr uint32_t KQ_UDF_200 = 0x1000;
constexpr uint32_t KQ_UDF_250 = 0x2000;
constexpr uint32_t KQ_UDF_260 = 0x4000;
// Bits of the volume state word.
constexpr uint32_t KQ_VOLUME_RECOGNISED = 0x1;  // a UDF volume is on the disc
constexpr uint32_t KQ_VOLUME_CLOSED = 0x4;      // its session is closed: the volume takes no more writes
constexpr uint32_t KQ_CLOSE_SESSION = 2;
constexpr uint32_t KQ_CLOSE_AND_FINALISE = 3;

// Who asks for exclusive access, or the implementation identifier to record on a volume.
struct KQ_Identity {
  uint32_t Kind;  // 1 a caller, 2 an implementation identifier
  uint32_t Length;
  const char* Name;  // Length bytes, not necessarily terminated
};
LAYOUT_32(sizeof(KQ_Identity) == 12);

typedef struct KQ_DeviceRecord* KQ_StorageDevice;
typedef struct KQ_VolumeRecord* KQ_StorageVolume;

// (status word, percent, unused, context): the status word is 1 while the operation runs.
typedef void (*KQ_Progress)(uint32_t* Status, uint32_t Percent, uint32_t Unused, void* Context);

// Devices are the machine's CD-ROM class drives in letter order, numbered from 1. Reserved
// (12 bytes) is not read.
KQAPI int KQ_OpenStorageDevice(uint32_t Number, KQ_StorageDevice* Device, void* Reserved);
KQAPI void KQ_StorageDevice_Close(KQ_StorageDevice Device);
KQAPI int KQ_StorageDevice_GetDeviceProperty(KQ_StorageDevice Device, uint32_t Property, uint32_t Size, void* Buffer,
                                       uint32_t* Returned, void*, void*, void*, void*);
// Holder (KQ_HOLDER_LENGTH bytes, may be null) names who holds the device when it is refused.
KQAPI int KQ_StorageDevice_ExclusiveAccess(KQ_StorageDevice Device, uint32_t Mode, const KQ_Identity* Caller,
                                     char* Holder);
// A lock holds after the device record that took it is closed, until a record of the same drive
// unlocks it.
KQAPI int KQ_StorageDevice_TrayControl(KQ_StorageDevice Device, uint32_t Action);
// Blanks the disc (the whole disc when Full, else its table of contents) and waits for the drive.
KQAPI int KQ_StorageDevice_EraseMedia(KQ_StorageDevice Device, uint32_t Full, void*, void*);
// The volume of the disc in the device; Name is not read. KQ_ERROR_BUSY while the drive is
// becoming ready.
KQAPI int KQ_StorageDevice_OpenVolume(KQ_StorageDevice Device, void* Name, void*, void*, KQ_StorageVolume* Volume);
KQAPI int KQ_Volume_Mount(KQ_StorageVolume Volume, const uint32_t* Mode, KQ_Progress Progress, void* Context);
// The volume must be mounted; KQ_ERROR_NOT_FOUND when its disc holds no UDF volume.
KQAPI int KQ_Volume_GetProperty(KQ_StorageVolume Volume, const uint32_t* Property, uint32_t Size, void* Buffer,
                          uint32_t* Returned, void*, void*, void*, void*);
KQAPI int KQ_Volume_SetProperty(KQ_StorageVolume Volume, const uint32_t* Property, uint32_t Size, const void* Value, void*,
                          void*, void*);
// The export programs reach by ordinal 3001: closes the session of a volume mounted for writing
// (KQ_CLOSE_SESSION leaves the disc open for another, KQ_CLOSE_AND_FINALISE closes it for good).
// 0, or a positive error: the drive's sense key, ASC and ASCQ as 0xKKAAQQ.
KQAPI int KQ_Volume_CloseSession(KQ_StorageVolume Volume, KQ_Progress Progress, void* Context, uint32_t Mode);
KQAPI void KQ_Volume_Close(KQ_StorageVolume Volume);

// The calls made so far, one line each ("KQ_OpenStorageDevice 1 -> 0"), into Buffer (terminated,
// cut to Size); the length of the whole text.
KQAPI uint32_t KQ_StandIn_Calls(char* Buffer, uint32_t Size);
KQAPI void KQ_StandIn_ClearCalls();
