// The tape tables and model predicates: which drives belong to which family, the density
// tables and the speed code a model gets at a transfer rate.
#include "tape/tape_engine.h"

#include <gtest/gtest.h>

namespace {

// Each identity goes through all the predicates, so a row also pins the families a drive must stay
// out of; a broader match in one predicate shows up as a failure in another's column.
TEST(TapeModels, PredicatesByVendorProductAndRevision) {
  const struct {
    const char* vendor;
    const char* product;
    const char* revision;
    // 0 means not an 8 mm drive. Some models give their own number, such as 8205 for EXB8205XL,
    // while EXB-8500 and EXB-8200X give 8000.
    USHORT eightMm;
    USHORT exb25;
    // These flags are not exclusive: the 8 mm rows set both dat and wangtek, and VIPER 2525 sets
    // dat and viper.
    bool dat, wangtek, viper, tested;
    UCHAR kind;
  } rows[] = {
      {"EXABYTE", "EXB-8200", "", 8200, 0, true, true, false, false, 0},
      {"EXABYTE", "EXB8205XL", "", 8205, 0, true, true, false, false, 0},
      {"EXABYTE", "EXB-8900", "", 8900, 0, true, true, false, false, 0},
      {"EXABYTE", "EXB-8500", "", 8000, 0, true, true, false, false, 0},
      {"EXABYTE", "EXB-8200X", "", 8000, 0, true, true, false, false, 0},  // not the 8200 itself
      {"EXABYTE", "EXB-2501", "", 0, 2501, false, false, false, false, 0},
      {"Excel", "anything", "", 0, 2501, false, false, false, false, 0},
      {"WANGTEK", "5150ES", "", 0, 0, false, true, false, false, 0},
      {"ARCHIVE", "VIPER 2525", "", 0, 0, true, false, true, false, 0},
      {"ARCHIVE", "VIPER 150", "", 0, 0, false, false, true, false, 0},
      {"ARCHIVE", "Python 28388", "", 0, 0, true, false, false, false, 0},
      {"SONY", "SuperStation", "", 0, 0, true, false, false, false, 2},
      {"AIWA", "TD-A10", "", 0, 0, false, false, false, false, 2},
      {"AIWA", "TD-A100", "", 0, 0, false, false, false, false, 0},  // whole names only
      {"OnStream", "DI-30 FAST", "", 0, 0, false, false, false, false, 1},
      {"QX", "QXD-2000", "1.00", 0, 0, true, false, false, true, 0},
      {"QX", "QXD-2000", "1500", 0, 0, true, false, false, false, 0},  // older firmware
      {"QX", "QXD-2000", "1812", 0, 0, true, false, false, true, 0},   // except this one
      {"QX", "QXD-12000", "1.00", 0, 0, true, false, false, false, 0},
      {"EXABYTEX", "EXB-8200", "", 0, 0, false, false, false, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.vendor) + " " + r.product + " " + r.revision);
    EXPECT_EQ(r.eightMm, CdbExabyte8mmModel(r.vendor, r.product));
    EXPECT_EQ(r.exb25, CdbExabyte25Model(r.vendor, r.product));
    EXPECT_EQ(r.dat, bool(CdbDatFamily(r.vendor, r.product)));
    EXPECT_EQ(r.wangtek, bool(CdbWangtekFamily(r.vendor, r.product)));
    EXPECT_EQ(r.viper, bool(CdbViperModel(r.vendor, r.product)));
    // Only this predicate takes the revision: the three QXD-2000 rows differ in nothing else, and
    // 1500 alone turns the result false.
    EXPECT_EQ(r.tested, bool(CdbTestedTapeModel(r.vendor, r.product, r.revision)));
    EXPECT_EQ(r.kind, CdbTapeKind(r.vendor, r.product));
  }
}

TEST(TapeTables, DensityRecordsCapacitiesAndSpeedCodes) {
  // The second argument is an 8 mm model value as in the table above, 0 for other drives; density
  // 21 has 1000 with 0 but no capacity with 8000.
  EXPECT_EQ(1000u, CdbDensityCapacity(21, 0));
  EXPECT_EQ(0u, CdbDensityCapacity(21, 8000)) << "another format on 8 mm drives";
  EXPECT_EQ(0u, CdbDensityCapacity(99, 0));
  EXPECT_EQ(1024, CdbTapeFormatOf(21, 0).BlockSize);
  EXPECT_EQ(0, CdbTapeFormatOf(21, 8000).BlockSize);
  EXPECT_EQ(1u, CdbTapeFormatOf(21, 8000).ReverseSeeks);
  // 32768 does not fit a signed 16-bit field, so this fails if BlockSize is ever narrowed to one.
  EXPECT_EQ(32768, CdbTapeFormatOf(39, 0).BlockSize);

  // Product and rate decide together: 0x4000 gives 3 on a QXT-250 but 2 on a QXT-150. 0x3000 gives
  // 0 although 0x1000 and 0x4000 have codes, so rates are not rounded to a neighbour.
  const struct {
    const char* product;
    USHORT rate;
    UCHAR code;
  } speeds[] = {{"QXT-250", 0x4000, 3}, {"QXT-150", 0x4000, 2}, {"QXT-150", 0x2000, 0},
                {"QXT-250", 0x3000, 0}, {"QXT-250", 0x1000, 1}};
  for (const auto& s : speeds) EXPECT_EQ(s.code, CdbTapeSpeedCode("QX", s.product, s.rate)) << s.product << " " << s.rate;
  EXPECT_EQ(0, CdbTapeSpeedCode("NOBODY", "X", 0x4000));

  EXPECT_EQ(3, CdbTapeAlertSeverity(4));
  EXPECT_EQ(1, CdbTapeAlertSeverity(19));
  EXPECT_EQ(0, CdbTapeAlertSeverity(47));
  // TapeAlert flags run from 1 to 64, so 65 lies just past the last and must give 0, the same
  // answer as flag 47 within the range.
  EXPECT_EQ(0, CdbTapeAlertSeverity(65));
}

}  // namespace
