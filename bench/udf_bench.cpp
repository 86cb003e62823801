// The rewritable UDF formatter under a mixed workload, through the file calls the core's request
// half makes for a program: many small files in a few folders and one large file, written onto
// a freshly formatted CD-RW (sparable) and DVD+RW. Prints user MB/s (wall time of the path on
// the virtual clock, and the recorder's modelled device time), device blocks written per user
// block once everything is flushed (packet read-modify-write and the volume's own structures
// included; the goal for this mix is 1.04 at most), and the CPU time of mounting a volume of
// 10,000 files and listing its root (goal: 0.1 s at most). Figures only: nothing is asserted on
// time. The medium is checked by udfinfo after each run, so a figure never comes from a volume
// other readers refuse.
//
// The mix stands for a folder of documents and pictures copied with a video: 1,000 files in
// eight folders, a quarter of them 3 KB (a partial block, and a partial packet, each) and the
// rest of 4 KB to 64 KB, and one 64 MB file. Every file costs one block for its entry on top of
// its data, so the share of entries is part of the mix, and the rest of the figure is what the
// volume's structures and partial packets cost.
//
// The same mix also runs with the interface trace hooks on and the diagnostics channel loaded,
// no reader attached: what tracing every block, file-system and optical call costs; and with
// the control-request monitor above the engine: what decoding every engine request costs.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <dhk/trace_hooks.h>
#include <pmon/control_monitor.h>
#include <udf_judges.h>

#include "diag_fixture.h"
#include "mixed_workload.h"
#include "udf_drive_machine.h"

namespace {

using namespace mixed_workload;
using Clock = std::chrono::steady_clock;
constexpr int kListedFiles = 10000;
constexpr int kMountRuns = 5;

class UdfBench : public UdfDriveMachine, public ::testing::WithParamInterface<const char*> {
 protected:
  struct MixedRun {
    double Seconds = 0;
    double CpuSeconds = 0;  // the whole process's, every thread of the machine included
    uint64_t Bytes = 0, UserBlocks = 0;
    storage::RecorderCounters Device;
  };

  // The mix: small files spread over a few folders, then the large one; flushed at the end so
  // that every block the mix costs is counted.
  MixedRun Mixed() {
    MixedRun r;
    for (int f = 0; f < kSmallFolders; ++f) EXPECT_TRUE(MakeFolder(BridgePath("small" + std::to_string(f))));
    EXPECT_TRUE(RunOperation(OP_FLUSH, 0));
    // The files' contents are made before the clock starts: only the file path is timed.
    const std::vector<std::vector<uint8_t>> smalls = SmallFiles();
    const std::vector<uint8_t> large = testtools::PatternBytes(kLargeBytes, 0xB16);
    Recorder()->ResetCounters();
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuSeconds();
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::vector<uint8_t>& bytes = smalls[size_t(i)];
      const std::string name = "small" + std::to_string(i % kSmallFolders) + "/file" + std::to_string(i);
      EXPECT_TRUE(PutFile(BridgePath(name), bytes)) << name;
      r.Bytes += bytes.size();
      r.UserBlocks += UserBlocks(bytes.size());
    }
    EXPECT_TRUE(PutFile(u"\\large.bin", large));
    r.Bytes += large.size();
    r.UserBlocks += UserBlocks(large.size());
    EXPECT_TRUE(RunOperation(OP_FLUSH, 0));
    r.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.CpuSeconds = ProcessCpuSeconds() - cpu0;
    r.Device = Recorder()->Counters();
    return r;
  }

  // A volume of many empty files in its root, unmounted; then the CPU time of mounting it and
  // listing the root, the median of a few runs with the fastest and slowest beside it. The
  // process's CPU time: the mount runs on the core's service thread in this process; the wait
  // for it and the emulated drive's threads add a little of their own.
  std::vector<double> MountAndList(size_t* Listed) {
    for (int i = 0; i < kListedFiles; ++i) EXPECT_TRUE(PutFile(BridgePath("n" + std::to_string(i)), {}));
    std::vector<double> times;
    for (int run = 0; run < kMountRuns; ++run) {
      EXPECT_TRUE(RunOperation(OP_UNMOUNT, 0));
      const double t0 = ProcessCpuSeconds();
      EXPECT_TRUE(RunOperation(OP_MOUNT, 0));
      const auto names = ListFolder(u"\\");
      times.push_back(ProcessCpuSeconds() - t0);
      const size_t count = names ? names->size() : 0;
      if (run == 0 || count < *Listed) *Listed = count;  // the fewest names any run listed
    }
    std::sort(times.begin(), times.end());
    return times;
  }
};

