// Formatting a rewritable medium (InitMedia), the format's estimate and time left, and the
// partition request that opens a write-once medium for packet writing.
#include <fscore/config_values.h>
#include <runtime/memory.h>

#include "opio_drive.h"

namespace {

// The engine's estimate: rate, then times in seconds.
struct FormatEstimate {
  USHORT Rate;
  USHORT Retension, BulkErase, Preformat, Format, Verify;
};
static_assert(sizeof(FormatEstimate) == 12);

constexpr ULONG kQuickFormatWork = 7293000;  // milliseconds x rate of a quick format
constexpr ULONGLONG kFormatStartMs = 280000;
constexpr ULONG kMsPerSecond = 1000;
// Format kinds of the engine: the first request asks for the quick erase, which recorders run
// as their format of a rewritable disc and drives writing in place refuse; the second then asks
// for the full format (or the quick one) the medium takes.
constexpr ULONG kFormatQuickErase = 0xFFFF, kFormatQuick = 0xFFFE, kFormatFull = 0;
constexpr USHORT kEstimateQuick = 0x2000;
constexpr USHORT kReopenProprietary = 0x0800, kReopenCompatible = 0x0400, kReopenNoHdDvd = 0x1000,
                 kReopenHdDvdAllowed = 0x4000;
constexpr UCHAR kFeatureMultiFormat = 0x04;
// Bits of the low word a format clears: the medium is unformatted until it is evaluated again.
constexpr ULONG kFormatClears = 0xFCDEBC87;

struct PartitionLayout {
  USHORT Kind;
  ULONG Size;
  ULONG Count;
};
// The first track of a blank write-once disc holds a new volume's session start (549 blocks,
// the partition from there) up to the end of the 32-block packet the partition begins in (a
// blank disc's packets). The volume's first run of packets fills it exactly, so that no later
// packet straddles its end.
constexpr PartitionLayout kPartitionLayouts[] = {
    {MK_DVD, 576, 1}, {MK_BD | MK_HDDVD, 576, 1}, {MK_DDCD, 576, 2}, {0, 576, 2}};

BOOLEAN Estimate(OpioDrive* O, USHORT Options, FormatEstimate* E) {
  RtlZeroMemory(E, sizeof(*E));
  IOREQ r;
  OpioPrepare(&r, QESTIMATE);
  r.Options = Options;
  r.Data = E;
  if (OpioSubmitAndWait(O, &r) == Q_SUCCESS) return 1;
  RtlZeroMemory(E, sizeof(*E));
  return 0;
}

UCHAR FormatStep(OpioDrive* O, ULONG Value) {
  if (O->AbortRequested) return Q_ABORTED;
  // The engine reports into a block of the caller's.
  const ULONG size = O->BlockSize ? O->BlockSize : MEDIA_RECORD_SIZE;
  PVOID report = Rtl::malloc(size);
  if (!report) return Q_OUT_OF_RESOURCE;
  IOREQ r;
  OpioPrepare(&r, QFORMAT);
  r.Data = report;
  r.CommandValue = Value;
  UCHAR st = OpioSubmitAndWait(O, &r);
  Rtl::free(report);
  return st;
}

USHORT MediaKind(const OpioDrive* O) { return reinterpret_cast<const MEDIA_INFO*>(O->MediaRecord)->MediaKind; }

BOOLEAN Format(OpioDrive* O, ULONG Flags) {
  const MEDIA_INFO& m = *reinterpret_cast<const MEDIA_INFO*>(O->MediaRecord);
  if (!(m.StatusBits & MI_FORMATTABLE)) return 0;
  OpioPrevent(O);
  O->BgFormatCheckEnabled = 1;
  O->FormatDeadline = 0;
  OpioSetStatus(O, O->StatusLow & kFormatClears, O->StatusHigh | High(S1_FORMATINITIALIZING));
  if (static_cast<UCHAR>(m.FeatureBits) & kFeatureMultiFormat) {
    OpioCloseMedia(O, 0);
    ULONG hdDvd = 0;
    GetPCLongValue(PC_ALLOWHDDVD, &hdDvd);
    USHORT options = (Flags & INIT_MEDIA_PROPRIETARY) ? kReopenProprietary : kReopenCompatible;
    if (!hdDvd) options |= kReopenNoHdDvd;
    options |= kReopenHdDvdAllowed;
    RtlZeroMemory(O->MediaRecord, sizeof(O->MediaRecord));
    IOREQ r;
    OpioPrepare(&r, QOPENMEDIA);
    r.Data = O->MediaRecord;
    r.Options = options;
    UCHAR os = OpioSubmitAndWait(O, &r);
    if (os == Q_SUCCESS) O->MediaOpen = 1;
  }
  FormatEstimate e;
  Estimate(O, (Flags & INIT_MEDIA_QUICK) ? kEstimateQuick : 0, &e);
  OpioPrevent(O);
  O->FormatDeadline = GetTimer() + kFormatStartMs;
  O->Formatting = 1;
  OpioSetStatus(O, O->StatusLow, O->StatusHigh & ~High(S1_FORMATINITIALIZING));
  UCHAR status = FormatStep(O, kFormatQuickErase);
  if (status != Q_SUCCESS && status != Q_ABORTED) {
    // The quick erase was refused (drives writing in place take none): the time left is the
    // full format's, and that format is asked for now.
    O->Formatting = 0;
    if (e.Format) {
      ULONGLONG ms = static_cast<ULONGLONG>(e.Format) * kMsPerSecond;
      if (!(O->StatusHigh & High(S1_BG_FORMAT_OPEN))) ms += static_cast<ULONGLONG>(e.Verify) * kMsPerSecond;
      O->FormatDeadline = GetTimer() + (ms ? ms : 1);
    }
    status = FormatStep(O, (Flags & INIT_MEDIA_QUICK) ? kFormatQuick : kFormatFull);
  }
  // A quick erase the drive took leaves the rest of the medium to be formatted while it is
  // used: the medium stays background-formattable (formatting set), and its time left is
  // reported, until it goes. A format the drive ran whole has no time left.
  if (status != Q_SUCCESS) O->Formatting = 0;
  const ULONGLONG deadline = status == Q_SUCCESS ? O->FormatDeadline : 0;
  if (!O->Formatting) O->FormatDeadline = 0;
  OpioCloseMedia(O, 0);
  O->MediaCheckRequested = 1;
  OpioMediaChange(O);
  // A format the drive goes on with in the background (it says so as the medium opens again)
  // keeps its time left until it ends.
  if (O->DriveFormatting && !O->Formatting) O->FormatDeadline = deadline;
  const BOOLEAN ok = status == Q_SUCCESS && O->MediaOpen;
  if (!ok && O->Formatting) {
    OpioEndBackgroundFormat(O);
    StatusChange(O->Drive);
  }
  return ok;
}

}  // namespace

