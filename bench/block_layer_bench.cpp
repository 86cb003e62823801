// The block layer's cost and shape of its writes: sequential writes of whole frames and small
// random writes (4 KB at random 4 KB-aligned places: a read of the frame, the 4 KB changed, the
// frame written back, as a file system above the layer does it) through the block table to the
// emulated recorder (CD-RW formatted in fixed packets, DVD+RW), with the buffer pool at its
// default size and at four times that. Prints user MB/s, device blocks written per user block,
// device commands per MB and the pool's memory at rest and at peak; then the same user writes
// sent to the optical layer (whole frames) and as raw SRBs (sequential: whole frames; random:
// the 4 KB alone) to the same recorder, for the layer's share. Each figure is the median of five
// runs of at least a second each, with the spread. The machine runs on the virtual clock, so
// the times are the path's, not the disc's. Figures only: nothing here is asserted on time.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nt/mm.h>
#include <nt/testhooks.h>
#include <storage/port.h>

#include "bench_srb.h"
#include "block_machine.h"
#include "pool_data.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr ULONG kFrame = 32;
constexpr ULONG kSmallBlocks = 2;  // a small random write: 4 KB
constexpr ULONG kMegabytes = 16;
constexpr ULONG kBuffers = kMegabytes * 1000000 / (kFrame * kBlockSize);
constexpr ULONG kRandomSpanFrames = 4 * kBuffers;
constexpr double kLeastSeconds = 1.0;  // each run goes over its addresses until this has passed
constexpr int kRuns = 5;

