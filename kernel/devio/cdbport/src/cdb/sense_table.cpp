// The sense decoding table: sense key, ASC and ASCQ to a Q result, first matching rule wins.
#include "cdb/sense.h"

namespace {

// Turns the sense bytes a drive returns into one Q result. CdbDecodeSenseData picks the
// fixed-format fields out of the buffer and hands them to Decode, which tries the rules that hold
// for any key, then those of recorder class 4, then those of the sense key itself. R packs an
// error code and its class with the sense detail byte, while a plain 0 means the command counts as
// successful. No state is kept between calls.
constexpr USHORT R(UCHAR Class, UCHAR Error) { return QResult(Error, Class, CDB_DETAIL_SENSE); }

QRESULT Decode(const CdbSenseDrive& D, UCHAR Key, bool Fm, bool Eom, bool Ili, UCHAR Asc, UCHAR Ascq, BOOLEAN* Absent) {
  const bool c1 = D.RecorderClass == 1, c3 = D.RecorderClass == 3, c4 = D.RecorderClass == 4;
  if (Asc == 0x30) return R(1, Q_INVALID_MEDIA);
  // MediaAbsent is set here and for unit attentions. Q_NO_MEDIA alone does not imply it: key 2
  // with ASC 4 and ASCQ 3 gives that code and leaves the flag FALSE.
  if (Asc == 0x3A) {
    *Absent = TRUE;
    return R(0, Q_NO_MEDIA);
  }
  if (Asc == 0x3B && Ascq == 0x0F && c3) return R(1, Q_DELETED_BLOCK);
  if (Asc == 0x5A && Ascq == 1) return D.Tape ? R(3, Q_NO_MEDIA) : R(2, Q_REMOVE_MEDIA);
  // These codes must be matched before the key. With key 6 and ASC 0x28, class 4 gets Q_NOT_READY
  // here, where other classes reach case 6 and get Q_NO_MEDIA with *Absent set.
  if (c4) {
    switch (Asc) {
      case 0x28: return R(3, Q_NOT_READY);
      case 0x93: return R(2, Q_NO_MEDIA);
      case 0x94: return R(2, Q_INVALID_COMMAND);
      case 0xAA:
      case 0xBA: return R(1, Q_DELETED_BLOCK);
      case 0xB5: return R(3, Q_BLANK_BLOCK);
      case 0xB6: return R(1, Q_INVALID_COMMAND);
      case 0xC6: return R(2, Q_DELETED_BLOCK);
      case 0xC7: return R(3, Q_DELETED_BLOCK);
      default: break;
    }
  }
  switch (Key) {
    case 0:
      if (Asc == 0 && Ascq == 4) return 0;
      if (Fm) return R(0, Q_FILEMARK_ENCOUNTERED);
      if (Eom) return R(1, Q_NEAR_END_OF_MEDIA);
      if (Ili) return R(0, Q_WRONG_BLOCK_SIZE);
      // Key 0 without a flag bit is an error, not success; ASC 0 with ASCQ 4 is what passes as 0.
      return R(0, Q_DRIVE_ERROR);
    case 1:
      // End of medium outranks the filemark here, the reverse of key 0: with ASC and ASCQ 0, byte
      // 2 of 0xC1 gives Q_NEAR_END_OF_MEDIA and 0xC0 gives Q_FILEMARK_ENCOUNTERED.
      if (Eom) return R(2, Q_NEAR_END_OF_MEDIA);
      if (Fm) return R(1, Q_FILEMARK_ENCOUNTERED);
      if (Asc == 0x18) return R(0, Q_BAD_BLOCK);
      return 0;
    case 2:
      if (Asc == 4) {
        if (Ascq == 1 || Ascq == 4 || Ascq == 8) return R(3, Q_NOT_READY);
        if (Ascq == 3) return R(1, Q_NO_MEDIA);
        return R(0, Q_NOT_READY);
      }
      if (Asc == 6) return R(1, Q_BLANK_BLOCK);
      if (Asc == 0x53 && Ascq == 2) return R(1, Q_REMOVE_MEDIA);
      if (Asc == 0x5A) return 0;
      return R(1, Q_NOT_READY);
    case 3:
      if (Asc == 0x3B) return R(1, Q_SEEK_ERROR);
      if (Eom) return R(1, Q_BLANK_BLOCK);
      if (Asc == 0x0C) return (c3 && (Ascq == 7 || Ascq == 9)) ? R(3, Q_DELETED_BLOCK) : R(3, Q_BAD_BLOCK);
      if (Asc == 0x11 && Ascq == 2 && D.Tape && D.GeometryMode) return R(1, Q_DELETED_BLOCK);
      if (Asc == 0x14 && D.Tape && !D.GeometryMode) return R(0, Q_BLANK_BLOCK);
      if (Asc == 0x15) return Ascq == 2 ? R(1, Q_DIAG_ERROR) : R(3, Q_BAD_BLOCK);
      if (Asc == 0x80 && D.Tape && D.DensityCode == 23) return R(2, Q_INVALID_MEDIA);
      if (Asc == 0x98) return (c3 && Ascq == 3) ? R(2, Q_DELETED_BLOCK) : R(3, Q_BAD_BLOCK);
      return R(1, Q_BAD_BLOCK);
    case 4:
      if (Asc == 0x15) return R(2, Q_SEEK_ERROR);
      if (Eom) return R(1, Q_END_OF_MEDIA);
      if (c3 && Asc == 0x0C) return R(2, Q_BAD_BLOCK);
      if (Asc == 9) return R(3, Q_SEEK_ERROR);
      return R(0, Q_DIAG_ERROR);
    case 5:
      if (Asc == 0x72) return R(0, Q_FORMAT_FAILED);
      if (Asc == 0x27 || (Asc == 0x30 && Ascq == 0xF8)) return R(1, Q_WRITE_PROTECT);
      return R(0, Q_INVALID_COMMAND);
    case 6:
      if (Asc == 0x2E) return R(3, Q_NOT_READY);
      if (Asc == 0x53 && Ascq == 0x80) return R(0, Q_REMOVE_MEDIA);
      *Absent = TRUE;
      return R(2, Q_NO_MEDIA);
    case 7: return R(0, Q_WRITE_PROTECT);
    case 8: return R(2, Q_BLANK_BLOCK);
    case 0x0B:
      if (c1 && Asc == 0xAD) return R(2, Q_DELETED_BLOCK);
      if (Asc == 0x10 && Ascq == 2) return R(0, Q_DELETED_BLOCK);
      return R(2, Q_DRIVE_ERROR);
    case 0x0D:
      if (c1 && Asc == 0xAA) return R(3, Q_DELETED_BLOCK);
      return R(2, Q_END_OF_MEDIA);
    case 0x0E: return R(2, Q_BAD_BLOCK);
    default: return R(1, Q_DRIVE_ERROR);  // 9, 0x0A, 0x0C, 0x0F
  }
}

}  // namespace