VOID OpioEndBackgroundFormat(OpioDrive* O) {
  O->Formatting = 0;
  O->DriveFormatting = 0;
  O->FormatDeadline = 0;
}

BOOLEAN OpioInitMedia(OpioDrive* O, ULONG Flags) {
  O->FormatBusy = 1;
  O->AbortRequested = 0;
  BOOLEAN result = 0;
  if (!(O->StatusLow & Low(S1_PHYSMOUNTED))) {
    O->FormatBusy = 0;
    return 0;
  }
  SemLock(O->Lock);
  if ((Flags & INIT_MEDIA_PARTITION) && (MediaKind(O) & MK_WRITE_ONCE)) {
    const USHORT kind = MediaKind(O);
    for (const PartitionLayout& p : kPartitionLayouts) {
      if (p.Kind && !(kind & p.Kind)) continue;
      IOREQ r;
      OpioPrepare(&r, QPARTITION);
      r.Block = p.Size;
      r.PartitionSize = p.Count;
      // A blank disc holds a track from now on: it is blank no more, and reads.
      if (OpioSubmitAndWait(O, &r) == Q_SUCCESS)
        OpioSetStatus(O, (O->StatusLow | Low(S1_SESSIONOPEN)) & ~Low(S1_BLANK), O->StatusHigh | High(S1_PHYSREADABLE));
      break;
    }
  }
  if (!(Flags & INIT_MEDIA_FORMAT)) {
    FormatEstimate e;
    if (Estimate(O, 0, &e)) {
      // A drive that reports no rate gets no deadline rather than a division by zero.
      if (e.Rate) O->FormatDeadline = GetTimer() + kQuickFormatWork / e.Rate;
      result = 1;
    }
  } else {
    result = Format(O, Flags);
  }
  SemUnlock(O->Lock);
  O->FormatBusy = 0;
  return result;
}

BOOLEAN OpioGetFormatSpeed(DRIVE Drive, ULONG* Speed) {
  OpioDrive* o = OpioFromDrive(Drive);
  FormatEstimate e;
  BOOLEAN ok = o && Estimate(o, 0, &e);
  *Speed = ok ? e.Rate : 0;
  return *Speed != 0;
}