double Since(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// The median of a few figures and their spread; negative figures (a path refused) make it refused.
struct Spread {
  double Median = -1, Low = -1, High = -1;
};
Spread MedianOf(std::vector<double> Figures) {
  Spread s;
  if (Figures.empty() || *std::min_element(Figures.begin(), Figures.end()) < 0) return s;
  std::sort(Figures.begin(), Figures.end());
  s.Median = Figures[Figures.size() / 2];
  s.Low = Figures.front();
  s.High = Figures.back();
  return s;
}

struct WriteRun {
  double Seconds = 0;
  ULONG UserBlocks = 0;
  storage::RecorderCounters Device;
  ULONG RestBuffers = 0, PeakBuffers = 0, PeakInUse = 0;
  ULONG Writes = 0, Failed = 0;
  double UserMBs() const { return Seconds > 0 ? double(UserBlocks) * kBlockSize / 1e6 / Seconds : -1; }
};

storage::RecorderCounters Delta(const storage::RecorderCounters& A, const storage::RecorderCounters& B) {
  storage::RecorderCounters d;
  d.Commands = B.Commands - A.Commands;
  d.BlocksWritten = B.BlocksWritten - A.BlocksWritten;
  return d;
}

class BlockLayerBench : public BlockMachine, public ::testing::WithParamInterface<std::tuple<const char*, ULONG>> {
 protected:
  // Sequential: one frame after another. Random: 4 KB-aligned places over four times the span.
  std::vector<ULONG> Addresses(bool Random) {
    std::vector<ULONG> v;
    std::mt19937 rng(1);
    for (ULONG i = 0; i < kBuffers; ++i)
      v.push_back(Random ? rng() % (kRandomSpanFrames * kFrame / kSmallBlocks) * kSmallBlocks : i * kFrame);
    return v;
  }

  static size_t ResultCount() {
    std::lock_guard<std::mutex> hold(Lock);
    return ResultLog.size();
  }

  // Whole frames written at the addresses; with Small, each a read of the frame, 4 KB of it
  // changed and the frame written back.
  WriteRun ThroughTheLayer(const std::vector<ULONG>& Addresses, bool Small) {
    WriteRun r;
    const size_t before = ResultCount();
    const storage::RecorderCounters start = Recorder()->Counters();
    InCore([&] {
      BoioCache* c = Cache();
      const ULONG frameBlocks = c->FrameBlocks;
      r.RestBuffers = r.PeakBuffers = BufferCount;
      const auto t0 = Clock::now();
      do {
        for (ULONG a : Addresses) {
          const ULONG frame = a - a % frameBlocks;
          PVOID data = nullptr, old = nullptr;
          ULONG blocks = 0, count = 0;
          PoolBufferRef* read = Small ? c->Table.Read(c, 0, frame, 1, &old, &count) : nullptr;
          if (Small && !read) {
            ++r.Failed;
            continue;
          }
          BlockBufferRecord* b = c->Table.GetWriteBuffer(c, 0, 0, frame, 1, &data, &blocks);
          if (!b) {
            if (read) c->Table.ReleaseReadBuffer(c, read);
            ++r.Failed;
            continue;
          }
          if (Small) {
            std::memcpy(data, old, blocks * kBlockSize);
            c->Table.ReleaseReadBuffer(c, read);
            std::memset(static_cast<UCHAR*>(data) + (a - frame) * kBlockSize, int(a), kSmallBlocks * kBlockSize);
            r.UserBlocks += kSmallBlocks;
          } else {
            std::memset(data, static_cast<int>(a), blocks * kBlockSize);
            r.UserBlocks += blocks;
          }
          c->Table.Write(c, b, 1, NoteResult, nullptr);
          ++r.Writes;
          if (BufferCount > r.PeakBuffers) r.PeakBuffers = BufferCount;
          ULONG available = 0, inUse = 0;
          PoolGetStats(c->Client, &available, &inUse);
          if (inUse > r.PeakInUse) r.PeakInUse = inUse;
        }
      } while (Since(t0) < kLeastSeconds);
      c->Table.Flush(c);
      WaitUntil([&] { return ResultCount() >= before + r.Writes; }, "the writes", [] { ThreadSleep(1); },
                std::chrono::minutes(5));
      r.Seconds = Since(t0);
    });
    r.Device = Delta(start, Recorder()->Counters());
    const std::vector<WriteResult> results = Results();
    for (size_t i = before; i < results.size(); ++i) r.Failed += results[i].Done != results[i].Blocks;
    return r;
  }

  // The same user writes as WRITE(10) SRBs straight to the recorder's port target: whole frames,
  // or with Small the 4 KB alone (the drive does what a packet needs); user MB/s, -1 if refused.
  double Raw(const std::vector<ULONG>& Addresses, bool Small) {
    PDEVICE_OBJECT target = Hardware->Port(0)->TargetDevice(0, 1, 0);
    const ULONG blocks = Small ? kSmallBlocks : kFrame;
    std::vector<UCHAR> buffer(blocks * kBlockSize, 0x5A);
    double userBlocks = 0;
    const auto t0 = Clock::now();
    do {
      for (ULONG lba : Addresses) {
        if (!Execute(target, {0x2A, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, 0, UCHAR(blocks), 0},
                     buffer.data(), blocks * kBlockSize, false))
          return -1;
        userBlocks += blocks;
      }
    } while (Since(t0) < kLeastSeconds);
    return userBlocks * kBlockSize / 1e6 / Since(t0);
  }

  // The frames the layer writes sent straight to the optical layer, a few in flight: the stack
  // below the block layer, so that the difference is the block layer's own. User MB/s (4 KB a
  // frame with Small), -1 if refused.
  double Optical(const std::vector<ULONG>& Addresses, bool Small) {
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
      double userBlocks = 0;
      size_t sent = 0;
      do {
        for (ULONG a : Addresses) {
          wait(kInFlight - 1);
          ++flight.Outstanding;
          RealWrite(o, a - a % kFrame, kFrame, buffer.data(), &requests[sent++ % kInFlight], done, &flight);
          userBlocks += Small ? kSmallBlocks : kFrame;
        }
      } while (Since(t0) < kLeastSeconds);
      wait(0);
      o->Table.ExitWriteMode(o);
      const double seconds = Since(t0);
      BoioLeave(c);
      return flight.Failed ? -1.0 : userBlocks * kBlockSize / 1e6 / seconds;
    });
  }

  static std::string Figure(const Spread& S) {
    if (S.Median < 0) return "refused";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB/s (%.1f..%.1f)", S.Median, S.Low, S.High);
    return text;
  }

  static void Print(const char* Medium, ULONG Scale, const char* What, const WriteRun& R, const Spread& Layer,
                    const Spread& Optical, const Spread& Raw) {
    const double mb = double(R.UserBlocks) * kBlockSize / 1e6;
    std::printf("%-7s pool x%u %-10s layer %s  device/user blocks %.3f  commands/MB %6.1f  pool %4.1f MB rest, "
                "%4.1f MB peak, %4.1f MB in use at most  failed %u\n",
                Medium, Scale, What, Figure(Layer).c_str(),
                R.UserBlocks ? double(R.Device.BlocksWritten) / R.UserBlocks : 0.0, mb ? R.Device.Commands / mb : 0.0,
                R.RestBuffers * (POOL_BUFFER_SIZE / 1e6), R.PeakBuffers * (POOL_BUFFER_SIZE / 1e6),
                R.PeakInUse * (POOL_BUFFER_SIZE / 1e6), R.Failed);
    std::printf("%-7s pool x%u %-10s optical layer direct %s  raw SRB %s\n", Medium, Scale, What,
                Figure(Optical).c_str(), Figure(Raw).c_str());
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
    // Counters and memory from the first run; rates the median of all runs.
    WriteRun r;
    std::vector<double> layer, optical, raw;
    for (int run = 0; run < kRuns; ++run) {
      const WriteRun again = ThroughTheLayer(addresses, random);
      if (run == 0) r = again;
      else r.Failed += again.Failed;
      layer.push_back(again.Failed ? -1 : again.UserMBs());
      optical.push_back(Optical(addresses, random));
      raw.push_back(Raw(addresses, random));
    }
    Print(medium, scale, random ? "random 4KB" : "sequential", r, MedianOf(layer), MedianOf(optical), MedianOf(raw));
  }
  NtSetSystemSize(MmMediumSystem);
}

INSTANTIATE_TEST_SUITE_P(Media, BlockLayerBench,
                         ::testing::Combine(::testing::Values("CD-RW", "DVD+RW"), ::testing::Values(1u, 4u)));

}  // namespace
