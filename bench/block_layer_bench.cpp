// The block layer's cost and shape of its writes: sequential and small random writes of whole
// frames through the block table to the emulated recorder (CD-RW formatted in fixed packets,
// DVD+RW), with the buffer pool at its default size and at four times that. Prints user MB/s,
// device blocks written per user block, device commands per MB and the pool's memory at rest
// and at peak; then the same transfers sent as raw SRBs to the same recorder, for the layer's
// share of the time. The machine runs on the virtual clock, so the times are the path's, not
// the disc's. Figures only: nothing here is asserted on time.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <random>

#include <nt/mm.h>
#include <nt/testhooks.h>
#include <storage/port.h>

#include "bench_srb.h"
#include "block_machine.h"
#include "pool_data.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr ULONG kFrame = 32;
constexpr ULONG kMegabytes = 16;
constexpr ULONG kBuffers = kMegabytes * 1000000 / (kFrame * kBlockSize);
constexpr ULONG kRandomSpanFrames = 4 * kBuffers;
// Each path's time is the fastest of a few runs: a shared machine only ever adds time, and the
// layer's share is a small difference of two times.
constexpr int kRuns = 5;

struct WriteRun {
  double Seconds = 0;
  ULONG UserBlocks = 0;
  storage::RecorderCounters Device;
  ULONG RestBuffers = 0, PeakBuffers = 0, PeakInUse = 0;
  ULONG Failed = 0;
  ULONG WrittenBlocks = 0;  // what the completions report as written
};

storage::RecorderCounters Delta(const storage::RecorderCounters& A, const storage::RecorderCounters& B) {
  storage::RecorderCounters d;
  d.Commands = B.Commands - A.Commands;
  d.BlocksWritten = B.BlocksWritten - A.BlocksWritten;
  return d;
}

class BlockLayerBench : public BlockMachine, public ::testing::WithParamInterface<std::tuple<const char*, ULONG>> {
 protected:
  std::vector<ULONG> Addresses(bool Random) {
    std::vector<ULONG> v;
    std::mt19937 rng(1);
    for (ULONG i = 0; i < kBuffers; ++i) v.push_back((Random ? rng() % kRandomSpanFrames : i) * kFrame);
    return v;
  }

  WriteRun ThroughTheLayer(const std::vector<ULONG>& Addresses) {
    WriteRun r;
    const size_t before = Results().size();
    const storage::RecorderCounters start = Recorder()->Counters();
    InCore([&] {
      BoioCache* c = Cache();
      r.RestBuffers = r.PeakBuffers = BufferCount;
      const auto t0 = Clock::now();
      for (ULONG a : Addresses) {
        PVOID data = nullptr;
        ULONG blocks = 0;
        BlockBufferRecord* b = c->Table.GetWriteBuffer(c, 0, 0, a, 1, &data, &blocks);
        if (!b) continue;
        std::memset(data, static_cast<int>(a), blocks * kBlockSize);
        c->Table.Write(c, b, 1, NoteResult, nullptr);
        r.UserBlocks += blocks;
        if (BufferCount > r.PeakBuffers) r.PeakBuffers = BufferCount;
        ULONG available = 0, inUse = 0;
        PoolGetStats(c->Client, &available, &inUse);
        if (inUse > r.PeakInUse) r.PeakInUse = inUse;
      }
      c->Table.Flush(c);
      WaitUntil([&] { return Results().size() >= before + Addresses.size(); }, "the writes", [] { ThreadSleep(1); },
                std::chrono::minutes(5));
      r.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    });
    r.Device = Delta(start, Recorder()->Counters());
    const std::vector<WriteResult> results = Results();
    for (size_t i = before; i < results.size(); ++i) {
      r.Failed += results[i].Done != results[i].Blocks;
      r.WrittenBlocks += results[i].Done;
    }
    return r;
  }

