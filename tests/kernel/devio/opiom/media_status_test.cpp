// The status words the layer reports for each kind of medium as the engine opens it, and the
// geometry it takes from the engine's media record.
#include <fscore/operation.h>
#include <fscore/wire/media_records.h>

#include <cstring>

#include "optical_machine.h"

namespace {

// Set on every drive of this machine: the device is writable and had its medium at start.
constexpr ULONGLONG kDriveBits = S1_WRITABLE_DRIVE | S1_MEDIA_AT_BOOTUP;
constexpr ULONGLONG kOpen = S1_ENABLED | S1_MEDIAPRESENT | S1_PHYSMOUNTED;
constexpr ULONGLONG kFormatted = S1_PHYSFORMATTED | S1_FIXEDCAPACITY | S1_IMPLIEDSEEKS;
constexpr ULONGLONG kPacketWritable = S1_PHYSWRITABLE | S1_LIMITEDWRITEPASSES | S1_LOWDENSITY | S1_SESSIONOPEN;
constexpr ULONGLONG kAppendOnly =
    S1_PHYSWRITABLE | S1_HIGHDENSITY | S1_VOLATILEEOD | S1_APPENDONLY | S1_WRITEONCE | S1_SEEKEOD;
constexpr ULONGLONG kFormattable = S1_PHYSFORMATTABLE | S1_BLANK | S1_DUALDENSITY;

struct MediumCase {
  const char* Profile;
  ULONGLONG Status;
  ULONG Capacity;
};

class MediaStatus : public OpticalMachine, public ::testing::WithParamInterface<MediumCase> {};

TEST_P(MediaStatus, OpenReportsTheMediumsWordsAndGeometry) {
  Boot(GetParam().Profile);
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ULONG out = 0;
    EXPECT_EQ(GetParam().Status | kDriveBits, d->GetDriveStatus(d, &out));
    ULONG blockSize = 0, frameBlocks = 0, zero = 1, capacity = 0;
    o->Table.GetMetrics(d, &blockSize, &frameBlocks, &zero, &capacity);
    EXPECT_EQ(2048u, blockSize);
    EXPECT_EQ(32u, frameBlocks);
    EXPECT_EQ(0u, zero);
    EXPECT_EQ(GetParam().Capacity, capacity);
    // The same geometry in the core's MediaMetrics record, every word the layer leaves zeroed.
    MediaMetrics metrics;
    memset(&metrics, 0xFF, sizeof metrics);
    o->Table.GetMetricsEx(d, &metrics);
    EXPECT_EQ(2048u, metrics.BlockSize);
    EXPECT_EQ(32u, metrics.FrameBlocks);
    EXPECT_EQ(0u, metrics.FirstDataAddress);
    EXPECT_EQ(GetParam().Capacity, metrics.DataEndAddress);
    EXPECT_EQ(o->MediaByte, metrics.Sessions) << "the session count of the engine's media record";
    for (ULONG word : {metrics.FrameAddressIncrement, metrics.TrackFrames, metrics.MfmFormatCode,
                       metrics.MfmVolumeTableAddress, metrics.MfmMediaId, metrics.Tracks, metrics.FirstDirAddress,
                       metrics.Reserved[0], metrics.Reserved[1]})
      EXPECT_EQ(0u, word);
    o->Table.Close(o);
  });
}

// A CD-RW formatted in packets is written in place as a blank one is: after a power cycle it is
// still formattable and writable, but it holds its session and is not blank.
TEST_F(OpticalMachine, FormattedCdRwIsNotBlankAfterAPowerCycle) {
  Boot("CD-RW");
  InCore([&] {
    OpioDrive* o = Layer();
    ASSERT_EQ(o, o->Table.Open(Drive()));
    EXPECT_TRUE(o->StatusLow & Low(S1_BLANK)) << "new, it is blank";
    ASSERT_TRUE(o->Table.InitMedia(o, INIT_MEDIA_FORMAT));
    o->Table.Close(o);
  });
  PowerCycle();
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ULONG out = 0;
    const ULONGLONG status = d->GetDriveStatus(d, &out);
    EXPECT_FALSE(status & S1_BLANK);
    EXPECT_EQ(kFormatted | kPacketWritable | S1_PHYSFORMATTABLE,
              status & (kFormatted | kPacketWritable | S1_PHYSFORMATTABLE));
    o->Table.Close(o);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Media, MediaStatus,
    ::testing::Values(
        // Blank: written at its end only, with no session yet.
        MediumCase{"CD-R",
                   kOpen | kFormatted | kAppendOnly | S1_BLANK | S1_SESSIONS | S1_OPTICAL_CD | S1_OPTICAL_WRITEONCE,
                   359849},
        MediumCase{"CD-RW",
                   kOpen | kFormatted | kPacketWritable | S1_SESSIONS | kFormattable | S1_OPTICAL_CD |
                       S1_OPTICAL_REWRITABLE | S1_REWRITES,
                   359849},
        // Blank: not writable until a format starts on it.
        MediumCase{"DVD+RW",
                   kOpen | kFormatted | kFormattable | S1_OPTICAL_DVD | S1_OPTICAL_REWRITABLE | S1_OPTICAL_PLUSR |
                       S1_HARDWARE_DEFECT_MAPPING | S1_PHYSREADABLE,
                   2295104},
        MediumCase{"DVD-RW",
                   kOpen | kFormatted | kPacketWritable | kFormattable | S1_OPTICAL_DVD | S1_OPTICAL_REWRITABLE |
                       S1_PHYSREADABLE | S1_REWRITES,
                   2297888},
        // A pressed disc: readable, never writable; its capacity stays the record's when the end
        // of its last session does not resolve.
        MediumCase{"DVD-ROM", kOpen | kFormatted | S1_SESSIONS | S1_OPTICAL_DVD | S1_PHYSREADABLE, 2298496},
        // Unformatted: formattable, not writable until formatted.
        MediumCase{"BD-RE",
                   kOpen | kFormatted | kFormattable | S1_OPTICAL_BD | S1_OPTICAL_REWRITABLE |
                       S1_HARDWARE_DEFECT_MAPPING | S1_PHYSREADABLE,
                   12219392}),
    [](const ::testing::TestParamInfo<MediumCase>& I) {
      std::string n;
      for (const char* p = I.param.Profile; *p; ++p) n += isalnum(*p) ? *p : (*p == '+' ? 'P' : '_');
      return n;
    });

}  // namespace
