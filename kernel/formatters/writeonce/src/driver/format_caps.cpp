#include "driver/format_caps.h"

#include <fscore/status.h>

#include "driver/format_names.h"

namespace udfa {

namespace {

struct Capability {
  bool Formattable = false;
  bool Closeable = false;
  bool FinalSession = false;
};

bool Has(ULONGLONG Status1, ULONGLONG Bits) { return (Status1 & Bits) == Bits; }

// What the room left after an attached volume's append address allows. Nothing is offered
// without the room a session close takes, on a medium without sessions once anything was
// written, or past the capacity (a forged or stale address).
Capability WithAttachedVolume(ULONGLONG Status1, bool HasSessions, const AttachedVolumeFacts& V) {
  Capability c;
  if (V.NextWritable > V.Capacity || (!HasSessions && V.NextWritable != 0)) return c;
  ULONG remaining = V.Capacity - V.NextWritable;
  if (remaining < kCloseSessionBlocks) return c;
  ULONG createNeeds = V.NextWritable == V.SessionStart ? kCreateVolumeBlocks : kCloseAndCreateBlocks;
  c.Formattable = remaining >= createNeeds;
  c.Closeable = HasSessions && V.VatEntries != 0;
  c.FinalSession = remaining < kFinalSessionBlocks;
  if (Has(Status1, S1_OPTICAL_CD | S1_OPTICAL_WRITEONCE) && V.Metrics.Sessions > 30) c.FinalSession = true;
  if (Has(Status1, S1_OPTICAL_DVD | S1_OPTICAL_WRITEONCE)) c.FinalSession = true;
  // Packet-written media close even an empty volume (the close then initialises the medium).
  if (V.Metrics.FrameBlocks > 1) c.Closeable = true;
  if (!V.OwnVolume) c.Closeable = false;
  return c;
}

}  // namespace

bool DecideFormatCaps(const CHAR* FormatName, const FormatCapsFacts& Facts, ULONG* Caps) {
  if (!IsAcceptedFormatName(FormatName)) return false;
  if (!Facts.MountAoMedia) {
    if (Caps) *Caps = FORMATCAPS_AO_MEDIA_DISABLED;
    return true;
  }
  const MediumClass& m = Facts.Medium;
  bool appendable = Facts.VolumeAttached ? Facts.Volume.Appendable : m.Appendable;
  ULONG caps = 0;
  if (m.WriteOnceMedium && !m.NeedsInitialisation && appendable) {
    Capability c;
    if (Facts.VolumeAttached) {
      c = WithAttachedVolume(Facts.Status1, m.HasSessions, Facts.Volume);
    } else {
      // A written DVD write-once medium takes no volume of this formatter without one attached.
      c.Formattable = (Facts.Status1 & S1_BLANK) || !Has(Facts.Status1, S1_OPTICAL_DVD | S1_OPTICAL_WRITEONCE);
    }
    if (c.Formattable) caps = FORMATCAPS_FORMATTABLE | FORMATCAPS_FILTERCOMP;
    if (c.Closeable) caps |= FORMATCAPS_SESSIONCLOSEABLE;
    // The advice about the next session means nothing when no session can be made.
    if (c.FinalSession && caps) caps |= FORMATCAPS_FINALSESSION;
  }
  if (Caps) *Caps = caps;
  return true;
}

}  // namespace udfa
