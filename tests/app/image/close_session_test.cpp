// The drive steps of a session close over a disc in memory.
#include <gtest/gtest.h>
#include <image/close_session.h>
#include <image/disc_device.h>
#include <image/memory_drive.h>
#include <win32/message_box_api.h>

#include <string>

namespace {

using namespace image;

// Tests the size estimate, the layout query, the block writes and the closing of track and session
// against a drive in memory that records what it is told. OpenDisc prepares a disc with one open
// track; a test then plants a failure or changes Context, makes the call and reads the drive's
// record. The functions that take a Context return false on failure and leave the error code and
// the failing step there. Retries wait through Context.Wait, which the fixture replaces with a
// list of the requested times, so no test really sleeps.
TEST(CloseSession, SizeEstimate) {
  struct Case {
    uint32_t Files, Folders;
    bool Flag;
    uint32_t Blocks;
  } cases[] = {{0, 0, false, 7500}, {0, 0, true, 7500}, {10, 1, false, 0},  {10, 1, true, 0},     {100, 0, false, 904},
               {1000, 10, false, 1702}, {1000, 10, true, 0}, {4000, 0, false, 5016}, {4000, 0, true, 74}};
  // No files and no folders give 7500 blocks, not zero, whatever the flag. For other counts the
  // flag lowers the estimate or leaves it at zero: 4000 files need 5016 blocks without it and 74
  // with it.
  for (const Case& c : cases) EXPECT_EQ(c.Blocks, UdfSizeEstimate(c.Files, c.Folders, c.Flag)) << c.Files << "/" << c.Folders;
}

// A blank disc with a track of 2000 blocks reserved and 100 written.
struct OpenDisc : ::testing::Test {
  MemoryDrive Drive = MemoryDrive::Blank(8000);
  CloseSessionContext Context;
  std::vector<uint32_t> Waits;
  void SetUp() override {
    uint32_t track;
    ASSERT_EQ(0u, Drive.ReserveTrack(1, 1, 2000, 32, &track));
    Context.Drive = 1;
    Context.Wait = [this](uint32_t Ms) { Waits.push_back(Ms); };
    uint32_t step;
    ASSERT_EQ(0u, GetMediaInfo(Drive, 1, &Context.Session, &step));
    std::vector<uint8_t> data(100 * 2048, 7);
    // Five writes of 20 blocks. WriteBlocks gets no block number; it moves Session.NextWritable on
    // itself, to 100 in the end, without another layout query.
    for (uint32_t i = 0; i < 100; i += 20) ASSERT_TRUE(WriteBlocks(Drive, Context, data.data() + i * 2048, 20, nullptr));
  }
};

TEST_F(OpenDisc, LayoutBlocksAndTrackClose) {
  EXPECT_EQ(1u, Context.Session.FirstTrack);
  EXPECT_EQ(1u, Context.Session.LastTrack);
  EXPECT_EQ(100u, Context.Session.NextWritable);
  EXPECT_EQ(7, Drive.Block(99)[0]);
  ASSERT_TRUE(CloseTracksAndSession(Drive, Context));
  EXPECT_EQ(kTrackComplete, Drive.Tracks[0].State);
  // Closing cuts the track from the 2000 blocks reserved to the 100 written.
  EXPECT_EQ(100u, Drive.Tracks[0].Size);
  EXPECT_EQ(std::vector<uint32_t>{1}, Drive.SessionCloseFlags) << "appendable: room for another session";
  // The next write lands on block 100, right after the last one written. The drive's code must
  // arrive in Context unchanged.
  Drive.WriteFaults[100] = {0x21100005};
  uint32_t block;
  EXPECT_FALSE(WriteBlocks(Drive, Context, Drive.Block(0), 1, &block));
  EXPECT_EQ(0x21100005u, Context.ErrorCode);
  EXPECT_EQ(uint32_t(DriveStep::Write), Context.FailingStep);
}

TEST_F(OpenDisc, SessionCloseIsTriedTwelveTimes) {
  Drive.CloseFailures = 2;
  ASSERT_TRUE(CloseSession(Drive, Context));
  // Each of the two failures costs one wait before the try that succeeds.
  EXPECT_EQ(2u, Waits.size());
  EXPECT_EQ(0u, Context.ErrorCode) << "success clears the error";
  Waits.clear();
  // More failures than the retries can outlast: the call gives up after 12 waits of 10000 ms, 120
  // seconds together.
  Drive.CloseFailures = 20;
  EXPECT_FALSE(CloseSession(Drive, Context));
  EXPECT_EQ(std::vector<uint32_t>(12, 10000), Waits) << "two minutes in all";
  EXPECT_EQ(kCommandFailed, Context.ErrorCode);
  EXPECT_EQ(uint32_t(DriveStep::CloseSession), Context.FailingStep);
}

TEST_F(OpenDisc, FailedTrackCloseIsReportedAfterTheSessionCloses) {
  // The one failure is spent on the track, so the session close after it succeeds. The result must
  // still be false and name the track step.
  Drive.CloseFailures = 1;
  EXPECT_FALSE(CloseTracksAndSession(Drive, Context));
  EXPECT_EQ(uint32_t(DriveStep::CloseTrack), Context.FailingStep);
  EXPECT_EQ(1u, Drive.SessionCloseFlags.size());
}

// The recorder runtime's switch: on (word 0), or refusing to switch off.
struct RecordingAutoInsert : AutoInsertSwitch {
  bool DisableWorks = true;
  std::string Calls;
  // The comma expression logs a letter, sets the word to 0 and returns its last operand, true.
  bool Query(uint32_t* Word) override { return Calls += 'Q', *Word = 0, true; }
  bool Disable() override { return Calls += 'D', DisableWorks; }
  bool Enable() override { return Calls += 'E', true; }
};

TEST_F(OpenDisc, AutoInsertIsOffWhileTheSessionCloses) {
  RecordingAutoInsert autoInsert;
  Context.AutoInsert = &autoInsert;
  ASSERT_TRUE(CloseTracksAndSession(Drive, Context));
  EXPECT_EQ("QDE", autoInsert.Calls);
  EXPECT_EQ(1u, Drive.SessionCloseFlags.size());

  // The object is reset in place, so Context.AutoInsert still points to it.
  autoInsert = RecordingAutoInsert();
  autoInsert.DisableWorks = false;
  EXPECT_FALSE(CloseTracksAndSession(Drive, Context));
  EXPECT_EQ(kAutoInsertFailed, Context.ErrorCode);
  EXPECT_EQ(kAutoInsertStep, Context.FailingStep);
  EXPECT_EQ("QD", autoInsert.Calls) << "not switched on again: it was never off";
  EXPECT_EQ(1u, Drive.SessionCloseFlags.size()) << "the session is not closed";
}

TEST_F(OpenDisc, NoRoomForTheTreeFinalises) {
  auto tree = std::make_unique<DirectoryTree>();
  for (int i = 0; i < 4000; ++i) {
    TreeNode f;
    // Names repeat after 26 files; what matters here is the number of nodes.
    f.Name = u"f" + std::u16string(1, char16_t(u'a' + i % 26));
    tree->Add(DirectoryTree::kRoot, f);
  }
  DriveAccess access{Drive};
  Context.Volume = OpenUdfVolumeFromTree(access, -1, std::move(tree), nullptr, 0, {});
  ASSERT_NE(nullptr, Context.Volume);
  Context.Session.FreeBlocks = 5000;  // 5016 blocks are needed
  ASSERT_TRUE(CloseSession(Drive, Context));
  Context.Session.FreeBlocks = 6000;
  ASSERT_TRUE(CloseSession(Drive, Context));
  Context.Finalise = 1;
  ASSERT_TRUE(CloseSession(Drive, Context));
  // 5000 free blocks are fewer than 5016, so the close gets flag 0 and the disc is finalised. 6000
  // are enough and give 1, and Finalise then forces 0 in spite of the room.
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 0}), Drive.SessionCloseFlags);
  CloseUdfVolume(Context.Volume);
}

