// The drive command library's translations: media flags from a drive's Status1 and the bit of
// each write speed.
#include <gtest/gtest.h>

#include <disc/ccilib.h>
#include <fscore/wire/status_words.h>

#include "ccilib/ccilib_tables.h"

namespace {

// Checks two pure translations against tables of expected values, with no drive or session
// involved. The first turns a Status1 word into media flags, compared as a whole so that an extra
// flag fails as surely as a missing one. The second turns a speed in kB/s into a single bit, and
// also checks that no two listed speeds share one.
TEST(CciTables, MediaFlagsFollowTheOpticalBits) {
  struct Row {
    const char* What;
    ULONGLONG Status1;
    uint32_t Flags;
  };
  // Rows without S1_PHYSWRITABLE expect CCI_MEDIA_READ_ONLY, down to a status of 0. Background
  // formatting is expected for DVD+RW and CD-RW but not for DVD-RW, DVD-RAM or BD-RE.
  const Row rows[] = {
      {"DVD+RW", S1_PHYSWRITABLE | S1_OPTICAL_DVD | S1_OPTICAL_PLUSR | S1_OPTICAL_REWRITABLE,
       CCI_MEDIA_REWRITABLE | CCI_MEDIA_DVD_PLUS_RW | CCI_MEDIA_BACKGROUND_FORMATTABLE},
      {"CD-RW", S1_PHYSWRITABLE | S1_OPTICAL_CD | S1_OPTICAL_REWRITABLE,
       CCI_MEDIA_REWRITABLE | CCI_MEDIA_BACKGROUND_FORMATTABLE},
      {"CD-R", S1_PHYSWRITABLE | S1_OPTICAL_CD | S1_OPTICAL_WRITEONCE, CCI_MEDIA_WRITE_ONCE},
      {"CD-ROM", S1_OPTICAL_CD, CCI_MEDIA_CD_ROM | CCI_MEDIA_READ_ONLY},
      {"DVD-ROM", S1_OPTICAL_DVD, CCI_MEDIA_DVD_ROM | CCI_MEDIA_READ_ONLY | CCI_MEDIA_DVD_DASH_R},
      {"DVD-RW", S1_PHYSWRITABLE | S1_OPTICAL_DVD | S1_OPTICAL_REWRITABLE,
       CCI_MEDIA_REWRITABLE | CCI_MEDIA_DVD_DASH_RW},
      {"DVD+R DL", S1_PHYSWRITABLE | S1_OPTICAL_DVD | S1_OPTICAL_PLUSR | S1_OPTICAL_WRITEONCE | S1_DUALLAYER,
       CCI_MEDIA_WRITE_ONCE | CCI_MEDIA_DVD_PLUS_R | CCI_MEDIA_DVD_DUAL_LAYER},
      {"DVD-RAM", S1_PHYSWRITABLE | S1_OPTICAL_DVD | S1_OPTICAL_RAM | S1_OPTICAL_REWRITABLE,
       CCI_MEDIA_REWRITABLE | CCI_MEDIA_DVD_RAM},
      {"BD-RE", S1_PHYSWRITABLE | S1_OPTICAL_BD | S1_OPTICAL_REWRITABLE, CCI_MEDIA_REWRITABLE | CCI_MEDIA_BD},
      {"Mount Rainier CD-RW",
       S1_PHYSWRITABLE | S1_OPTICAL_CD | S1_OPTICAL_REWRITABLE | S1_MOUNT_RAINER_DEVICE | S1_HARDWARE_DEFECT_MAPPING,
       CCI_MEDIA_REWRITABLE | CCI_MEDIA_BACKGROUND_FORMATTABLE | CCI_MEDIA_MOUNT_RAINER},
      {"no status", 0, CCI_MEDIA_READ_ONLY},
  };
  for (const Row& row : rows) EXPECT_EQ(row.Flags, ccilib::MediaFlags(row.Status1)) << row.What;
}

// Every speed the drive lists has a bit of its own: 16x is no longer folded into 10x.
TEST(CciTables, EachWriteSpeedHasItsOwnBit) {
  struct Row {
    uint32_t KiloBytesPerSecond;
    uint32_t Bit;
  };
  // The rows with bit 0 show that a speed is not rounded to a neighbour: 529 lies between 353 and
  // 706 and gets nothing, and 17600 lies above the highest listed speed, 16896.
  const Row rows[] = {{176, 0x1},       {353, 0x2},   {706, 0x4},   {1059, 0x8},       {1411, 0x10},
                      {1765, 0x20},     {2117, 0x40}, {2822, 0x80}, {3528, 0x100},     {4234, 0x200},
                      {16896, 0x8000000}, {0, 0},     {529, 0},     {3882, 0},         {17600, 0}};
  uint32_t seen = 0;
  for (const Row& row : rows) {
    EXPECT_EQ(row.Bit, ccilib::WriteSpeedBit(row.KiloBytesPerSecond)) << row.KiloBytesPerSecond << " kB/s";
    // Bits of earlier rows gather in seen: at 353 it holds 0x1, and 0x2 does not overlap it. Rows
    // without a bit pass however often they occur.
    EXPECT_FALSE(seen & row.Bit) << "bit " << row.Bit << " taken twice";
    seen |= row.Bit;
  }
}

}  // namespace
