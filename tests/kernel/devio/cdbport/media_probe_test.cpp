// The profile and feature probe of a media open: each emulated profile lands in its working
// class with its media flags; drives without disc information and drives that fail a feature
// query.
#include "cdb_test_fixture.h"
#include "engine_stack.h"
#include "media/media_open.h"

namespace {

// Checks how CdbProbeMedia turns a drive's answers into a device class, a recorder class and media
// flags. One test loads a disc of each listed profile into an emulated recorder, wakes the drive
// and reads its capabilities page, which the probe takes as input. The others hand the probe a
// made-up page and a scripted drive, to reach refusals and errors. Results land in the command and
// media state passed in, so the tests set the class and flags to known values before a probe.
const storage::DeviceIdentity kRecorder = {5, true, "YAMAHA", "CRW2200E", "1.0"};

class MediaProbe : public EngineStack {};

// Wakes the drive past the unit attention of a disc just loaded, as the open does.
USHORT Probe(CdbCommandState& S, CdbMediaState& M, USHORT Options = 0) {
  USHORT r = 0;
  // Gives up after five tries and returns the last error. The test clock is moved on before each
  // try, so no real time is spent waiting.
  for (int tries = 0; tries < 5; ++tries) {
    NtClockAdvance(1000);
    UCHAR startState = 0;
    r = CdbWakeDrive(&S, FALSE, &startState);
    if (r == 0) break;
  }
  if (r != 0) return r;
  UCHAR page[8 + 38];
  ULONG got = 0;
  BOOLEAN mmcLess = FALSE;
  r = CdbReadCapabilities(&S, &M, page, sizeof(page), &got, &mmcLess);
  if (r != 0) return r;
  // Passes on the length the drive returned, not the size of the buffer, so the probe can tell how
  // much of the page is filled.
  return CdbProbeMedia(&S, &M, page, got, Options);
}

TEST_F(MediaProbe, EachProfileLandsInItsClassWithItsFlags) {
  storage::Recorder* rec = AddRecorder(1, u'E', kRecorder);
  auto c = ClientForFirstDrive();
  ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
  CdbClient* engine = c->Engine();
  using namespace storage;
  const ULONG dvd = CDB_MEDIA_DVD, random = CDB_MEDIA_RANDOM_WRITABLE;
  // The flags do not simply follow the disc family: BD-R and HD DVD-R carry the DVD flag, while
  // BD-RE and HD DVD-RAM do not. Restricted overwrite lands in DEVCLASS_RWOPTICAL without the
  // random-writable flag.
  const struct {
    uint16_t profile;
    UCHAR workingClass;
    ULONG flags;
  } rows[] = {
      {kProfileCdR, DEVCLASS_WORM, 0},
      {kProfileCdRw, DEVCLASS_WORM, 0},
      {kProfileDvdR, DEVCLASS_WORM, dvd},
      {kProfileDvdRDl, DEVCLASS_WORM, dvd | CDB_MEDIA_DUAL_LAYER},
      {kProfileDvdRwSequential, DEVCLASS_WORM, dvd | CDB_MEDIA_REWRITABLE_DVD},
      {kProfileDvdPlusR, DEVCLASS_WORM, dvd | CDB_MEDIA_PLUS_R},
      {kProfileDvdPlusRDl, DEVCLASS_WORM, dvd | CDB_MEDIA_PLUS_R | CDB_MEDIA_DUAL_LAYER},
      {kProfileBdRSrm, DEVCLASS_WORM, dvd | CDB_MEDIA_BD},
      {kProfileHdDvdR, DEVCLASS_WORM, dvd | CDB_MEDIA_HDDVD},
      {kProfileDvdRam, DEVCLASS_RWOPTICAL, dvd | random | CDB_MEDIA_DEFECT_REPORTING},
      {kProfileDvdRwRestricted, DEVCLASS_RWOPTICAL,
       dvd | CDB_MEDIA_REWRITABLE_DVD | CDB_MEDIA_RESTRICTED_OVERWRITE},
      {kProfileDvdPlusRw, DEVCLASS_RWOPTICAL, dvd | CDB_MEDIA_REWRITABLE_DVD | random},
      {kProfileBdRe, DEVCLASS_RWOPTICAL, CDB_MEDIA_BD | random},
      {kProfileHdDvdRam, DEVCLASS_RWOPTICAL, CDB_MEDIA_HDDVD | random},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.profile);
    std::string error;
    auto disc = Medium::CreateBlank(Dir + "/probe" + std::to_string(n++), row.profile, 0, &error);
    ASSERT_TRUE(disc) << error;
    rec->RemoveMedium();
    rec->InsertMedium(std::move(disc));
    CdbCommandState& s = engine->Context.Command;
    CdbMediaState& m = engine->Context.Media;
    // Undoes the previous row's result, so that a class or flag left over from it cannot satisfy
    // this one.
    s.DeviceClass = DEVCLASS_WORM;
    m.Flags = 0;
    ASSERT_EQ(0, Probe(s, m));
    EXPECT_EQ(row.workingClass, s.DeviceClass);
    EXPECT_EQ(3u, s.RecorderClass) << "answered as an MMC drive";
    EXPECT_EQ(row.flags, m.Flags & ~CDB_MEDIA_MMC_PROBED);
    EXPECT_TRUE(m.Flags & CDB_MEDIA_MMC_PROBED);
  }
}

}  // namespace