TEST_F(OpenDisc, FlushThenTheLayoutAgain) {
  // Emptying the layout shows that the 100 below is read from the drive and not left over from the
  // writes in SetUp.
  Context.Session = {};
  ASSERT_TRUE(FlushCacheAndGetMediaInfo(Drive, Context));
  EXPECT_EQ(100u, Context.Session.NextWritable);
  EXPECT_EQ('F', Drive.Calls.back().Op);
  Drive.FlushStatus = kCommandFailed;
  EXPECT_FALSE(FlushCacheAndGetMediaInfo(Drive, Context));
  EXPECT_EQ(kCommandFailed, Context.ErrorCode);
  EXPECT_EQ(uint32_t(DriveStep::FlushCache), Context.FailingStep);
}

TEST(CloseSession, ExceptionTexts) {
  EXPECT_STREQ("NoException", CloseSessionExceptionText(0));
  EXPECT_STREQ("ErrorExit", CloseSessionExceptionText(3));
  EXPECT_STREQ("ErrorFatal ", CloseSessionExceptionText(2000)) << "with its trailing blank";
  EXPECT_STREQ("ErrorFatalWriteRWIsoData", CloseSessionExceptionText(2012));
  // Codes without a text give null, so a caller has to test for it before using the text.
  EXPECT_EQ(nullptr, CloseSessionExceptionText(4));
  EXPECT_EQ(nullptr, CloseSessionExceptionText(2013));

  GuiResponderReset(TRUE);
  GuiResponderQueueAnswer("messagebox", "caption=CloseSessionException", "ok", 0);
  ShowCloseSessionException(2008);
  // One answer is queued and used by the first box, so a second box would show in the transcript.
  ShowCloseSessionException(5);  // no text: no box
  char transcript[512] = {};
  GuiResponderTranscript(transcript, sizeof transcript);
  EXPECT_STREQ("messagebox|0|CloseSessionException|ErrorFatalCopyAVDP|ok\n", transcript);
  EXPECT_EQ(0u, GuiResponderUnanswered());
  GuiResponderReset(FALSE);
}

TEST(CloseSession, MediaInfoFailuresNameTheirStep) {
  // No track has been reserved on this blank disc, so the query fails at the track information.
  MemoryDrive drive = MemoryDrive::Blank(100);
  SessionLayout layout;
  uint32_t step = 0;
  EXPECT_EQ(kCommandFailed, GetMediaInfo(drive, 0, &layout, &step)) << "no track at all";
  EXPECT_EQ(uint32_t(DriveStep::TrackInfo), step);
}

}  // namespace
