// Whether the drive reports errors it recovered from (mode page 1, byte 2 bit 2, PER): a drive
// with enhanced defect reporting is asked to while its medium is open, and no longer after.
#include "media/media_open.h"

namespace {

constexpr UCHAR kErrorRecoveryPage = 0x01;
constexpr UCHAR kPostErrorBit = 0x04;  // page 1 byte 2
constexpr ULONG kHeader10 = 8;

}  // namespace

QRESULT CdbReportRecoveredErrors(CdbCommandState* State, BOOLEAN On) {
  UCHAR page[kHeader10 + 0xFF + 2];
  ULONG got = 0;
  QRESULT r = CdbModeSense10(State, kErrorRecoveryPage, page, sizeof(page), &got);
  if (r != 0) return r;
  // Only a page that came back whole is written back.
  if (got < kHeader10 + 3 || got < kHeader10 + 2u + page[kHeader10 + 1]) return 0;
  if (On) page[kHeader10 + 2] |= kPostErrorBit;
  else page[kHeader10 + 2] &= (UCHAR)~kPostErrorBit;
  return CdbModeSelect10(State, page + kHeader10, got - kHeader10);
}