CdbSenseOutcome CdbDecodeSenseData(const CdbSenseDrive& Drive, const UCHAR* Sense, ULONG Length) {
  CdbSenseOutcome out = {};
  // A null Sense reads as zeros, so the response code is 0 and the result is Q_DRIVE_ERROR.
  auto at = [&](ULONG i) -> UCHAR { return (Sense != nullptr && i < Length) ? Sense[i] : 0; };
  UCHAR response = at(0) & 0x7F;
  if (response != 0x70 && response != 0x71) {
    out.Result = R(0, Q_DRIVE_ERROR);
    return out;
  }
  out.Valid = (at(0) & 0x80) != 0;
  out.Information = (ULONG(at(3)) << 24) | (ULONG(at(4)) << 16) | (ULONG(at(5)) << 8) | at(6);
  UCHAR asc = at(12), ascq = at(13);
  if ((Drive.AnsiVersion & 7) == 1) {
    out.ExtendedDetail = (ULONG(at(8)) << 8) | at(9);
    // With both codes cleared, Decode can go by the key and the flag bits alone: key 3 without Eom
    // ends as Q_BAD_BLOCK.
    asc = ascq = 0;
  } else {
    out.ExtendedDetail = (ULONG(asc) << 8) | ascq;
  }
  UCHAR b2 = at(2);
  out.Result = Decode(Drive, b2 & 0x0F, b2 & 0x80, b2 & 0x40, b2 & 0x20, asc, ascq, &out.MediaAbsent);
  return out;
}
