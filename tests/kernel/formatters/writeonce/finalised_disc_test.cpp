// A disc finalised at a dismount, on every write-once kind: what its last session holds is
// read whole, its addresses are the recorder's, and it mounts read-only with nothing free.
#include <fscore/status.h>

#include "vat_volume_image.h"
#include "write_once_machine.h"

namespace {

using namespace udfa_test;

class FinalisedDisc : public WriteOnceMachine, public testing::WithParamInterface<const char*> {
 protected:
  // The start of the disc's last session and the end of its last track, as the recorder keeps them.
  void LastSession(ULONG* Start, ULONG* End, bool* Complete) {
    Recorder()->WithMedium([&](storage::Medium* M) {
      const storage::MediumState& s = M->State();
      *Complete = s.Disc == storage::DiscStatus::Complete;
      const uint32_t session = s.Sessions.back().Number;
      for (auto t = s.Tracks.rbegin(); t != s.Tracks.rend() && t->Session == session; ++t) *Start = t->Start;
      *End = s.Tracks.back().End();
    });
  }
};

// A file goes into a first session, which is closed, and another into the next one just
// before the finalise: the last blocks of the disc hold that file's table.
TEST_P(FinalisedDisc, LastSessionIsReadWholeAndTheVolumeIsReadOnly) {
  FormatBlank(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  const Bytes first = testtools::PatternBytes(3000, 1), last = testtools::PatternBytes(5000, 2);
  PutFile(u"\\FIRST.BIN", first);
  DismountAndMountAgain(OPFLAG_UNMOUNT_CLOSESESSION);
  ASSERT_FALSE(HasFatalFailure());
  PutFile(u"\\LAST.BIN", last);
  DismountAndMountAgain(OPFLAG_UNMOUNT_FINALIZE);
  ASSERT_FALSE(HasFatalFailure());

  ULONG start = 0, end = 0;
  bool complete = false;
  LastSession(&start, &end, &complete);
  ASSERT_TRUE(complete) << "the recorder finalised the disc";
  EXPECT_EQ(first, ReadBack(u"\\FIRST.BIN"));
  EXPECT_EQ(last, ReadBack(u"\\LAST.BIN"));
  UdfaVolume* volume = Volume();
  EXPECT_EQ(start, volume->Layout.SessionStart);
  EXPECT_EQ(end, volume->Layout.RecordedEnd);
  EXPECT_EQ(end, volume->Layout.Capacity);
  EXPECT_FALSE(volume->Layout.Appendable());

  ULONG status2 = 0;
  InCore([&] { return Drive()->GetDriveStatus(Drive(), &status2); });
  EXPECT_NE(0u, status2 & S2_READONLY);
  EXPECT_EQ(0u, FsInfo().Flags & FSINFO_APPENDABLE);
  EXPECT_EQ(0u, Stats().Remaining);
  ULONG code = 0;
  EXPECT_EQ(nullptr, Create(u"\\AFTER.BIN", &code));
  EXPECT_NE(0u, code);
  testtools::TempFolder out;
  const testtools::UdfInfoReport judged = testtools::UdfInfo(TakeOut(out));
  EXPECT_TRUE(judged.Accepted) << judged.Output;
}

INSTANTIATE_TEST_SUITE_P(Media, FinalisedDisc, testing::Values("CD-R", "DVD+R", "DVD-R", "BD-R", "HD DVD-R"),
                         [](const testing::TestParamInfo<const char*>& Info) { return ProfileTestName(Info.param); });

}  // namespace
