// How the status display prints bit names, sizes, ratios, words and results.
#include <gtest/gtest.h>

#include <fscore/wire/command_packet.h>

#include "bit_names.h"

namespace {

TEST(StatusText, BitNamesShowEntriesWhoseBitsAreAllSetThreeToALine) {
  EXPECT_EQ("ENABLED MEDIAPRESENT WRITABLE_DRIVE \n",
            zev::BitNamesText(zev::kStatus1Names, S1_ENABLED | S1_MEDIAPRESENT | S1_WRITABLE_DRIVE));
  EXPECT_EQ("ENABLED MEDIAPRESENT PHYSMOUNTED \nOPTICAL_HD_DVD \n",
            zev::BitNamesText(zev::kStatus1Names, S1_ENABLED | S1_MEDIAPRESENT | S1_PHYSMOUNTED | S1_OPTICAL_HD_DVD));
  // Both names of a shared bit; a two-bit entry needs both bits.
  EXPECT_EQ("APPENDONLY SEEKEOD \n", zev::BitNamesText(zev::kStatus1Names, S1_APPENDONLY));
  EXPECT_EQ("", zev::BitNamesText(zev::kStatus2Names, 0x100000));
  EXPECT_EQ("READWRITEACTIVE \n", zev::BitNamesText(zev::kStatus2Names, S2_READWRITEACTIVE));
  EXPECT_EQ("TAPE SLOWSEEKS \n", zev::BitNamesText(zev::kCapabilitiesNames, CAPS_TAPE));
  EXPECT_EQ("REFRESHPENDING \n", zev::BitNamesText(zev::kFileSystemStatusNames, FSSTATUS_REFRESH_PENDING));
}

TEST(StatusText, WordsSizesRatiosAndResults) {
  EXPECT_EQ("322203F20023F", zev::Hex64Text(0x322203F20023FULL));
  EXPECT_EQ("2000000003", zev::Hex64Text(S1_WRITABLE_DRIVE | S1_ENABLED | S1_MEDIAPRESENT));
  EXPECT_EQ("1F", zev::Hex64Text(0x1F));
  EXPECT_EQ("1,000 bytes", zev::SizeText(1000));
  EXPECT_EQ("0 bytes", zev::SizeText(0));
  EXPECT_EQ("4,294,967,295 bytes", zev::SizeText(0xFFFFFFFFULL));
  EXPECT_EQ("4,194,304 KB", zev::SizeText(1ULL << 32));
  EXPECT_EQ("2.00:1", zev::RatioText(1000, 0, 499));
  EXPECT_EQ("0.00:1", zev::RatioText(0, 0, 0));
  // Words from the drivers that make no sense still print.
  EXPECT_EQ("0.00:1", zev::RatioText(5, 10, 1));
  EXPECT_EQ("184467440737095516.15:1", zev::RatioText(~0ULL, 0, 0));
  // Rounded to the nearest hundredth, and exact where the products pass 64 bits.
  EXPECT_EQ("0.67:1", zev::RatioText(2, 0, 2));
  EXPECT_EQ("1.00:1", zev::RatioText(~0ULL, 0, ~0ULL));
  EXPECT_EQ("4.00:1", zev::RatioText(~0ULL, 0, 1ULL << 62));
  EXPECT_EQ("3.33:1", zev::RatioText(1000000000000000000ULL, 0, 299999999999999999ULL));
  EXPECT_STREQ("operation successful", zev::ResultText(RESULT_SUCCESS));
  EXPECT_STREQ("ERROR: name too long", zev::ResultText(RESULT_NAMETOOLONG));
  EXPECT_STREQ("ENUM_????", zev::ResultText(13));
}

}  // namespace