  // The same writes as WRITE(10) SRBs straight to the recorder's port target.
  double Raw(const std::vector<ULONG>& Addresses) {
    PDEVICE_OBJECT target = Hardware->Port(0)->TargetDevice(0, 1, 0);
    std::vector<UCHAR> buffer(kFrame * kBlockSize, 0x5A);
    const auto t0 = Clock::now();
    for (ULONG lba : Addresses) {
      if (!Execute(target, {0x2A, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, 0, UCHAR(kFrame), 0},
                   buffer.data(), kFrame * kBlockSize, false))
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

  // The same writes sent straight to the optical layer, a few in flight: the stack below the
  // block layer, so that the difference is the block layer's own.
  double Optical(const std::vector<ULONG>& Addresses) {
    constexpr ULONG kInFlight = 8;
    struct Flight {
      SystemContext* Waiter = nullptr;
      ULONG Outstanding = 0, Failed = 0;
    } flight;
    OPTICAL_COMPLETION done = [](PVOID Context, ULONG Blocks, BOOLEAN Aborted, BOOLEAN Failed) {
      auto* f = static_cast<Flight*>(Context);
      f->Failed += Aborted || Failed || Blocks != kFrame;
      --f->Outstanding;
      if (SystemContext* w = f->Waiter) {
        f->Waiter = nullptr;
        ThreadUnblock(w);
      }
    };
    std::vector<OpticalRequest> requests(kInFlight);
    std::vector<UCHAR> buffer(kFrame * kBlockSize, 0x5A);
    return InCore([&] {
      OpioDrive* o = Layer();
      BoioCache* c = Cache();
      // The block layer's worker keeps out while this thread holds the drive.
      BoioEnter(c);
      const auto t0 = Clock::now();
      if (!o->Table.EnterWriteMode(o)) {
        BoioLeave(c);
        return -1.0;
      }
      auto wait = [&](ULONG Below) {
        while (flight.Outstanding > Below) {
          flight.Waiter = ThreadActive();
          ThreadBlock(0);
        }
      };
      for (size_t i = 0; i < Addresses.size(); ++i) {
        wait(kInFlight - 1);
        ++flight.Outstanding;
        RealWrite(o, Addresses[i], kFrame, buffer.data(), &requests[i % kInFlight], done, &flight);
      }
      wait(0);
      o->Table.ExitWriteMode(o);
      const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      BoioLeave(c);
      return flight.Failed ? -1.0 : seconds;
    });
  }

  static void Print(const char* Medium, ULONG Scale, const char* What, const WriteRun& R, double OpticalSeconds,
                    double RawSeconds) {
    const double mb = double(R.UserBlocks) * kBlockSize / 1e6;
    const double written = double(R.WrittenBlocks) * kBlockSize / 1e6;
    std::printf("%-7s pool x%u %-10s %7.1f MB/s written  device/user blocks %.3f  commands/MB %6.1f  pool %4.1f MB rest, %4.1f MB peak, %4.1f MB in use at most  failed %u",
                Medium, Scale, What, written / R.Seconds, R.UserBlocks ? double(R.Device.BlocksWritten) / R.UserBlocks : 0.0,
                mb ? R.Device.Commands / mb : 0.0, R.RestBuffers * (POOL_BUFFER_SIZE / 1e6),
                R.PeakBuffers * (POOL_BUFFER_SIZE / 1e6), R.PeakInUse * (POOL_BUFFER_SIZE / 1e6), R.Failed);
    std::printf("\n        layer %.3f s", R.Seconds);
    if (OpticalSeconds > 0) std::printf(", optical layer direct %.3f s", OpticalSeconds);
    else std::printf(", optical layer direct refused");
    if (RawSeconds > 0) std::printf(", raw SRB %.3f s", RawSeconds);
    else std::printf(", raw SRB refused");
    if (OpticalSeconds > 0 && RawSeconds > 0) {
      if (R.Seconds > OpticalSeconds)
        std::printf(": the block layer's own time is %.0f%% of the raw path's",
                    100.0 * (R.Seconds - OpticalSeconds) / RawSeconds);
      else
        std::printf(": the block layer's own time is below what this machine can tell apart");
    }
    std::printf("\n");
  }
};

TEST_P(BlockLayerBench, Writes) {
  const auto [medium, scale] = GetParam();
  // The pool's target follows the system's size: medium by default, large for four times it.
  NtSetSystemSize(scale == 1 ? MmMediumSystem : MmLargeSystem);
  Mount(medium);
  // Both are written in place once formatted: a DVD+RW takes no writes before its format has
  // started, and a blank CD-RW takes them at its next writable address only. The CD-RW's
  // format also pre-writes the areas a volume needs first; the counters start after it.
  ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
  ASSERT_TRUE(Cache()->StatusLow & LowBits(S1_PHYSWRITABLE)) << medium << " writable once formatted";
  for (bool random : {false, true}) {
    const std::vector<ULONG> addresses = Addresses(random);
    // Counters and memory from the first run; times the fastest of all runs (-1: refused).
    WriteRun r = ThroughTheLayer(addresses);
    double optical = Optical(addresses), raw = Raw(addresses);
    auto fastest = [](double Best, double Next) { return Best < 0 || Next < 0 ? -1.0 : std::min(Best, Next); };
    for (int run = 1; run < kRuns; ++run) {
      const WriteRun again = ThroughTheLayer(addresses);
      r.Seconds = std::min(r.Seconds, again.Seconds);
      r.Failed += again.Failed;
      optical = fastest(optical, Optical(addresses));
      raw = fastest(raw, Raw(addresses));
    }
    Print(medium, scale, random ? "random" : "sequential", r, optical, raw);
  }
  NtSetSystemSize(MmMediumSystem);
}

INSTANTIATE_TEST_SUITE_P(Media, BlockLayerBench,
                         ::testing::Combine(::testing::Values("CD-RW", "DVD+RW"), ::testing::Values(1u, 4u)));

}  // namespace
