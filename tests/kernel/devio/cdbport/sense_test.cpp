// The sense decoding table, case by case.
#include <gtest/gtest.h>

#include <vector>

#include "cdb/sense.h"

namespace {

// One row: the sense bytes to build, the drive they come from and the result word expected for
// that pair.
struct SenseCase {
  const char* name;
  UCHAR key, asc, ascq;
  UCHAR flags;  // byte 2 high bits: FM 0x80, EOM 0x40, ILI 0x20
  CdbSenseDrive drive;
  USHORT expected;
};

// The initialisers are positional and must follow the field order of CdbSenseDrive.
constexpr CdbSenseDrive kPlain = {0, FALSE, FALSE, 0, 2};
constexpr CdbSenseDrive kClass3 = {3, FALSE, FALSE, 0, 2};
constexpr CdbSenseDrive kClass4 = {4, FALSE, FALSE, 0, 2};
constexpr CdbSenseDrive kClass1 = {1, FALSE, FALSE, 0, 2};
// The same sense can decode differently for a tape: 5/5A/01 gives 0x23D4 here but 0x2397 with
// kPlain.
constexpr CdbSenseDrive kTape = {0, TRUE, FALSE, 23, 2};
constexpr CdbSenseDrive kTapeGeometry = {0, TRUE, TRUE, 0, 2};

TEST(SenseTable, DecodesByFirstMatchingRule) {
  // Expected 0 means the sense is no error, as for recovered key 1 with ASC 0x17. Key 0 alone is
  // not enough for that: with ASCQ 4 it gives 0, but with no ASCQ and no flags it gives 0x230E.
  // The nonzero words share the high byte 0x23, so the rows are told apart by the low byte.
  const SenseCase cases[] = {
      {"incompatible medium", 2, 0x30, 0, 0, kPlain, 0x2353},
      {"no medium", 2, 0x3A, 0, 0, kPlain, 0x2314},
      {"class 3 deleted", 3, 0x3B, 0x0F, 0, kClass3, 0x2345},
      {"removal prevented tape", 5, 0x5A, 1, 0, kTape, 0x23D4},
      {"removal prevented", 5, 0x5A, 1, 0, kPlain, 0x2397},
      {"class 4 ASC 28", 6, 0x28, 0, 0, kClass4, 0x23D0},
      {"class 4 ASC B5", 3, 0xB5, 0, 0, kClass4, 0x23C4},
      {"key 0 ascq 4", 0, 0, 4, 0, kPlain, 0},
      {"key 0 filemark", 0, 0, 1, 0x80, kTape, 0x2306},
      {"key 0 eom", 0, 0, 2, 0x40, kTape, 0x2362},
      {"key 0 ili", 0, 0, 0, 0x20, kTape, 0x2329},
      {"key 0 other", 0, 0, 0, 0, kPlain, 0x230E},
      {"key 1 recovered", 1, 0x17, 0, 0, kPlain, 0},
      {"key 1 0x18", 1, 0x18, 0, 0, kPlain, 0x2303},
      {"becoming ready", 2, 4, 1, 0, kPlain, 0x23D0},
      {"format in progress", 2, 4, 4, 0, kPlain, 0x23D0},
      {"manual intervention", 2, 4, 3, 0, kPlain, 0x2354},
      {"not ready cause unknown", 2, 4, 0, 0, kPlain, 0x2310},
      {"not ready other", 2, 0x57, 0, 0, kPlain, 0x2350},
      {"medium error", 3, 0x11, 0, 0, kPlain, 0x2343},
      {"write error class 3", 3, 0x0C, 7, 0, kClass3, 0x23C5},
      {"write error", 3, 0x0C, 0, 0, kPlain, 0x23C3},
      {"tape geometry", 3, 0x11, 2, 0, kTapeGeometry, 0x2345},
      {"tape blank", 3, 0x14, 0, 0, kTape, 0x2304},
      {"tape density 23", 3, 0x80, 0, 0, kTape, 0x2393},
      {"hardware", 4, 0x44, 0, 0, kPlain, 0x2312},
      {"illegal", 5, 0x24, 0, 0, kPlain, 0x2320},
      {"write protect", 5, 0x27, 0, 0, kPlain, 0x2359},
      {"format failed", 5, 0x72, 0, 0, kPlain, 0x2309},
      {"ua format", 6, 0x2E, 0, 0, kPlain, 0x23D0},
      {"ua other", 6, 0x29, 0, 0, kPlain, 0x2394},
      {"data protect", 7, 0, 0, 0, kPlain, 0x2319},
      {"blank check", 8, 0, 0, 0, kPlain, 0x2384},
      {"aborted class 1", 0x0B, 0xAD, 0, 0, kClass1, 0x2385},
      {"aborted", 0x0B, 0, 0, 0, kPlain, 0x238E},
      {"overflow", 0x0D, 0, 0, 0, kPlain, 0x23A6},
      {"miscompare", 0x0E, 0, 0, 0, kPlain, 0x2383},
      {"vendor key", 9, 0, 0, 0, kPlain, 0x234E},
  };
  for (const SenseCase& c : cases) {
    // Fixed-format sense: 0x70 marks a current error, byte 7 says 10 more bytes follow the first 8
    // (18 in all), and bytes 12 and 13 hold ASC and ASCQ. The key fills the low four bits of byte
    // 2, so OR-ing in the flags cannot disturb it.
    UCHAR s[18] = {0x70, 0, UCHAR(c.key | c.flags), 0, 0, 0, 0, 10, 0, 0, 0, 0, c.asc, c.ascq};
    EXPECT_EQ(c.expected, CdbDecodeSenseData(c.drive, s, sizeof(s)).Result) << c.name;
  }
}

TEST(SenseTable, MalformedAndShortSenseDecodeSafely) {
  // 0x12 is no sense response code, so key 3 and ASC 0x11 must be ignored; under 0x70 the same
  // pair gives 0x2343. The length byte of 0xFF also claims more than the 18 bytes passed.
  UCHAR garbage[18] = {0x12, 0, 3, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0x11};
  EXPECT_EQ(0x230E, CdbDecodeSenseData(kPlain, garbage, sizeof(garbage)).Result);
  UCHAR shortSense[3] = {0x70, 0, 2};  // ASC missing: reads as 0
  // Key 2 still counts, and with ASC 0 it falls to the general not-ready result, as ASC 0x57 does
  // in the table.
  EXPECT_EQ(0x2350, CdbDecodeSenseData(kPlain, shortSense, sizeof(shortSense)).Result);
  // No sense at all ends like the unrecognised one above, not as success.
  EXPECT_EQ(0x230E, CdbDecodeSenseData(kPlain, nullptr, 0).Result);
}

TEST(SenseTable, InformationAndDetailRecorded) {
  // 0xF0 is 0x70 with the valid bit set, which vouches for the information field in bytes 3 to 6,
  // read high byte first. Bytes 8 and 9 differ from bytes 12 and 13 so that the checks show which
  // pair the detail came from.
  UCHAR s[18] = {0xF0, 0, 3, 1, 2, 3, 4, 10, 0xAA, 0xBB, 0, 0, 0x11, 0x05};
  CdbSenseOutcome o = CdbDecodeSenseData(kPlain, s, sizeof(s));
  EXPECT_TRUE(o.Valid);
  EXPECT_EQ(0x01020304u, o.Information);
  EXPECT_EQ(0x1105u, o.ExtendedDetail);
  CdbSenseDrive ansi1 = kPlain;
  // For this version the detail is taken from bytes 8 and 9, giving 0xAABB instead of 0x1105,
  // while key 3 still decides the result.
  ansi1.AnsiVersion = 1;
  o = CdbDecodeSenseData(ansi1, s, sizeof(s));
  EXPECT_EQ(0xAABBu, o.ExtendedDetail);
  EXPECT_EQ(0x2343, o.Result) << "ASC and ASCQ count as 0";
}

}  // namespace
