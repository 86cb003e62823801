// The records crossing to the clients: result words and the lengths queued requests carry.
// Layouts are checked at compile time where the records are defined.
#include <gtest/gtest.h>

#include "requests/engine.h"

#include <cstring>

namespace {

// The detail is the high byte of the word: 0x4356 carries 0x43. Each word is split and then
// rebuilt with QResult, so the three parts together must hold the whole word.
TEST(Records, ResultWord_SplitsIntoCodeClassAndDetail) {
  struct { QRESULT Word; UCHAR Code, Class, Detail; } rows[] = {
      {QR_DIAG_REFUSED, Q_BAD_REQUEST, 1, 0x05}, {QR_TAPE_REFUSED, Q_BAD_REQUEST, 1, 0x06},
      {QR_CLASS_REFUSED, Q_BAD_REQUEST, 2, 0x06}, {QR_ABORTED, Q_ABORTED, 1, 0x26},
      {QR_ERROR_PENDING, Q_ERROR_PENDING, 1, 0x26}, {0x4356, Q_NEW_MEDIA, 1, 0x43},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.Code, QCode(row.Word)) << std::hex << row.Word;
    EXPECT_EQ(row.Class, QClass(row.Word)) << std::hex << row.Word;
    EXPECT_EQ(row.Detail, QDetail(row.Word)) << std::hex << row.Word;
    EXPECT_EQ(row.Word, QResult(row.Code, row.Class, row.Detail));
  }
}

// The unaligned fields of the media record land where clients read them.
TEST(Records, MediaInfo_UnalignedFieldsAtTheirOffsets) {
  // Zeroed first, so that bytes no assignment below touches read as 0.
  MEDIA_INFO mi{};
  mi.MediaKind = MK_DVD | MK_REWRITABLE;
  mi.WriteCaps = WC_DVDPRW | WC_CDR;
  UCHAR raw[sizeof(mi)];
  // Copying into a byte array allows odd offsets such as 29 to be checked without an unaligned
  // access, and pins the byte order as well.
  std::memcpy(raw, &mi, sizeof(mi));
  EXPECT_EQ(0x02, raw[29]);
  EXPECT_EQ(0x02, raw[30]);
  EXPECT_EQ(0x00, raw[31]);
  EXPECT_EQ(0x02, raw[32]);
  EXPECT_EQ(0x08, raw[33]);
}

TEST(Records, TransferLengths_PerCommand) {
  CdbClient c{};
  // MaxBuf is what QDIAG is expected to move in both directions; BlockSize scales the block
  // commands, so a Count of 3 becomes 3 * 2048 = 6144 bytes.
  c.Config.MaxBuf = 0x8000;
  c.BlockSize = 2048;
  // Read and Write are seen from the engine: QREAD fills the client's buffer and so counts as
  // Write, QWRITE as Read. Some lengths hang on another field: QTESTDMA moves a block only when
  // Data is set, and QCHECKMEDIA returns 20 bytes only with ASYNC_CLOSEMEDIA. QPREVENT moves
  // nothing despite its Count of 9.
  struct { UCHAR Command; USHORT Options; USHORT Count; ULONG_PTR Data; ULONG Read, Write; } rows[] = {
      {QDIAG, 0, 0, 0, 0x8000, 0x8000},
      {QCONFIGFIRST, 0, 0, 0, 0, 192},
      {QOPENDRIVE, 0, 0, 0, 42, 0},
      {QOPENMEDIA, 0, 0, 0, 0, 60},
      {QREAD, 0, 3, 0, 0, 6144},
      {QWRITE, 0, 3, 0, 6144, 0},
      {QFORMAT, 0, 0, 0, 0, 2048},
      {QTESTDMA, 0, 0, 0, 0, 0},
      {QTESTDMA, 0, 0, 0x1000, 2048, 0},
      {QREOPENMEDIA, 0, 0, 0, 60, 60},
      {QSLOTINFO, 0, 0, 0, 52, 52},
      {QSETNAME, 0, 11, 0, 11, 0},
      {QCHECKMEDIA, 0, 0, 0, 0, 0},
      {QCHECKMEDIA, ASYNC_CLOSEMEDIA, 0, 0, 0, 20},
      {QDRIVEPATH, 0, 4, 0, 0, 4},
      {QCHECKDRIVE, 0, 0, 0, 0, 142},
      {QPREVENT, 0, 9, 0, 0, 0},
  };
  for (const auto& row : rows) {
    IOREQ r{};
    r.Command = row.Command;
    r.Options = row.Options;
    r.Count = row.Count;
    r.Data = (PVOID)row.Data;
    // No row expects 1, so a command that leaves either length unset fails even where 0 is
    // expected.
    ULONG rd = 1, wr = 1;
    BOOLEAN overflow = FALSE;
    CdbTransferLengths(&c, &r, &rd, &wr, &overflow);
    EXPECT_EQ(row.Read, rd) << int(row.Command);
    EXPECT_EQ(row.Write, wr) << int(row.Command);
    EXPECT_FALSE(overflow);
  }
}

}  // namespace
