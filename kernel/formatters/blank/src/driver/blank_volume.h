// The blank-media formatter's record of one drive whose blank disc it shows as an empty volume:
// what it replaced on the drive and its optical interface, the image, and the state of the
// image's write. Every record is also on one driver-wide list, where the optical hooks find
// theirs by the optical context (the optical interface does not pass the drive).
#pragma once
#include <boiom/block_io.h>
#include <fscore/core.h>
#include <fscore/drive_table.h>
#include <opiom/optical_io.h>

#include "image/blank_image.h"

namespace bmfs {

constexpr ULONG kMaxVolumeNameCharacters = 50;

struct BlankVolume {
  // The optical interface's entries it replaced.
  VOID (*SavedGetMetrics)(DRIVE, ULONG*, ULONG*, ULONG*, ULONG*);
  BOOLEAN (*SavedGetAppendAddress)(OpioDrive*, ULONG*, ULONG*);
  BOOLEAN (*SavedGetLastSessionAddresses)(OpioDrive*, ULONG*, ULONG*, ULONG*);
  OPTICAL_TRANSFER SavedRead;
  volatile UCHAR Presented;  // reads are served from the image
  BlockIoTable* BlockIo;     // taken on the second pass of the mount walk
  OpticalIoTable* OpticalIo;
  OpioDrive* OpticalContext;
  BlankImage* Image;
  DRIVE Drive;
  ULONG BlockSize, Capacity;
  ULONG ImageCapacity;  // what the medium holds once formatted: the image is built for it
  USHORT Revision;  // the image's UDF revision
  ULONGLONG Status1;  // at the first pass
  UCHAR WriteBegun;   // the image's write has started: the drive reports it formatting
  // The drive's slots it replaced.
  ULONGLONG (*SavedGetDriveStatus)(DRIVE, ULONG*);
  ULONG (*SavedUnmount)(DRIVE, ULONG);
  BOOLEAN (*SavedCreateDir)(DRIVE, PathRecord*, LONG);
  DRIVE_FILE (*SavedCreate)(DRIVE, PathRecord*, LONG);
  decltype(DriveOperationTable::GetMediaInfo) SavedGetMediaInfo;
  decltype(DriveOperationTable::GetFileSystemInformation) SavedGetFileSystemInformation;
  BlankVolume* Next;
  WCHAR Name[kMaxVolumeNameCharacters + 1];
  ULONG NameBytes;
};

// The driver's slot with the core, for the formatter slot of each drive.
extern ULONG g_BmfsSlot;

BlankVolume* BlankVolumeOf(DRIVE Drive);
// Links a new record for Drive on the list and in the drive's formatter slot; null without
// memory.
BlankVolume* CreateBlankVolume(DRIVE Drive);
// The record presenting the optical context, or null; the list is walked under its lock.
BlankVolume* FindBlankVolume(OpioDrive* Context);
// Puts back every replaced entry that still holds this driver's hook, then frees the image,
// clears the formatter slot, unlinks the record and frees it. Nothing can reach the image by
// the time it goes.
VOID UnhookBlankVolume(DRIVE Drive);

// Replaces the optical interface's entries with the hooks that serve the image.
VOID HookOptical(BlankVolume* Volume);

}  // namespace bmfs
