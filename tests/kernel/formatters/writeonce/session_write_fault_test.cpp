// Write errors from the recorder while a new session is started on a volume whose session was
// closed: the failure is reported, and the volume mounts again with every file.
#include <fscore/status.h>

#include "vat_volume_image.h"
#include "write_once_machine.h"

namespace {

using namespace udfa_test;

class SessionWriteFault : public WriteOnceMachine, public testing::WithParamInterface<const char*> {
 protected:
  void TearDown() override {
    if (Hardware) Recorder()->ClearMediumErrors();
    WriteOnceMachine::TearDown();
  }
  // Where the recorder writes next: the start of the session a close left open for appending.
  ULONG RecorderNextWritable() {
    ULONG next = 0;
    Recorder()->WithMedium([&](storage::Medium* M) { next = M->State().Tracks.back().Next; });
    return next;
  }
  // Every block of the next session's start refuses to be written.
  void FailTheNextSessionsStart() {
    const ULONG start = RecorderNextWritable();
    for (ULONG b = start; b < start + 1024; b++) Recorder()->InjectMediumError(b);
  }
};

// The dismount closes the session and the next one's start cannot be written: the dismount's
// answer says so, and the volume of the closed session is mounted again with its file. The
// dismount and the mount are the core's, the mount's media check on the drive opened anew
// included.
TEST_P(SessionWriteFault, NextSessionThatCannotBeStartedIsReportedAndTheVolumeStaysReadable) {
  FormatBlank(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  const Bytes data = testtools::PatternBytes(3000, 3);
  PutFile(u"\\KEPT.BIN", data);
  // Past the closing table and the gap between sessions, where the next session starts.
  const ULONG next = RecorderNextWritable();
  for (ULONG b = next + 4096; b < next + 16384; b++) Recorder()->InjectMediumError(b);
  EXPECT_EQ(1u, CoreDismount(OPFLAG_UNMOUNT_CLOSESESSION));
  Recorder()->ClearMediumErrors();
  CoreMount();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(data, ReadBack(u"\\KEPT.BIN"));
}

// The first change after a mount reopens a closed session: when that cannot be written the
// change is refused, and the volume still mounts with the file it held.
TEST_P(SessionWriteFault, ReopenThatCannotBeWrittenRefusesTheChange) {
  FormatBlank(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  const Bytes data = testtools::PatternBytes(3000, 4);
  PutFile(u"\\KEPT.BIN", data);
  CloseTheSession();
  ASSERT_FALSE(HasFatalFailure());
  FailTheNextSessionsStart();
  ULONG code = 0;
  EXPECT_EQ(nullptr, Create(u"\\NEW.BIN", &code));
  EXPECT_NE(0u, code);
  Recorder()->ClearMediumErrors();
  Remount();
  EXPECT_EQ(data, ReadBack(u"\\KEPT.BIN"));
}

INSTANTIATE_TEST_SUITE_P(Media, SessionWriteFault, testing::Values("CD-R", "DVD+R"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                           return std::string(Info.param) == "CD-R" ? "CDR" : "DVDPR";
                         });

}  // namespace
