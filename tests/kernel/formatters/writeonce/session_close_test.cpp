// A session's close through the core's dismount and the sessions after it: a disc with no room
// for another session is closed and stays readable, and a closed session reopened by a change
// takes the changes after that one too.
#include <fscore/status.h>

#include "write_once_machine.h"

namespace {

using namespace udfa_test;

class SessionClose : public WriteOnceMachine, public testing::WithParamInterface<const char*> {};

// A blank CD-R of the parameter's blocks in E:, with a new volume on it.
class SmallDisc : public WriteOnceMachine, public testing::WithParamInterface<ULONG> {
 protected:
  void FormatBlankCdR() {
    const storage::ProfileInfo* profile = storage::FindProfileByName("CD-R");
    ASSERT_NE(nullptr, profile);
    std::string error;
    ASSERT_TRUE(storage::Medium::CreateBlank(Folder + "/media/E", profile->Number, GetParam(), &error)) << error;
    FormatBlank("CD-R");
  }
};

// A CD-R too small for the gap a close leaves before the next session and that session's start
// (a new volume leaves no room for files there either): the close succeeds, nothing more is
// written, and the volume of the closed session mounts again. On the smaller disc the recorder
// closes the disc itself; on the larger one the gap fits, the next session's start does not.
TEST_P(SmallDisc, SessionClosedWithoutRoomForAnotherMountsAgain) {
  FormatBlankCdR();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(0u, CoreDismount(OPFLAG_UNMOUNT_CLOSESESSION)) << "the close is reported as failed";
  std::vector<storage::TrackRecord> tracks;
  Recorder()->WithMedium([&](storage::Medium* M) { tracks = M->State().Tracks; });
  for (const auto& track : tracks)
    EXPECT_TRUE(track.Session == 1 || track.Blank()) << "session " << track.Session << " was started where none fits";
  CoreMount();
}

INSTANTIATE_TEST_SUITE_P(Capacity, SmallDisc, testing::Values(12000u, 13000u));

// What the volume counts as left (free space and everything its reservations hold) never
// exceeds what the recorder can still write, through a volume's creation, files each flushed
// (the recorder's link blocks after each), the session's close and the next session's start.
class SmallDiscSpace : public SmallDisc {
 protected:
  // Blocks past the recorder's append point of its last track.
  ULONG WritableOnDisc() {
    ULONG capacity = 0, next = 0;
    Recorder()->WithMedium([&](storage::Medium* M) {
      capacity = M->State().Capacity;
      if (!M->State().Tracks.empty()) next = M->State().Tracks.back().Next;
    });
    return capacity > next ? capacity - next : 0;
  }
  // The recorder adds its link blocks when it ends a write run, after the flush that sent the
  // last packet has returned; the volume learns of them from the flush the core makes once
  // the writes have ended. The figures are compared after that flush, read in the same hold
  // of the system lock, before anything else can write.
  void ExpectNoMoreThanTheDiscHolds(const std::string& When) {
    UdfaVolume* volume = Volume();
    ASSERT_NE(nullptr, volume);
    ULONG counted = 0, onDisc = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          return InCore([&] {
            Drive()->Flush(Drive());
            if (volume->Layout.PacketsInFlight || volume->Layout.PendingPackets) return false;
            counted = volume->Budget.Unreserved() + volume->Budget.TotalReserved();
            onDisc = WritableOnDisc();
            return true;
          });
        },
        "the writes in flight to end", [] { InCore([] { ThreadSleep(10); }); }))
        << When;
    EXPECT_LE(counted, onDisc) << When;
    EXPECT_LE(Stats().Remaining / kBlock, onDisc) << When << ": the free space reported";
  }
};

TEST_P(SmallDiscSpace, CountsNoMoreThanTheRecorderCanStillWrite) {
  FormatBlankCdR();
  ASSERT_FALSE(HasFatalFailure());
  ExpectNoMoreThanTheDiscHolds("created");
  for (int i = 0; i < 6; i++) {
    const std::string name = "\\F" + std::to_string(i);
    DRIVE_FILE file = Create(std::u16string(name.begin(), name.end()));
    if (!file) break;
    const Bytes data = testtools::PatternBytes(20000 * (i + 1), uint8_t(i));
    const bool written = SetSize(file, data.size()) && Write(file, 0, data.data(), ULONG(data.size()));
    Close(file);
    ASSERT_TRUE(InCore([&] { return Drive()->Flush(Drive()) != FALSE; }));
    ExpectNoMoreThanTheDiscHolds("after file " + std::to_string(i));
    if (!written) break;
  }
  CloseTheSession();
  ASSERT_FALSE(HasFatalFailure());
  ExpectNoMoreThanTheDiscHolds("the session closed");
}

INSTANTIATE_TEST_SUITE_P(Capacity, SmallDiscSpace, testing::Values(13000u, 40000u));

// A session closed while its volume stays mounted: the first change reopens it (copying the
// anchor the volume was created with), the changes after it go on in the reopened session, and
// every file reads back after a remount.
TEST_P(SessionClose, ChangesAfterTheReopeningChangeAreKept) {
  FormatBlank(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  const Bytes first = testtools::PatternBytes(3000, 5);
  PutFile(u"\\FIRST.BIN", first);
  CloseTheSession();
  ASSERT_FALSE(HasFatalFailure());
  const Bytes second = testtools::PatternBytes(70000, 6);
  const Bytes third = testtools::PatternBytes(5000, 7);
  PutFile(u"\\SECOND.BIN", second);
  PutFile(u"\\THIRD.BIN", third);
  ASSERT_TRUE(CreateDir(u"\\LATER"));
  Remount();
  EXPECT_EQ(first, ReadBack(u"\\FIRST.BIN"));
  EXPECT_EQ(second, ReadBack(u"\\SECOND.BIN"));
  EXPECT_EQ(third, ReadBack(u"\\THIRD.BIN"));
  EXPECT_TRUE(Exists(u"\\LATER"));
}

INSTANTIATE_TEST_SUITE_P(Media, SessionClose, testing::Values("CD-R", "DVD+R"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                           return std::string(Info.param) == "CD-R" ? "CDR" : "DVDPR";
                         });

}  // namespace
