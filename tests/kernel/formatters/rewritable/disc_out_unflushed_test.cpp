// The disc leaves the drive and comes back, three times, while the volume holds thousands of
// small files nobody flushed. The layers below let go of the disc at its removal, so every
// write of the old volume fails from then on, the same disc back or not. The flush that follows
// must neither hang (each failed packet waiting for recovery held a buffer of the block layer,
// and the flush waited for one) nor report the files kept: the data is given up with the loss
// told, every buffer goes back, and the unmount ends.
#include <fscore/status.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pop_ups_seen.h"

#include "udf_drive_machine.h"

namespace {

constexpr int kSmallFiles = 3000;
constexpr int kReinserts = 3;
// An operation that would hang is failed after this (real time), not waited for.
constexpr auto kOperationLimit = std::chrono::seconds(150);
// The drive waits up to a minute for a disc put back to settle: the clock moves in seconds.
constexpr ULONG kClockStepMs = 1000;

// The medium, and whether its volume is read-only once the flush gave the data up: a drive that
// remaps defects itself leaves no spare to move a failed packet to, so the flush gives it up;
// on a sparable disc each failed packet moves to a spare and fails there again, and what is
// still kept is given up when the unmount ends the volume.
struct Case {
  const char* Profile;
  bool GivenUpByTheFlush;
};

class DiscOutUnflushed : public UdfDriveMachine, public ::testing::WithParamInterface<Case> {
 protected:
  // Queues the operation as a program's request does and moves the clock on until it ends; its
  // result. One still running at the limit fails the run: it holds the drive, so neither the
  // test nor the machine could end.
  ULONG RunStepping(ULONG Type) {
    DRIVE d = Drive();
    const ULONG handle =
        InCore([&] { return fscore::QueueDriveOperation(d, 0, Type, 0, nullptr, nullptr, 0, nullptr); });
    EXPECT_NE(0u, handle);
    const auto limit = std::chrono::steady_clock::now() + kOperationLimit;
    bool ended = false;
    while (handle && !ended && std::chrono::steady_clock::now() < limit) {
      InCore([] { ThreadSleep(kClockStepMs); });
      ended = InCore([&] { return IsOperationDone(handle) != FALSE; });
    }
    if (handle && !ended) {
      ADD_FAILURE() << "operation " << Type << " hangs; the writer holds " << WriterState();
      std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    }
    OperationStatus status{};
    InCore([&] {
      GetOperationStatus(handle, &status);
      fscore::FreeOperation(handle);
    });
    return status.Result;
  }

  // The packets of the mounted volume's writer kept after a failed write, and the buffers of
  // the block layer it holds.
  std::string WriterState() {
    return InCore([&] {
      udfm::UdfVolume* v = udfm::VolumeOf(Drive());
      if (!v || !v->Writer) return std::string("no writer");
      ULONG failed = 0;
      for (udfm::PacketBuffer* p = v->Writer->Packets; p; p = p->Next) failed += (p->Errors & udfm::PACKET_ERROR_FAILED) != 0;
      return std::to_string(failed) + " failed packets, " + std::to_string(v->Writer->BuffersInUse) + " write buffers";
    });
  }

  // Buffers the block layer holds from the pool.
  ULONG LayerBuffersInUse() {
    return InCore([&] {
      ULONG available = 0, inUse = 0;
      PoolGetStats(Cache()->Client, &available, &inUse);
      return inUse;
    });
  }
};

TEST_P(DiscOutUnflushed, TheDataIsGivenUpToldAndTheUnmountEnds) {
  PopUpsSeen popUps;
  ASSERT_TRUE(StartFormatted(GetParam().Profile));
  for (int i = 0; i < kSmallFiles; ++i)
    ASSERT_TRUE(PutFile(BridgePath("f" + std::to_string(i)), std::vector<uint8_t>(100 + i % 300, uint8_t(i)))) << i;
  for (int i = 0; i < kReinserts; ++i) ASSERT_TRUE(Reinsert()) << i;

  EXPECT_NE(ULONG(RESULT_SUCCESS), RunStepping(OP_FLUSH)) << "the files never reached the disc";
  EXPECT_EQ(0u, LayerBuffersInUse()) << WriterState();
  if (GetParam().GivenUpByTheFlush) {
    EXPECT_EQ(1u, popUps.Count());
    EXPECT_FALSE(Writable());
  }

  RunStepping(OP_UNMOUNT);
  EXPECT_FALSE(Recognized());
  ASSERT_EQ(1u, popUps.Count()) << "the loss is told once";
  EXPECT_EQ(STATUS_LOST_WRITEBEHIND_DATA, popUps.Shown[0].first);
  EXPECT_EQ(u"E:", popUps.Shown[0].second);
}

INSTANTIATE_TEST_SUITE_P(Media, DiscOutUnflushed, ::testing::Values(Case{"DVD+RW", true}, Case{"CD-RW", false}),
                         [](const ::testing::TestParamInfo<Case>& Info) { return ProfileTestName(Info.param.Profile); });

}  // namespace
