// The layer's formatter record: its mount entry, which opens the medium, refuses pressed DVDs
// unless allowed, formats on request and notices empty rewritable media; its capabilities and
// its one format name.
#include <runtime/memory.h>
#include <runtime/text.h>

#include "opiom_data.h"

namespace {

// Mounting here mostly prepares state: OpioMount polls the drive, opens the medium and then
// declines, so a volume is attached only after a format asked for under the name "none".
// OpioBlankCheck backs this up by reading the start of rewritable media, and its verdict lands in
// the drive's status words. Capabilities are worked out afresh from live status at each call.
constexpr ULONG kMountFailed = 3;
constexpr ULONG kBlankCheckBlocks = 544;
constexpr UCHAR kUnwrittenFill = 0xFF;
constexpr ULONG kRecordableDvdBits = High(S1_OPTICAL_WRITEONCE) | High(S1_OPTICAL_REWRITABLE) |
                                     High(S1_OPTICAL_PLUSR) | High(S1_OPTICAL_RAM) | High(S1_OPTICAL_BD);
constexpr ULONG kBlankCheckFamilies = High(S1_OPTICAL_BD) | High(S1_OPTICAL_HD_DVD) |
                                      High(S1_OPTICAL_PLUSR) | High(S1_OPTICAL_RAM);
constexpr ULONG kCapsPhysFormattable = FORMATCAPS_PHYSFORMATTABLE;
constexpr ULONG kCapsDualDensity = FORMATCAPS_PHYSFORMATTABLE | FORMATCAPS_DUALDENSITY;
const CHAR kFormatName[] = "NONE";

BOOLEAN SameName(const CHAR* A, const CHAR* B) {
  // Only A may be null; B is read unchecked, so callers pass a literal there.
  if (!A) return 0;
  for (; *A && *B; ++A, ++B) {
    CHAR a = *A >= 'a' && *A <= 'z' ? *A - 32 : *A;
    CHAR b = *B >= 'a' && *B <= 'z' ? *B - 32 : *B;
    if (a != b) return 0;
  }
  return *A == *B;
}

}  // namespace

BOOLEAN OpioBlankCheck(OpioDrive* O) {
  const ULONG h = O->StatusHigh;
  if (!(h & High(S1_OPTICAL_REWRITABLE)) || (h & High(S1_OPTICAL_WRITEONCE)) || !(h & kBlankCheckFamilies))
    return 0;
  // The request's Count is a USHORT, so a larger frame would be cut short, and a zero FrameBlocks
  // would keep the loop below from advancing.
  if (!O->BlockSize || !O->FrameBlocks || O->FrameBlocks > 0xFFFF) return 0;
  const ULONG frameBytes = O->BlockSize * O->FrameBlocks;
  auto* buffer = static_cast<UCHAR*>(Rtl::malloc(frameBytes));
  if (!buffer) return 0;
  BOOLEAN blank = 1;
  for (ULONG at = 0; blank && at < kBlankCheckBlocks; at += O->FrameBlocks) {
    // Refilling with 0xFF before each read means a request that succeeds without delivering data
    // cannot pass for zeros. With 16-block frames the loop makes 544 / 16 = 34 reads, fewer if one
    // fails or holds a nonzero byte.
    for (ULONG i = 0; i < frameBytes; ++i) buffer[i] = kUnwrittenFill;
    IOREQ r;
    OpioPrepare(&r, QREAD);
    r.Data = buffer;
    r.Block = at;
    r.Count = static_cast<USHORT>(O->FrameBlocks);
    if (OpioSubmitAndWait(O, &r) != Q_SUCCESS) blank = 0;
    for (ULONG i = 0; blank && i < frameBytes; ++i) blank = buffer[i] == 0;
  }
  Rtl::free(buffer);
  return blank;
}

ULONG OpioMount(DRIVE Drive, const CHAR* FormatName, const WCHAR*, ULONG* Flags, ULONG, const VOID*) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o || o->InReadMode || o->InWriteMode) return FORMATTER_DECLINED;
  o->LastPollTime = 0;
  o->BgFormatCheckEnabled = 1;
  Drive->PollMedia(Drive);
  o->MediaCheckRequested = 1;
  if (!OpioOpenMedia(o)) return kMountFailed;
  if (!g_AllowReadOnlyDvd) {
    ULONG out = 0;
    ULONG high = static_cast<ULONG>(OpioGetDriveStatus(Drive, &out) >> 32);
    // A DVD with none of the recordable bits counts as pressed.
    if ((high & High(S1_OPTICAL_DVD)) && !(high & kRecordableDvdBits)) return kMountFailed;
  }
  if (!o->Opened && SameName(FormatName, "none") && Flags && (*Flags & INIT_MEDIA_FORMAT)) {
    if (!OpioInitMedia(o, *Flags)) return kMountFailed;
    *Flags &= ~INIT_MEDIA_FORMAT;
    return FORMATTER_ATTACHED;
  }
  if ((o->StatusLow & Low(S1_MEDIAPRESENT)) && !(o->StatusLow & Low(S1_BLANK)) && OpioBlankCheck(o))
    o->StatusLow |= Low(S1_BLANK);  // seen by the next status query; no change of its own
  return FORMATTER_DECLINED;
}

BOOLEAN OpioGetFormatCaps(DRIVE Drive, const CHAR* FormatName, ULONG* Caps) {
  if (!SameName(FormatName, "none") && !SameName(FormatName, "raw")) return 0;
  ULONG out = 0;
  ULONGLONG s = OpioFromDrive(Drive) ? OpioGetDriveStatus(Drive, &out) : 0;
  const ULONGLONG needed = S1_MEDIAPRESENT | S1_PHYSMOUNTED | S1_PHYSFORMATTABLE;
  ULONG caps = 0;
  // All three bits must be set together; otherwise a known name still answers true, with
  // capabilities 0.
  if ((s & needed) == needed && !(s & S1_WRITEPROTECTED)) caps = (s & S1_DUALDENSITY) ? kCapsDualDensity : kCapsPhysFormattable;
  if (Caps) *Caps = caps;
  return 1;
}

VOID OpioGetFormatName(ULONG, CHAR* Buffer, ULONG Size) {
  if (!Buffer || !Size) return;
  ULONG n = 0;
  // Leaves room for the terminator: Size 3 yields "NO".
  for (; n + 1 < Size && kFormatName[n]; ++n) Buffer[n] = kFormatName[n];
  Buffer[n] = 0;
}
