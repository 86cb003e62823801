// The driver's start and stop, and the format capabilities it reports for a drive: the facts
// gathered here, the decision in format_caps.
#include <fscore/config_values.h>
#include <fscore/status.h>
#include <runtime/thread.h>

#include "driver/format_caps.h"
#include "driver/format_names.h"
#include "driver/formatter.h"
#include "volume/udfa_volume.h"

namespace udfa {

bool UdfaRegister() {
  // Slot 0 means the core refused the record; any other value is the key under which a drive's
  // volume is later stored.
  g_UdfaSlot = RegisterFormatter(&g_UdfaFormatterRecord);
  return g_UdfaSlot != 0;
}

VOID UdfaUnload() { SystemLockScope scope; }

BOOLEAN UdfaGetFormatCaps(DRIVE Drive, const CHAR* FormatName, ULONG* Caps) {
  if (!IsAcceptedFormatName(FormatName)) return FALSE;
  FormatCapsFacts facts;
  ULONG mountAo = 0;
  facts.MountAoMedia = GetPCLongValue(PC_MOUNTAOMEDIA, &mountAo) && mountAo;
  ULONG status2 = 0;
  facts.Status1 = Drive && Drive->GetDriveStatus ? Drive->GetDriveStatus(Drive, &status2) : 0;
  BlockIoTable* blockIo = DescribeMedium(Drive, &facts.Medium);
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  // Without the setting, a mounted volume is left out of the facts and the decision rests on the
  // medium and status alone.
  if (volume && facts.MountAoMedia) {
    facts.VolumeAttached = true;
    // Must come before the copies below, so that they hold the layout as the sync leaves it.
    volume->SyncAppendAddress();
    AttachedVolumeFacts& v = facts.Volume;
    v.NextWritable = volume->Layout.NextWritable;
    v.Capacity = volume->Layout.Capacity;
    v.SessionStart = volume->Layout.SessionStart;
    v.VatEntries = volume->Budget.Views.Vat.Count();
    v.OwnVolume = volume->OwnVolume != 0;
    v.Appendable = volume->Layout.Appendable();
    if (blockIo && blockIo->GetMetricsEx) blockIo->GetMetricsEx(Drive, &v.Metrics);
  }
  ULONG caps = 0;
  // On a refusal the caller's Caps keeps its old value; a null Caps still gets the yes or no.
  if (!DecideFormatCaps(FormatName, facts, &caps)) return FALSE;
  if (Caps) *Caps = caps;
  return TRUE;
}

}  // namespace udfa

extern "C" NTSTATUS UdfaDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) {
  SystemLockScope scope;
  // The notify record is registered only once a slot is held, so a failed start returns with no
  // notifications registered.
  if (!udfa::UdfaRegister()) return STATUS_INSUFFICIENT_RESOURCES;
  RegisterDriverNotifyInfo(&udfa::g_UdfaNotify);
  return STATUS_SUCCESS;
}
