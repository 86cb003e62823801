// The mount entry: decides between declining, mounting the volume on the medium and formatting
// a new one, and leaves a claimed drive with the formatter's slots installed.
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <fscore/status.h>

#include "driver/drive_slots.h"
#include "driver/formatter.h"
#include "volume/block_interface.h"

namespace udfm {

namespace {

constexpr ULONG kMountFailed = 3;
// Operation flags of a mount request.
enum : ULONG {
  FLAG_FORMAT = OPFLAG_MOUNT_FORMAT,
  FLAG_PHYSICAL_FORMAT = 0x2,
  FLAG_OLD_REVISION_AND_IMAGE = 0x4000,
};
// A CD this large is not a CD this formatter can hold.
constexpr ULONGLONG kCdSizeLimit = 0x780000000ULL;
// Where background formatting resumes after a physical format that leaves it to the drive.
constexpr ULONG kBackgroundFormatStart = 25600;
constexpr ULONG kAppendAlignment = 16;
constexpr USHORT kRevision102 = 0x102, kRevision150 = 0x150, kRevision200 = 0x200;

constexpr ULONGLONG kDvdRw = S1_OPTICAL_DVD | S1_OPTICAL_REWRITABLE;

bool IsOpenDvdRw(ULONGLONG Status1) {
  return (Status1 & S1_BG_FORMAT_OPEN) && (Status1 & kDvdRw) == kDvdRw && !(Status1 & S1_OPTICAL_PLUSR);
}

ULONG ConfigItem(ULONG Item) {
  ULONG value = 0;
  return GetPCLongValue(Item, &value) ? value : 0;
}

// The next multiple of Unit strictly above Address, kept within 32 bits.
ULONG NextBoundary(ULONGLONG Address, ULONG Unit) {
  if (!Unit) Unit = 1;
  ULONGLONG next = (Address / Unit + 1) * Unit;
  return next > 0xFFFFFFFFULL ? 0xFFFFFFFF : ULONG(next);
}

}  // namespace

// Past the highest block the bitmap showed used, or, when nothing is known to be used or the
// bitmap was never read, past the end of the partition.
ULONG DvdAppendAddress(UdfVolume* Volume) {
  PartitionSpace* partition = Volume->Partition0();
  ULONG start = partition ? partition->Start : 0;
  ULONG length = partition ? partition->Length : 0;
  ULONG highest = Volume->HighestUsed;
  bool useHighest = highest != udf::kUnknownBlock &&
                    (highest != 0 || (Volume->Writer && Volume->WritableQuietly(0)));
  if (useHighest) return NextBoundary(ULONGLONG(start) + highest, Volume->PacketSize);
  ULONGLONG last = ULONGLONG(start) + length;
  return NextBoundary(last ? last - 1 : 0, kAppendAlignment);
}

USHORT RevisionToFormat(ULONG OperationFlags) {
  if (!ConfigItem(PC_USEUDF15)) return kRevision200;
  return (OperationFlags & FLAG_OLD_REVISION_AND_IMAGE) ? kRevision102 : kRevision150;
}

namespace {

// A claimed drive: the part of the medium not formatted yet and the DVD-RW append point go to
// the block layer, then the formatter's slots are installed.
void SettleClaimedDrive(UdfVolume* Volume, ULONGLONG Status1) {
  MediaAccess access;
  QueryMediaAccess(Volume->Drive, &access);
  ULONG end = Volume->CapacityBlocks >= kFormatTail ? Volume->CapacityBlocks - kFormatTail : 0;
  bool unformatted = Volume->FormattedUpToAddress < end && access.Writable;
  bool append = IsOpenDvdRw(Status1) && access.Writable;
  if (unformatted || append) {
    WithBlockInterface(Volume->Drive, [&](BlockIoTable* Table, BoioCache* Handle) {
      if (unformatted) Table->SetUnformattedRegion(Handle, 0, Volume->FormattedUpToAddress, end);
      if (append) Table->SetAppendAddress(Handle, 0, DvdAppendAddress(Volume));
      return true;
    });
  }
  SaveAndInstallMountedSlots(Volume);
}

// Makes the volume object of a drive with its writer and geometry; null when any is missing.
UdfVolume* CreateVolume(DRIVE Drive) {
  auto* volume = new UdfVolume(Drive);
  if (!volume) return nullptr;
  if (!volume->Valid() || !volume->ReadGeometry()) {
    delete volume;
    return nullptr;
  }
  return volume;
}

// A blank disc, or one the drive takes no writes on until it is formatted, has no packets to
// write a volume into until it is formatted physically: a quick format of one would only fail.
bool NeedsPhysicalFormat(ULONGLONG Status1, const MediaAccess& Access) {
  return Access.PhysicallyFormattable && (((Status1 & S1_BLANK) && !Access.Readable) || !Access.Writable);
}

ULONG FormatVolume(UdfVolume* Volume, ULONG* Flags, const WCHAR* Label, ULONG DataLength, const VOID* Data,
                   ULONGLONG Status1) {
  DRIVE drive = Volume->Drive;
  ULONG flags = *Flags;
  ULONG answer = FORMATTER_DECLINED;
  if (!drive->ReserveDevice || !drive->ReserveDevice(drive, 1, 0)) return answer;
  Volume->ProgressMode = PROGRESS_FORMAT;
  bool fresh = false;
  MediaAccess access;
  QueryMediaAccess(drive, &access);
  bool physical = (flags & FLAG_PHYSICAL_FORMAT) || NeedsPhysicalFormat(Status1, access);
  if (physical) {
    if (!PhysicalFormat(drive, flags) || Volume->AbortFlag) {
      answer = kMountFailed;
    } else {
      *Flags &= ~ULONG(FLAG_PHYSICAL_FORMAT);
      Status1 = Volume->Status1(nullptr);
      if (Volume->CreateWriter()) {
        Volume->Writer->Reattach(drive);
        Volume->TakeWriterGeometry();
      }
      Volume->FormattedUpToAddress =
          (Status1 & S1_BACKGROUNDFORMATTABLE)
              ? kBackgroundFormatStart
              : (Volume->CapacityBlocks >= kFormatTail ? Volume->CapacityBlocks - kFormatTail : 0);
      fresh = true;
    }
  } else {
    WithBlockInterface(drive, [](BlockIoTable* Table, BoioCache* Handle) { return Table->InitMedia(Handle, 1) != 0; });
    // What the old volume knew of bad blocks carries over into the new one.
    if (!Volume->HarvestDefects()) fresh = true;
  }
  Volume->TagSerial = fresh ? 1 : USHORT(Volume->TagSerial + 1);

  if (answer == FORMATTER_DECLINED) {
    if ((flags & FLAG_OLD_REVISION_AND_IMAGE) && DataLength && Data)
      WithBlockInterface(drive, [&](BlockIoTable* Table, BoioCache* Handle) {
        return Table->WriteIsoImage(Handle, DataLength, Data) != 0;
      });
    // The format sequence writes the revision the volume holds.
    Volume->Revision = RevisionToFormat(flags);
    if (IsOpenDvdRw(Status1))
      WithBlockInterface(drive, [](BlockIoTable* Table, BoioCache* Handle) {
        Table->SetAppendAddress(Handle, 0, 0xFFFFFFFF);
        return true;
      });
    if (Volume->Format(Label) && !Volume->AbortFlag) {
      *Flags &= ~ULONG(FLAG_FORMAT);
      answer = FORMATTER_ATTACHED;
    } else {
      answer = kMountFailed;
    }
  }
  if (drive->ReleaseDevice) drive->ReleaseDevice(drive);
  return answer;
}

ULONG MountVolume(UdfVolume* Volume) {
  DRIVE drive = Volume->Drive;
  if (!drive->ReserveDevice || !drive->ReserveDevice(drive, 0, 1)) return kMountFailed;
  bool claimed = false;
  ULONG answer = FORMATTER_DECLINED;
  if (!Volume->Mount(&claimed) || Volume->AbortFlag)
    answer = kMountFailed;
  else if (claimed)
    answer = FORMATTER_ATTACHED;
  if (drive->ReleaseDevice) drive->ReleaseDevice(drive);
  return answer;
}

void ReportPending(ULONG Code) {
  if (Code) fscore::ReportException(Code);
}

}  // namespace

ULONG UdfMount(DRIVE Drive, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags, ULONG DataLength,
               const VOID* Data) {
  if (!Drive || !Drive->GetDriveStatus) return FORMATTER_DECLINED;
  UdfVolume* existing = VolumeOf(Drive);
  ULONG status2 = 0;
  ULONGLONG status1 = Drive->GetDriveStatus(Drive, &status2);
  ULONG caps = Drive->GetDriveCaps ? Drive->GetDriveCaps(Drive) : 0;
  bool foreignDvdRam = false;
  if ((status1 & S1_OPTICAL_RAM) || ((status1 & S1_OPTICAL_BD) && (caps & CAPS_DVD_RAM)))
    foreignDvdRam = ConfigItem(PC_MEI_DVDRAM) == 0 && ConfigItem(PC_MEIINSTALLED) != 0;
  if (existing) {
    if (foreignDvdRam) existing->ForeignDvdRamDriver = 1;
    ReportPending(existing->PendingError);
    return FORMATTER_DECLINED;
  }
  if (FormatName && !IsAcceptedFormatName(FormatName)) return FORMATTER_DECLINED;
  if (status2 & (S2_RECOGNIZED | S2_ATTACHED)) return FORMATTER_DECLINED;

  ULONG noFlags = 0;
  if (!Flags) Flags = &noFlags;
  bool format = (*Flags & (FLAG_FORMAT | FLAG_PHYSICAL_FORMAT)) != 0;
  MediaAccess access;
  if (!QueryMediaAccess(Drive, &access)) return FORMATTER_DECLINED;
  bool usable = format ? access.Writable : access.Readable;
  if (!usable && !(format && access.PhysicallyFormattable &&
                   ((*Flags & FLAG_PHYSICAL_FORMAT) || NeedsPhysicalFormat(status1, access))))
    return FORMATTER_DECLINED;

  UdfVolume* volume = CreateVolume(Drive);
  if (!volume) return FORMATTER_DECLINED;
  volume->ForeignDvdRamDriver = foreignDvdRam;
  if ((status1 & S1_OPTICAL_CD) && ULONGLONG(volume->BlockBytes) * volume->CapacityBlocks >= kCdSizeLimit) {
    delete volume;
    return FORMATTER_DECLINED;
  }

  SetFormatterSlotData(Drive, g_UdfSlot, reinterpret_cast<ULONG_PTR>(volume));
  volume->ProgressMode = PROGRESS_NONE;
  volume->ProgressStartTick = volume->ProgressEstimate = volume->ProgressPhase = volume->ProgressDone = 0;
  volume->ProgressTotal = volume->CapacityBlocks;
  SaveSlot(volume, UDF_SLOT(Abort));
  SaveSlot(volume, UDF_SLOT(GetDriveProgress));
  Drive->Abort = UdfAbort;
  Drive->GetDriveProgress = UdfGetDriveProgress;
  volume->AbortFlag = 0;

  ULONG answer = format ? FormatVolume(volume, Flags, Label, DataLength, Data, status1) : MountVolume(volume);

  RestoreSlot(volume, UDF_SLOT(Abort));
  RestoreSlot(volume, UDF_SLOT(GetDriveProgress));
  ULONG pending = volume->PendingError;
  if (answer == FORMATTER_ATTACHED) {
    SettleClaimedDrive(volume, volume->Status1(nullptr));
  } else {
    SetFormatterSlotData(Drive, g_UdfSlot, 0);
    delete volume;
  }
  // An error the format met is reported even when the volume did not survive it.
  ReportPending(pending);
  return answer;
}

}  // namespace udfm
