// Whether the recorder can write a CD-RW of a high speed class: such discs need a minimum
// writing speed, which older drives do not reach.
#include <string.h>

#include "media/media_open.h"

namespace {

constexpr UCHAR kAtipRewritable = 0x40;   // ATIP byte 6: disc type
constexpr UCHAR kSubtypeShift = 3, kSubtypeMask = 0x07;
constexpr UCHAR kSubtypeHighSpeed = 1, kSubtypeUltraSpeed = 2, kSubtypeUltraSpeedPlus = 3;
constexpr USHORT kHighSpeedNeedsAbove = 703;   // KB/s
constexpr USHORT kUltraSpeedNeedsAtLeast = 1361;
constexpr ULONG kQuirkWritesUltraSpeed = 0x8000000;
constexpr ULONG kMaxWriteSpeedAt = 28, kOldMaxWriteSpeedAt = 20;  // page bytes
constexpr const char* kModelWithoutAtip = "DVR-103";

// The fastest the drive writes, from the capabilities page; 0 when it does not say.
USHORT MaxWriteSpeed(CdbCommandState* S) {
  UCHAR page[8 + 40];
  ULONG got = 0;
  if (CdbModeSense10(S, 0x2A, page, sizeof(page), &got) != 0 || got < 8 + 2) return 0;
  ULONG pageLength = 2u + page[8 + 1];
  if (pageLength > got - 8) pageLength = got - 8;  // never past what came back
  const ULONG at = pageLength >= kMaxWriteSpeedAt + 2 ? kMaxWriteSpeedAt : kOldMaxWriteSpeedAt;
  if (pageLength < at + 2) return 0;
  return (USHORT)((page[8 + at] << 8) | page[8 + at + 1]);
}

}  // namespace

QRESULT CdbSpeedClassOk(CdbCommandState* State, const char* Product, BOOLEAN* Ok) {
  *Ok = TRUE;
  CdbAtipInfo atip;
  QRESULT r = CdbReadTocAtip(State, &atip);
  if (QCode(r) == Q_INVALID_MEDIA && Product && strstr(Product, kModelWithoutAtip)) {
    *Ok = FALSE;
    return 0;
  }
  if (r != 0) return r;
  const UCHAR subtype = (atip.DiscFlags >> kSubtypeShift) & kSubtypeMask;
  if (!(atip.DiscFlags & kAtipRewritable) || subtype == 0) return 0;
  const BOOLEAN high = subtype == kSubtypeHighSpeed;
  const BOOLEAN ultra = subtype == kSubtypeUltraSpeed || subtype == kSubtypeUltraSpeedPlus;

  const USHORT speed = MaxWriteSpeed(State);
  BOOLEAN ok = high ? speed > kHighSpeedNeedsAbove : ultra ? speed >= kUltraSpeedNeedsAtLeast : TRUE;
  ULONG vendorSays = 0;
  if (CdbFeatureQuery(State, mmc::kFeatureVendorSpeeds, high ? 16 : 32, &vendorSays) == 0) ok = vendorSays != 0;
  if (ultra && (State->Quirks & kQuirkWritesUltraSpeed)) ok = TRUE;
  // The drive's own list of the CD-RW subtypes it writes has the last word.
  ULONG listed = 0;
  if (subtype <= kSubtypeUltraSpeedPlus &&
      CdbFeatureQuery(State, mmc::kFeatureCdRwMediaWrite, 1u << subtype, &listed) == 0 && listed != 0)
    ok = listed == 1;
  *Ok = ok;
  return 0;
}
