// The drive's slots while the blank-media formatter holds it.
#include "driver/drive_hooks.h"

#include <fscore/config_values.h>
#include <fscore/status.h>

#include <cstring>

#include "driver/blank_volume.h"
#include "driver/image_write.h"
#include "image/first_track.h"

namespace bmfs {

namespace {
constexpr ULONG kImageWriting = 0x400000;  // Status2: the layer formats the medium
constexpr ULONGLONG kPresentedLow = S1_PHYSFORMATTED | S1_PHYSWRITABLE | S1_FIXEDCAPACITY | S1_BLANK;
constexpr ULONG kInitWriteOnce = 0x8001;
constexpr ULONG kInitRewritable = 7;
constexpr ULONG kInitEasyWrite = 0x4007;
constexpr char kBlankTypeName[] = "BLANK";

bool Rewritable(const BlankVolume* V) { return (V->Status1 & S1_OPTICAL_REWRITABLE) != 0; }

ULONG ConfigItem(ULONG Item) {
  ULONG value = 0;
  return GetPCLongValue(Item, &value) ? value : 0;
}

// DVD-RAM and rewritable HD DVD: the drive keeps the spares and writes any block in place.
bool ManagesDefects(const BlankVolume* V) {
  return (V->Status1 & S1_OPTICAL_RAM) || ((V->Status1 & S1_OPTICAL_HD_DVD) && Rewritable(V));
}

bool FitsFormattedDisc(const BlankVolume* V) {
  if (!V->SavedGetMetrics) return false;
  ULONG blockSize = 0, frameBlocks = 0, zero = 0, capacity = 0;
  V->SavedGetMetrics(V->Drive, &blockSize, &frameBlocks, &zero, &capacity);
  return blockSize == kImageBlockBytes && capacity >= V->ImageCapacity;
}

// Writes the image first when the create would make a new name on a volume still presented.
bool ReadyForCreate(DRIVE Drive, PathRecord* Path) {
  BlankVolume* v = BlankVolumeOf(Drive);
  if (!v || !v->Presented) return true;
  if (Drive->Exists && Drive->Exists(Drive, Path)) return true;
  return FormatBlankDisc(Drive);
}
}  // namespace

ULONGLONG BmfsGetDriveStatus(DRIVE Drive, ULONG* Status2) {
  BlankVolume* v = BlankVolumeOf(Drive);
  if (!v || !v->SavedGetDriveStatus) return 0;
  ULONG status2 = 0;
  ULONGLONG s1 = v->SavedGetDriveStatus(Drive, &status2);
  if (v->Presented) {
    if (v->WriteBegun) status2 |= kImageWriting;
    s1 |= kPresentedLow | S1_PHYSREADABLE;
    if (Rewritable(v)) {
      s1 = (s1 & ~S1_APPENDONLY) | S1_REWRITES;
    } else {
      s1 = (s1 | S1_APPENDONLY | S1_SESSIONOPEN) & ~S1_REWRITES;
    }
  }
  if (Status2) *Status2 = status2;
  return s1;
}

ULONG BmfsUnmount(DRIVE Drive, ULONG Flags) {
  UnhookBlankVolume(Drive);
  if (Drive->Unmount && Drive->Unmount != BmfsUnmount) return Drive->Unmount(Drive, Flags);
  return 0;
}

DRIVE_FILE BmfsCreate(DRIVE Drive, PathRecord* Path, LONG Time) {
  BlankVolume* v = BlankVolumeOf(Drive);
  if (!v || !v->SavedCreate || !ReadyForCreate(Drive, Path)) return 0;
  return v->SavedCreate(Drive, Path, Time);
}

BOOLEAN BmfsCreateDir(DRIVE Drive, PathRecord* Path, LONG Time) {
  BlankVolume* v = BlankVolumeOf(Drive);
  if (!v || !v->SavedCreateDir || !ReadyForCreate(Drive, Path)) return FALSE;
  return v->SavedCreateDir(Drive, Path, Time);
}

VOID BmfsGetMediaInfo(DRIVE Drive, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName,
                      ULONG FormatNameSize) {
  BlankVolume* v = BlankVolumeOf(Drive);
  if (!v) return;
  if (v->SavedGetMediaInfo) v->SavedGetMediaInfo(Drive, Value, Label, LabelSize, FormatName, FormatNameSize);
  if (!v->Presented || !Label || !LabelSize) return;
  std::memset(Label, 0, LabelSize * sizeof(WCHAR));
  const ULONG characters = v->NameBytes / sizeof(WCHAR);
  std::memcpy(Label, v->Name, (characters < LabelSize - 1 ? characters : LabelSize - 1) * sizeof(WCHAR));
}

BOOLEAN BmfsGetFileSystemInformation(DRIVE Drive, FileSystemInformation* Out) {
  BlankVolume* v = BlankVolumeOf(Drive);
  if (!v || !v->SavedGetFileSystemInformation) return FALSE;
  const BOOLEAN ok = v->SavedGetFileSystemInformation(Drive, Out);
  if (ok && v->Presented && Out) std::memcpy(Out->TypeName, kBlankTypeName, sizeof(kBlankTypeName));
  return ok;
}

bool FormatBlankDisc(DRIVE Drive) {
  BlankVolume* v = BlankVolumeOf(Drive);
  if (!v || !v->BlockIo || !v->Image || !v->BlockIo->Open) return false;
  BoioCache* handle = v->BlockIo->Open(Drive);
  if (!handle) return false;
  v->WriteBegun = 1;
  bool ready = true;
  if (v->Status1 & S1_OPTICAL_WRITEONCE) {
    // The first track is recorded in order from block 0: what readers look for before the
    // anchor at 512 goes with the image, as nothing can be put there afterwards.
    ready = AddFirstTrackStructures(v->Image, v->Revision) && v->BlockIo->InitMedia(handle, kInitWriteOnce);
  } else if (!ManagesDefects(v) || !(v->Status1 & S1_PHYSWRITABLE)) {
    // A random-access disc comes formatted and is written as it is; one that does not take
    // writes yet is formatted first.
    const bool easyWrite = (v->Status1 & S1_MOUNT_RAINER_DEVICE) && ConfigItem(PC_ALLOWEASYWRITE);
    ready = v->BlockIo->InitMedia(handle, easyWrite ? kInitEasyWrite : kInitRewritable);
  }
  // The format may leave less than the image was built for: then nothing is written, and the
  // disc holds no volume rather than one that reaches past its end.
  const bool fits = ready && FitsFormattedDisc(v);
  bool ok = false;
  if (fits) {
    // Reads go to the disc from now on.
    v->Presented = 0;
    // A write-once disc is recorded in order; a rewritable one gets its anchor last.
    const bool writeOnce = v->Status1 & S1_OPTICAL_WRITEONCE;
    ok = WriteBlankImage(v->BlockIo, handle, v->Image, 0, writeOnce ? kNoBlockLast : kFirstAnchorBlock);
  }
  // Every write has come back: the handle can go.
  v->BlockIo->Close(handle);
  v->WriteBegun = 0;
  if (ready) NotifyUser(Drive, ok ? NOTIFY_BLANKFORMATDONE : NOTIFY_WRITEFAILED);
  return ok;
}

}  // namespace bmfs
