// The layer's formatter record as the core's mount walk calls it, its capabilities, and the
// polls that keep a prevented medium's state current.
#include <fscore/config_values.h>
#include <fscore/operation.h>

#include <string>
#include <vector>

#include "opiom_data.h"
#include "optical_machine.h"

namespace {

constexpr ULONG kMountFailed = 3;

// A write run on a thread of its own that holds the drive in write mode until released (bounded).
struct WriteRun {
  OpioDrive* O;
  volatile LONG Entered, Release, Ended;
};

VOID HoldWriteMode(ULONG_PTR Argument) {
  auto* run = reinterpret_cast<WriteRun*>(Argument);
  if (OpioEnterWriteMode(run->O)) {
    run->Entered = 1;
    for (int i = 0; i < 3000 && !run->Release; ++i) ThreadSleep(10);
    OpioExitWriteMode(run->O);
  }
  run->Ended = 1;
}

VOID AwaitFlag(volatile LONG* Flag) {
  for (int i = 0; i < 3000 && !*Flag; ++i) ThreadSleep(10);
}

using MountEntry = OpticalMachine;

TEST_F(MountEntry, PressedDvdIsRefusedUnlessAllowed) {
  Boot("DVD-ROM");
  DRIVE d = Drive();
  InCore([&] {
    // The setting is read when the medium is evaluated.
    ASSERT_TRUE(SetPCLongValue(PC_MOUNTDVDROM, 0));
    OpioCloseMedia(Layer(), 0);
    ULONG flags = 0;
    EXPECT_EQ(kMountFailed, g_OpioFormatter.Mount(d, "udf", nullptr, &flags, 0, nullptr));
    ASSERT_TRUE(SetPCLongValue(PC_MOUNTDVDROM, 1));
    OpioCloseMedia(Layer(), 0);
    EXPECT_EQ(FORMATTER_DECLINED, g_OpioFormatter.Mount(d, "udf", nullptr, &flags, 0, nullptr));
  });
}

TEST_F(MountEntry, FormatThroughTheMountWalkClaimsTheDrive) {
  Boot("CD-RW");
  DRIVE d = Drive();
  InCore([&] {
    ULONG caps = 0;
    ASSERT_TRUE(g_OpioFormatter.GetFormatCaps(d, "NONE", &caps));
    EXPECT_EQ(FORMATCAPS_PHYSFORMATTABLE | FORMATCAPS_DUALDENSITY, caps);
    EXPECT_FALSE(g_OpioFormatter.GetFormatCaps(d, "udf", &caps));
    ULONG flags = INIT_MEDIA_FORMAT;
    EXPECT_EQ(FORMATTER_ATTACHED, g_OpioFormatter.Mount(d, "none", nullptr, &flags, 0, nullptr));
    EXPECT_EQ(0u, flags & INIT_MEDIA_FORMAT) << "done: the caller need not format";
    EXPECT_TRUE(Layer()->StatusLow & Low(S1_PHYSFORMATTED));
    CHAR name[3];
    g_OpioFormatter.GetFormatName(0, name, sizeof(name));
    EXPECT_STREQ("NO", name) << "cut to the buffer, terminated";
  });
}

// A formatted medium that cannot be formatted again (write-protected here) is not reported blank
// by the drive; the mount entry reads its start and finds it blank when nothing is written there.
TEST_F(MountEntry, BlankCheckReadsTheStartOfAFormattedMedium) {
  Boot("BD-RE");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  ASSERT_TRUE(OpenMedium());
  ASSERT_TRUE(InCore([&] { return o->Table.InitMedia(o, INIT_MEDIA_FORMAT); }));
  constexpr ULONG kLastCheckedBlock = 543;
  const struct {
    const char* What;
    ULONG WrittenBlock;  // 0: nothing written
    bool Blank;
  } cases[] = {
      {"nothing written", 0, true},
      {"a block written past the checked start", kLastCheckedBlock + 1, true},
      {"the last checked block written", kLastCheckedBlock, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Recorder()->WithMedium([&](storage::Medium* M) {
      M->State().WriteProtected = true;
      if (c.WrittenBlock) {
        std::vector<uint8_t> data(2048, 0x5A);
        ASSERT_TRUE(M->WriteBlocks(c.WrittenBlock, 1, data.data()));
      }
    });
    InCore([&] {
      OpioCloseMedia(o, 0);
      ULONG flags = 0;
      EXPECT_EQ(FORMATTER_DECLINED, g_OpioFormatter.Mount(d, "udf", nullptr, &flags, 0, nullptr));
      ASSERT_TRUE(o->StatusLow & Low(S1_WRITEPROTECTED)) << std::hex << o->StatusLow;
      EXPECT_EQ(c.Blank, (o->StatusLow & Low(S1_BLANK)) != 0);
    });
  }
}

// A prevented medium is asked about at most every two seconds, however often the core polls.
TEST_F(MountEntry, PollsAskTheDriveAtMostEveryTwoSeconds) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ASSERT_TRUE(o->PreventActive);
    ThreadSleep(2000);
    EXPECT_EQ(Q_SUCCESS, d->PollMedia(d));
    const ULONGLONG polled = o->LastPollTime;
    ThreadSleep(1999);
    d->PollMedia(d);
    EXPECT_EQ(polled, o->LastPollTime) << "within two seconds: no request";
    ThreadSleep(1);
    d->PollMedia(d);
    EXPECT_EQ(polled + 2000, o->LastPollTime);
    EXPECT_TRUE(o->MediaOpen);
    o->Table.Close(o);
  });
}

// A request about to use the volume has the drive asked at once: a medium swapped since the
// last poll is found within the two seconds the poll would wait, and the open medium ends.
TEST_F(MountEntry, TheMediumCheckAsksAtOnceAndFindsASwappedMedium) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ThreadSleep(2000);
    d->PollMedia(d);
  });
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->ChangeMedium('E', "other.img", "CD-RW", &error)) << error;
  InCore([&] {
    d->PollMedia(d);
    EXPECT_TRUE(o->MediaOpen) << "within two seconds the poll does not ask";
    EXPECT_TRUE(d->Utility(d, UTILITY_CHECK_MEDIUM, 0, nullptr));
    EXPECT_FALSE(o->MediaOpen) << "the check found the medium changed";
    o->Table.Close(o);
  });
}

// A file open asks for the check while a write run holds the drive: the check does not wait for
// the run (whose end may wait for what the open holds), and the medium stays open.
TEST_F(MountEntry, TheMediumCheckDoesNotWaitForAWriteRun) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  WriteRun run = {o, 0, 0, 0};
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ASSERT_TRUE(ThreadStart(HoldWriteMode, reinterpret_cast<ULONG_PTR>(&run)));
    AwaitFlag(&run.Entered);
    EXPECT_TRUE(run.Entered) << "the run entered write mode";
    EXPECT_TRUE(d->Utility(d, UTILITY_CHECK_MEDIUM, 0, nullptr));
    EXPECT_FALSE(run.Ended) << "the check waited for the write run to end";
    run.Release = 1;
    AwaitFlag(&run.Ended);
    EXPECT_TRUE(run.Ended);
    EXPECT_TRUE(o->MediaOpen);
    o->Table.Close(o);
  });
}

}  // namespace
