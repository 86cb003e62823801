// The driver's start and stop, its record with the core, the format names it accepts and the
// format capabilities it reports for a drive.
#include "driver/registration.h"

#include <fscore/status.h>
#include <runtime/thread.h>
#include <udf/format_names.h>

#include "driver/formatter.h"

namespace udfm {

namespace {

// The names a format request may carry; the name admits the request, the configuration
// chooses the revision.
constexpr const CHAR* kAcceptedNames[] = {"UDF",     "UDF RW",  "UDF 1.50 RW", "UDF1.02", "UDF1.50",
                                          "UDF2.00", "UDF2.01", "UDF2.50",     "UDF EW"};
constexpr CHAR kOfferedName[] = "UDF";

constexpr ULONGLONG kSessionCloseableMedia = S1_OPTICAL_DVD | S1_OPTICAL_REWRITABLE;
constexpr ULONGLONG kNotSessionCloseable = S1_OPTICAL_PLUSR | S1_OPTICAL_RAM | S1_OPTICAL_BD | S1_OPTICAL_HD_DVD;
constexpr ULONGLONG kMountRainierDefectMapping = S1_HARDWARE_DEFECT_MAPPING | S1_MOUNT_RAINER_DEVICE;

}  // namespace

bool IsAcceptedFormatName(const CHAR* Name) { return udf::FormatNameListed(Name, kAcceptedNames); }

VOID UdfGetFormatName(ULONG, CHAR* Buffer, ULONG Size) { udf::CopyFormatName(kOfferedName, Buffer, Size); }

BOOLEAN UdfGetFormatCaps(DRIVE Drive, const CHAR* FormatName, ULONG* Caps) {
  if (FormatName && !IsAcceptedFormatName(FormatName)) return FALSE;
  MediaAccess access;
  bool blockLayer = QueryMediaAccess(Drive, &access) != nullptr;
  ULONG caps = 0;
  if (access.Writable && !access.AppendOnly) caps |= FORMATCAPS_FORMATTABLE | FORMATCAPS_FILTERCOMP;
  if (access.PhysicallyFormattable) caps |= FORMATCAPS_PHYSFORMATTABLE | FORMATCAPS_FILTERCOMP;
  if (UdfVolume* volume = VolumeOf(Drive)) {
    ULONG status2 = 0;
    ULONGLONG status1 = UdfGetDriveStatus(Drive, &status2);
    if (access.Writable && volume->OwnImplementation &&
        (status1 & kSessionCloseableMedia) == kSessionCloseableMedia && !(status1 & kNotSessionCloseable))
      caps |= FORMATCAPS_SESSIONCLOSEABLE;
    if ((status1 & kMountRainierDefectMapping) == kMountRainierDefectMapping &&
        (volume->Revision == 0x150 || !volume->MountRainierWritable))
      caps &= ~ULONG(FORMATCAPS_FORMATTABLE);
  }
  // A drive that is no optical drive (no block layer, nothing its status offers) gets no answer.
  if (!blockLayer && !caps) return FALSE;
  if (Caps) *Caps = caps;
  return TRUE;
}

bool UdfRegister() {
  g_UdfSlot = RegisterFormatter(&g_UdfFormatterRecord);
  return g_UdfSlot != 0;
}

VOID UdfUnload() { SystemLockScope scope; }

}  // namespace udfm

extern "C" NTSTATUS UdfDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  SystemLockScope scope;
  if (!udfm::UdfRegister()) return STATUS_INSUFFICIENT_RESOURCES;
  RegisterDriverNotifyInfo(&udfm::g_UdfNotify);
  return STATUS_SUCCESS;
}
