// The mount entry: decides between declining, mounting the volume on a write-once medium and
// creating a new one, and leaves a claimed drive with the formatter's slots installed. Every
// refusal is decided before the medium is prepared: preparing a blank disc for a format
// reserves its track, which no later refusal could undo.
#include <fscore/config_values.h>
#include <fscore/operation.h>
#include <fscore/status.h>

#include "driver/drive_slots.h"
#include "driver/format_names.h"
#include "driver/formatter.h"
#include "driver/medium_class.h"

namespace udfa {

namespace {

constexpr ULONG kMountFailed = 3;
// Operation flags of a mount request.
enum : ULONG { FLAG_FORMAT = OPFLAG_MOUNT_FORMAT, FLAG_DECLINE = 0x2 };
// InitMedia values: prepare for reading or appending, and open a blank disc's track.
constexpr ULONG kInitRead = 1;
constexpr ULONG kInitBlankTrack = 0x8001;
constexpr ULONGLONG kBdRewrites = S1_OPTICAL_BD | S1_OPTICAL_WRITEONCE | S1_REWRITES;

ULONG ConfigItem(ULONG Item) {
  ULONG value = 0;
  return GetPCLongValue(Item, &value) ? value : 0;
}

// Another vendor's driver owns DVD-RAM here: volumes it wrote are refused.
bool RefusesMeiVolumes(DRIVE Drive, ULONGLONG Status1) {
  const ULONG caps = Drive->GetDriveCaps ? Drive->GetDriveCaps(Drive) : 0;
  if (!(Status1 & S1_OPTICAL_RAM) && !((Status1 & S1_OPTICAL_BD) && (caps & CAPS_DVD_RAM))) return false;
  return !ConfigItem(PC_MEI_DVDRAM) && ConfigItem(PC_MEIINSTALLED) && (Status1 & S1_REWRITES);
}

// What a request is answered before anything is made or prepared; 0 when it may go on.
ULONG Refusal(DRIVE Drive, const CHAR* FormatName, ULONG Flags, ULONGLONG Status1, ULONG Status2) {
  if (UdfaVolumeOf(Drive) || (Status2 & (S2_RECOGNIZED | S2_ATTACHED)) || (Flags & FLAG_DECLINE))
    return FORMATTER_DECLINED;
  if (FormatName && !IsAcceptedFormatName(FormatName)) return FORMATTER_DECLINED;
  MediumClass medium;
  if (!DescribeMedium(Drive, &medium) || !medium.WriteOnceMedium) return FORMATTER_DECLINED;
  const bool format = (Flags & FLAG_FORMAT) != 0;
  if (format ? !medium.Appendable : !medium.Readable) return FORMATTER_DECLINED;
  // A BD-R formatted for pseudo-overwrite is no medium this formatter creates volumes on.
  if (format && (Status1 & kBdRewrites) == kBdRewrites) return kMountFailed;
  return 0;
}

// Opens the block interface and prepares the medium for the request.
void PrepareMedium(DRIVE Drive, bool Format, ULONGLONG Status1) {
  auto* table = reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive));
  BoioCache* handle = table ? table->Open(Drive) : nullptr;
  if (!handle) return;
  if (!Format)
    table->InitMedia(handle, kInitRead);
  else if (Drive->ReserveDevice && Drive->ReserveDevice(Drive, 1, 0))
    table->InitMedia(handle, (Status1 & S1_BLANK) ? kInitBlankTrack : kInitRead);
  table->Close(handle);
}

ULONG CreateVolume(UdfaVolume* Volume, ULONG* Flags, const WCHAR* Label) {
  DRIVE drive = Volume->Drive;
  if (!drive->ReserveDevice || !drive->ReserveDevice(drive, 1, 0)) return FORMATTER_DECLINED;
  Volume->Progress.Mode = PROGRESS_VOLUME_CREATION;
  ULONG answer = kMountFailed;
  if (Volume->CreateWriter() && Volume->CreateFirstSession(Label) && !Volume->Layout.AbortRequested()) {
    *Flags &= ~ULONG(FLAG_FORMAT);
    answer = FORMATTER_ATTACHED;
  }
  if (drive->ReleaseDevice) drive->ReleaseDevice(drive);
  return answer;
}

ULONG MountVolume(UdfaVolume* Volume) {
  DRIVE drive = Volume->Drive;
  if (!drive->ReserveDevice || !drive->ReserveDevice(drive, 0, 1)) return kMountFailed;
  bool mounted = false;
  ULONG answer = FORMATTER_DECLINED;
  if (!Volume->CreateWriter() || !Volume->Mount(&mounted, false) || Volume->Layout.AbortRequested())
    answer = kMountFailed;
  else if (mounted)
    answer = FORMATTER_ATTACHED;
  if (drive->ReleaseDevice) drive->ReleaseDevice(drive);
  return answer;
}

}  // namespace

ULONG UdfaMount(DRIVE Drive, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags, ULONG, const VOID*) {
  if (!Drive || !Drive->GetDriveStatus) return FORMATTER_DECLINED;
  ULONG noFlags = 0;
  if (!Flags) Flags = &noFlags;
  ULONG status2 = 0;
  const ULONGLONG status1 = Drive->GetDriveStatus(Drive, &status2);
  const bool refuseMei = RefusesMeiVolumes(Drive, status1);
  if (ULONG refusal = Refusal(Drive, FormatName, *Flags, status1, status2)) return refusal;
  const bool format = (*Flags & FLAG_FORMAT) != 0;

  auto* volume = new UdfaVolume(Drive);
  if (!volume || !volume->Init()) {
    fscore::ReportException(RESULT_NORESOURCES);
    delete volume;
    return kMountFailed;
  }
  SetFormatterSlotData(Drive, g_UdfaSlot, reinterpret_cast<ULONG_PTR>(volume));
  volume->RefuseMeiVolumes = refuseMei;
  PrepareMedium(Drive, format, status1);
  // The medium's addresses as its preparation left them; a blank disc reads only from now on.
  if (!volume->Writer)
    volume->CreateWriter();
  else if (volume->Writer->Refresh(false))
    volume->Budget.Bind(kNoBlock);

  volume->Progress.StartTick = 0;
  SaveSlot(volume, UDFA_SLOT(Abort));
  SaveSlot(volume, UDFA_SLOT(GetDriveProgress));
  Drive->Abort = UdfaAbort;
  Drive->GetDriveProgress = UdfaGetDriveProgress;
  volume->Layout.Flags &= ~LAYOUT_ABORT;
  volume->Layout.State |= STATE_MOUNTING;

  const ULONG answer = format ? CreateVolume(volume, Flags, Label) : MountVolume(volume);

  RestoreSlot(volume, UDFA_SLOT(Abort));
  RestoreSlot(volume, UDFA_SLOT(GetDriveProgress));
  volume->Layout.State &= ~STATE_MOUNTING;
  if (answer != FORMATTER_ATTACHED) {
    SetFormatterSlotData(Drive, g_UdfaSlot, 0);
    delete volume;
    return answer;
  }
  SaveAndInstallMountedSlots(volume);
  return FORMATTER_ATTACHED;
}

}  // namespace udfa