namespace {

using namespace cdb_test;

class MediaProbeScripted : public DriveTest {};

// A recorder's capabilities page: reads CD-R and CD-RW.
std::vector<uint8_t> RecorderPage() {
  std::vector<uint8_t> p(8 + 38, 0);
  p[8] = 0x2A;
  // 0x24 is 36, the page's length after its first two bytes, which makes up the 38 allotted above.
  p[9] = 0x24;
  p[10] = 0x03;
  return p;
}

TEST_F(MediaProbeScripted, NoDiscInformationMeansAMediumWrittenInPlace) {
  std::vector<uint8_t> page = RecorderPage();
  // Starts from a class that the probe is expected to replace, so an untouched value would fail.
  S.DeviceClass = DEVCLASS_CDROM;
  Drive->Script = {Sense(5, 0x20)};  // READ DISC INFORMATION unknown
  CdbMediaState m{};
  ASSERT_EQ(0, CdbProbeMedia(&S, &m, page.data(), (ULONG)page.size(), CDB_OPEN_OPTION_8000));
  EXPECT_EQ(DEVCLASS_RWOPTICAL, S.DeviceClass);
  EXPECT_EQ(0u, S.RecorderClass);
  // CDB_MEDIA_MMC_PROBED is absent, and the open option passed in comes back as a media flag.
  EXPECT_EQ(CDB_MEDIA_RANDOM_WRITABLE | CDB_MEDIA_OPTION_8000, m.Flags);
}

TEST_F(MediaProbeScripted, RefusedFeaturesAreAbsentOtherFailuresEndTheProbe) {
  std::vector<uint8_t> page = RecorderPage();
  Drive->ReplyFor[scsiop::kReadDiscInformation] = std::vector<uint8_t>(34, 0);
  CdbMediaState m{};
  S.DeviceClass = DEVCLASS_CDROM;
  // Every feature refused: a CD recorder with a medium of no known kind.
  Drive->Answer = [](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    // Only the feature queries are refused; READ DISC INFORMATION still gets its 34 zero bytes, so
    // the drive counts as a recorder.
    if (C.Cdb[0] != scsiop::kGetConfiguration) return false;
    *R = Sense(5, 0x20);
    return true;
  };
  ASSERT_EQ(0, CdbProbeMedia(&S, &m, page.data(), (ULONG)page.size(), 0));
  EXPECT_EQ(DEVCLASS_WORM, S.DeviceClass);
  EXPECT_EQ(CDB_MEDIA_MMC_PROBED, m.Flags);

  // A medium error on a feature query ends the probe with it.
  Drive->Answer = [](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    if (C.Cdb[0] != scsiop::kGetConfiguration) return false;
    *R = Sense(3, 0x11);
    return true;
  };
  m = {};
  // The same query that was tolerated when refused with sense key 5 now fails with key 3, and the
  // probe returns that error as Q_BAD_BLOCK.
  EXPECT_EQ(Q_BAD_BLOCK, QCode(CdbProbeMedia(&S, &m, page.data(), (ULONG)page.size(), 0)));
  Drive->Answer = nullptr;
}

}  // namespace