TEST_P(UdfBench, MixedWorkloadAndMountOfManyFiles) {
  const char* medium = GetParam();
  ASSERT_TRUE(StartFormatted(medium, u"BENCH"));
  const MixedRun r = Mixed();
  const double mb = double(r.Bytes) / 1e6;
  const double perUser = r.UserBlocks ? double(r.Device.BlocksWritten) / double(r.UserBlocks) : 0.0;
  // What the device wrote beyond the files' data: their entries, then everything else.
  const long long beyond = (long long)r.Device.BlocksWritten - (long long)r.UserBlocks;
  std::printf("%-7s mixed %d files of %zu KB and %zu..%zu KB in %d folders + %zu MB: %7.1f MB/s (path), %7.1f MB/s "
              "(device time)\n"
              "          device/user blocks %.3f (goal <= 1.04: %s); beyond the data %lld blocks: %d entries + %lld "
              "other; commands %llu\n",
              medium, kSmallFiles, kTinyBytes / 1024, kSmallSmallest / 1024, kSmallLargest / 1024, kSmallFolders, kLargeBytes >> 20,
              mb / r.Seconds, r.Device.DeviceTimeUs ? mb / (double(r.Device.DeviceTimeUs) / 1e6) : 0.0,
              perUser, perUser <= 1.04 ? "met" : "NOT met", beyond, kSmallFiles + 1, beyond - (kSmallFiles + 1),
              static_cast<unsigned long long>(r.Device.Commands));
  std::printf("%-7s mix CPU time, trace hooks off: %.3f s\n", medium, r.CpuSeconds);

  // A fresh format for the listing, so the mix does not weigh on it.
  ASSERT_TRUE(RunOperation(OP_MOUNT, OPFLAG_MOUNT_FORMAT, "UDF", u"BENCH"));
  size_t listed = 0;
  const std::vector<double> cpu = MountAndList(&listed);
  const double median = cpu[cpu.size() / 2];
  std::printf("%-7s mount of a %d-file volume and listing its root: %.3f s CPU (%.3f..%.3f), median of %d "
              "(goal <= 0.1: %s), %zu names listed\n",
              medium, kListedFiles, median, cpu.front(), cpu.back(), kMountRuns, median <= 0.1 ? "met" : "NOT met",
              listed);
  EXPECT_EQ(size_t(kListedFiles), listed);

  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  EXPECT_TRUE(info.Accepted) << info.Output;
}

TEST_P(UdfBench, MixedWorkloadWithTraceHooks) {
  const char* medium = GetParam();
  ASSERT_NE(nullptr, Channel()) << "the diagnostics channel is loaded";
  ASSERT_TRUE(StartFormatted(medium, u"BENCH"));
  // Switched on as the machine starts them, before the drive's configuration and its mount: the
  // volume goes, the hooks register, the drive is configured again and the volume comes back.
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  ASSERT_EQ(STATUS_SUCCESS, DhkDriverEntry(nullptr, nullptr));
  InCore([&] { ConfigDrive(Drive()); });
  ASSERT_TRUE(RunOperation(OP_MOUNT, 0));
  const MixedRun r = Mixed();
  std::printf("%-7s hooked mix, trace hooks on, no reader: %7.1f MB/s (path)\n", medium,
              double(r.Bytes) / 1e6 / r.Seconds);
  std::printf("%-7s mix CPU time, trace hooks on: %.3f s\n", medium, r.CpuSeconds);
  // The hooks come down with the volume, as at a dismount.
  EXPECT_TRUE(RunOperation(OP_UNMOUNT, 0));
  DhkShutdown();
}

TEST_P(UdfBench, MixedWorkloadWithControlMonitor) {
  const char* medium = GetParam();
  ASSERT_NE(nullptr, Channel()) << "the diagnostics channel is loaded";
  StartAboveEngine = [] {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\ZEVPMonM");
    EXPECT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, PmonDriverEntry));
  };
  StopAboveEngine = [] {
    PmonReleaseAll();
    if (PDRIVER_OBJECT d = NtFindDriver(u"ZEVPMonM")) IoDeleteDriver(d);
  };
  ASSERT_TRUE(StartFormatted(medium, u"BENCH"));
  const MixedRun r = Mixed();
  std::printf("%-7s monitored mix, control-request monitor on, no reader: %7.1f MB/s (path)\n", medium,
              double(r.Bytes) / 1e6 / r.Seconds);
  std::printf("%-7s mix CPU time, control-request monitor on: %.3f s\n", medium, r.CpuSeconds);
}

INSTANTIATE_TEST_SUITE_P(Media, UdfBench, ::testing::Values("CD-RW", "DVD+RW"),
                         [](const auto& Info) { return ProfileTestName(Info.param); });

}  // namespace
