// Drive identification: quirk words, command-set classes, tape rates, DVD-RAM models.
#include <gtest/gtest.h>

#include "cdb/quirks.h"

namespace {

// Checks the pure lookups that turn a drive's inquiry strings into a quirk word, and the helpers
// that read such a word. Each test is a table or a few direct calls with no device behind them.
// The quirk word is the shared currency: the string lookup yields it, and the recorder class and
// the mask tests are derived from its bits.
TEST(QuirkTables, LookupByVendorProductRevision) {
  const struct {
    const char *vendor, *product, *revision;
    // Revision can decide the word: Grundig 1.25 gets 0x05800002, the same fallback as unknown,
    // empty and null names, while 1.26 gets 0x88003.
    ULONG expected;
  } cases[] = {
      {"YAMAHA", "CRW2200E", "1.0", 0x200002},
      {"RICOH", "MP6201S", "2.10", 0x204006},
      {"RICOH", "MP6201S", "2.20", 0x204002},
      {"RICOH", "MP6201S", "1.00", 0x20C006},
      {"NOBODY", "NOTHING", "1.0", 0x05800002},
      {"ARCHIVE", "CD-RW", "1.0", 0x10},
      {"OnStream", "ADR50", "1.0", 0x8},
      {"Grundig", "CDR100IPW", "1.25", 0x05800002},
      {"Grundig", "CDR100IPW", "1.26", 0x88003},
      {"SONY", "CD-RW  CRX100E", "1.0", 0x01E02000},
      {"ANYONE", "ARW4420", "1.0", 0x204002},
      {"qx", "QXR-2600 DVD", "1.0", 0x01A00002},
      {"", "", "", 0x05800002},
      {nullptr, nullptr, nullptr, 0x05800002},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, CdbLookupDeviceFlags(c.vendor, c.product, c.revision))
        << (c.vendor ? c.vendor : "null") << " " << (c.product ? c.product : "");
  }
}

TEST(QuirkTables, UnterminatedInquiryFieldsReadOnlyTheirWidth) {
  // The initialisers fill all 8, 16 and 4 bytes, leaving no terminating NUL, so the lookup must
  // stop at each field's width.
  char vendor[8] = {'M', 'A', 'T', 'S', 'H', 'I', 'T', 'A'};
  char product[16] = {'U', 'J', 'D', 'A', '7', '5', '0', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'};
  char revision[4] = {'1', '.', '0', '0'};
  EXPECT_EQ(0x0DA00002u, CdbLookupDeviceFlags(vendor, product, revision));
  EXPECT_FALSE(CdbDvdRamModel(vendor, product));
}

TEST(QuirkTables, RecorderClassByPrecedence) {
  // Rows with two class bits fix the precedence: 0x80000 beats 0x200000, 0x100000 beats 0x40000,
  // and 0x40000 beats 0x200000. With none of them set the class is 0.
  const struct {
    ULONG quirks;
    UCHAR expected;
  } cases[] = {{0x80000 | 0x200000, 1}, {0x100000 | 0x40000, 2}, {0x40000 | 0x200000, 4},
               {0x200000, 3},           {0x05800002, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.expected, CdbRecorderClassOf(c.quirks)) << std::hex << c.quirks;
  EXPECT_EQ(1, CdbRecorderClass("IMS", "CDD2600", "1.0"));
  EXPECT_EQ(4, CdbRecorderClass("JVC", "XR-W204", "1.0"));
}

TEST(QuirkTables, TapeRatesAndDvdRamModels) {
  // Nonzero starting values make the zero expected after a failed lookup meaningful.
  USHORT rate = 1, max = 1;
  EXPECT_TRUE(CdbTapeRates("QX", "QXT-150", &rate, &max));
  EXPECT_EQ(0x5000, rate);
  EXPECT_EQ(0x4000, max);
  EXPECT_TRUE(CdbTapeRates("QX", "QXT-525", &rate, &max));
  EXPECT_EQ(0xF000, rate);
  EXPECT_FALSE(CdbTapeRates("YAMAHA", "CRW2200", &rate, &max));
  // A miss clears the rate, so 0xF000 from the previous hit does not linger.
  EXPECT_EQ(0, rate);
  // The SONYX row shows that a vendor merely beginning with a listed name does not match.
  const struct {
    const char *vendor, *product;
    bool expected;
  } ram[] = {{"MATSHITA", "PD-2 LF-1000", true},  {"MATSHITA", "DVD-RAM LF-D201", true},
             {"MATSHITA", "DVD-RAM LF-D311", false}, {"MATSHITA", "DVD-RAM LF-D521", false},
             {"HITACHI", "GF-1050", true},         {"SONY", "DRX101", true},
             {"SONYX", "DRX101", false},           {"TOSHIBA", "SD-W2002", true}};
  for (const auto& c : ram) EXPECT_EQ(c.expected, bool(CdbDvdRamModel(c.vendor, c.product))) << c.product;
}

TEST(QuirkTables, HasAnyAndNoneOutside) {
  EXPECT_TRUE(CdbQuirkHasAny(0x200002, 0x2));
  EXPECT_FALSE(CdbQuirkHasAny(0x200000, 0x2));
  // Every bit of the word lies in the mask; the mask's extra 0x5000 does not matter. Below,
  // 0x00100000 is absent from the mask, so the test fails.
  EXPECT_TRUE(CdbQuirkHasNoneOutside(0x0DA00002, 0x0DA05002));
  EXPECT_FALSE(CdbQuirkHasNoneOutside(0x00100000, 0x0DA05002));
}

}  // namespace
