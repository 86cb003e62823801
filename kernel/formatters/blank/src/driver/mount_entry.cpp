// The mount entry. On the first pass of the mount walk over a blank disc it builds the image,
// hooks the drive and its optical interface and answers attached, so that the UDF formatter of
// the medium's kind mounts the image; on the next pass it wraps the slots that write the image
// before the first create.
#include "driver/mount_entry.h"

#include <fscore/config_values.h>
#include <fscore/status.h>
#include <runtime/thread.h>
#include <trace_bridge.h>

#include <cstring>

#include "driver/blank_volume.h"
#include "driver/disc_probe.h"
#include "driver/drive_hooks.h"
#include "driver/formatted_capacity.h"
#include "driver/media_key.h"
#include "image/image_builder.h"

namespace bmfs {

namespace {
// Before the block layer (40): the optical interface is hooked before anything reads the disc.
constexpr ULONG kPriority = 30;
constexpr ULONG kFormatRequest = 0x3, kNoBlankMount = 0x2000;
constexpr ULONG kVolumeNameText = 111;
constexpr WCHAR kDefaultVolumeName[] = u"Blank Disc";
constexpr WCHAR kVolumeIdentifier[] = u"Korvane";
constexpr ULONGLONG kBlankWritable = S1_MEDIAPRESENT | S1_WRITABLE_DRIVE | S1_BLANK;

void TakeVolumeName(BlankVolume* V) {
  if (!LoadVolumeNameText(kVolumeNameText, V->Name, kMaxVolumeNameCharacters + 1) || !V->Name[0]) {
    std::memset(V->Name, 0, sizeof(V->Name));
    std::memcpy(V->Name, kDefaultVolumeName, sizeof(kDefaultVolumeName));
  }
  V->Name[kMaxVolumeNameCharacters] = 0;
  ULONG n = 0;
  while (V->Name[n]) n++;
  V->NameBytes = n * sizeof(WCHAR);
}

// The second pass: once a UDF formatter has mounted the image, creates and labels are watched.
ULONG WrapVolume(DRIVE Drive, BlankVolume* V) {
  if (!V->BlockIo) V->BlockIo = reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive));
  if (!V->BlockIo) return FORMATTER_DECLINED;
  ULONG status2 = 0;
  Drive->GetDriveStatus(Drive, &status2);
  if (!(status2 & S2_RECOGNIZED) || !V->Presented || Drive->Create == BmfsCreate) return FORMATTER_DECLINED;
  V->SavedCreate = Drive->Create;
  V->SavedCreateDir = Drive->CreateDir;
  V->SavedGetMediaInfo = Drive->GetMediaInfo;
  V->SavedGetFileSystemInformation = Drive->GetFileSystemInformation;
  Drive->Create = BmfsCreate;
  Drive->CreateDir = BmfsCreateDir;
  Drive->GetMediaInfo = BmfsGetMediaInfo;
  Drive->GetFileSystemInformation = BmfsGetFileSystemInformation;
  return FORMATTER_DECLINED;
}
}  // namespace

ULONG BmfsMount(DRIVE Drive, const CHAR*, const WCHAR*, ULONG* Flags, ULONG, const VOID*) {
  if (!Drive || !Drive->GetDriveStatus) return FORMATTER_DECLINED;
  if (Flags && (*Flags & (kFormatRequest | kNoBlankMount))) return FORMATTER_DECLINED;
  if (BlankVolume* v = BlankVolumeOf(Drive)) return WrapVolume(Drive, v);

  if (IsMountDisabled(GetDriveLetter(Drive))) return FORMATTER_DECLINED;
  ULONG status2 = 0;
  const ULONGLONG status1 = Drive->GetDriveStatus(Drive, &status2);
  ULONG key = 0;
  if (!SelectBlankLayoutKey(ULONG(status1), ULONG(status1 >> 32), &key) || (status2 & S2_RECOGNIZED))
    return FORMATTER_DECLINED;
  // A disc that holds something, or a drive that cannot write it, is no blank volume: the
  // walk goes on to the formatters that read it, with no error of this one.
  if ((status1 & kBlankWritable) != kBlankWritable) return FORMATTER_DECLINED;

  auto* optical = reinterpret_cast<OpticalIoTable*>(GetOpticalHandle(Drive));
  auto* context = reinterpret_cast<OpioDrive*>(GetDriveHandle(Drive));
  if (!optical || !context || !optical->GetMetrics) return FORMATTER_DECLINED;
  ULONG blockSize = 0, frameBlocks = 0, zero = 0, capacity = 0;
  optical->GetMetrics(Drive, &blockSize, &frameBlocks, &zero, &capacity);
  if (blockSize != kImageBlockBytes) return FORMATTER_DECLINED;
  // Only a disc that reads can hold a volume: an unformatted one is not read at all.
  if ((status1 & S1_OPTICAL_REWRITABLE) && (status1 & S1_PHYSREADABLE) && DiscHoldsVolume(optical, context, blockSize))
    return FORMATTER_DECLINED;
  // The image first: a disc it cannot be built for is declined with nothing hooked.
  BlankImage* image = nullptr;
  const ULONG revision = BlankRevision(key);
  const ULONG imageCapacity = FormattedCapacity(key, status1, capacity);
  if (BuildBlankImage(key, imageCapacity, revision, kVolumeIdentifier, &image)) return FORMATTER_DECLINED;

  BlankVolume* v = CreateBlankVolume(Drive);
  if (!v) {
    FreeBlankImage(image);
    return FORMATTER_DECLINED;
  }
  TakeVolumeName(v);
  v->Image = image;
  v->OpticalIo = optical;
  v->OpticalContext = context;
  v->BlockSize = blockSize;
  v->Capacity = capacity;
  v->ImageCapacity = imageCapacity;
  v->Revision = USHORT(revision);
  v->Status1 = status1;
  HookOptical(v);
  v->SavedGetDriveStatus = Drive->GetDriveStatus;
  v->SavedUnmount = Drive->Unmount;
  Drive->GetDriveStatus = BmfsGetDriveStatus;
  Drive->Unmount = BmfsUnmount;
  v->Presented = 1;
  return FORMATTER_ATTACHED;
}

FormatterRecord g_BmfsFormatterRecord = {DRIVER_INTERFACE_VERSION, nullptr, BmfsMount, 0, nullptr,
                                         nullptr, kPriority, nullptr, "bmfs"};
DriverNotifyInfo g_BmfsNotify = {nullptr, BmfsUnload, nullptr, nullptr};

bool BmfsRegister() {
  g_BmfsSlot = RegisterFormatter(&g_BmfsFormatterRecord);
  return g_BmfsSlot != 0;
}

VOID BmfsUnload() {}

}  // namespace bmfs

extern "C" NTSTATUS BmfsDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  SystemLockScope scope;
  if (!bmfs::BmfsRegister()) return STATUS_INSUFFICIENT_RESOURCES;
  RegisterDriverNotifyInfo(&bmfs::g_BmfsNotify);
  return STATUS_SUCCESS;
}
