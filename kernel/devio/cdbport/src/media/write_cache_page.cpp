// Switching a drive's write cache on through its caching page (mode page 8, byte 2 bit 2), in
// the six-byte mode commands or the ten-byte ones as the drive speaks them.
#include "media/media_open.h"

namespace {

constexpr UCHAR kCachingPage = 0x08;
constexpr UCHAR kWriteCacheBit = 0x04;     // caching page byte 2
constexpr UCHAR kWriteProtectBit = 0x80;   // device-specific byte of the mode header
constexpr ULONG kHeader6 = 4 + 8, kHeader10 = 8;  // (6): header and block descriptor

}  // namespace

QRESULT CdbSwitchWriteCacheOn(CdbCommandState* State, BOOLEAN SixByte, BOOLEAN* WriteProtected) {
  if (WriteProtected) *WriteProtected = FALSE;
  UCHAR data[kHeader6 + 0x20];
  ULONG got = 0;
  QRESULT r = SixByte ? CdbModeSense6(State, kCachingPage, data, sizeof(data), &got)
                     : CdbModeSense10(State, kCachingPage, data, sizeof(data), &got);
  if (r != 0) return r;
  const ULONG at = SixByte ? kHeader6 : kHeader10;
  const ULONG protectAt = SixByte ? 2 : 3;
  if (got <= protectAt) return 0;
  if (WriteProtected) *WriteProtected = (data[protectAt] & kWriteProtectBit) != 0;
  // Only a page that came back whole is written back; it is written back even when the bit is
  // set, as some drives take the setting only from a MODE SELECT.
  if (got < at + 2 || got < at + 2u + data[at + 1]) return 0;
  data[at + 2] |= kWriteCacheBit;
  return SixByte ? CdbModeSelect6(State, data, got, TRUE) : CdbModeSelect10(State, data + at, got - at);
}
