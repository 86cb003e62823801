// The rewritable UDF formatter's file path in-process, as the core's request half drives it for a
// program, measured piece by piece: a 20 MB file written and read back on a formatted DVD+RW
// in calls of 64 KB and 1 MB (the data and the buffer read into made before the clock starts;
// median of five, spread printed), the CPU time of a mount (after an unmount) of a volume of
// 10,000 files on a CD-RW and on a DVD+RW with its root listed (and the mount alone, and what
// both read from the drive), and the time per file created, listed and looked up by name in one
// folder of a CD-RW (files of 1 KB) and of a DVD+RW (3 KB) as the folder grows to FILES (default
// 100,000). Figures only.
//   udf_file_path_bench [--gtest_filter=...]   (UDF_PATH_FILES=N sets the folder's size)
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <udf_judges.h>

#include "udf_drive_machine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileBytes = 20u << 20;
constexpr ULONG kProgramChunk = 1u << 20;  // what a copying program moves a call
constexpr int kRuns = 5;
constexpr int kListedFiles = 10000;
constexpr int kDefaultFolderFiles = 100000;
constexpr int kLookups = 2000;

// The process's CPU time: the mount runs on the core's service thread in this process.
double ProcessCpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

double Seconds(Clock::time_point Since) { return std::chrono::duration<double>(Clock::now() - Since).count(); }

struct Spread {
  double Median, Low, High;
};

Spread SpreadOf(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return {Values[Values.size() / 2], Values.front(), Values.back()};
}

class UdfFilePathBench : public UdfDriveMachine {};
class UdfMountBench : public UdfDriveMachine, public ::testing::WithParamInterface<const char*> {};
struct FolderMedium {
  const char* Medium;
  ULONG FileKb;  // 100,000 files of 3 KB do not fit a CD-RW
};
class UdfFolderBench : public UdfDriveMachine, public ::testing::WithParamInterface<FolderMedium> {};

TEST_F(UdfFilePathBench, LargeFileWriteAndRead) {
  ASSERT_TRUE(StartFormatted("DVD+RW", u"BENCH", 0, true));
  const std::vector<uint8_t> data = testtools::PatternBytes(kFileBytes, 0x20);
  // Read into a buffer the program already has, as a copying program reuses its own: the
  // clock times the file path, not the first touch of 20 MB of fresh memory.
  std::vector<uint8_t> back(kFileBytes);
  for (ULONG chunk : {ULONG(64 * 1024), kProgramChunk}) {
    std::vector<double> writes, flushed, reads;
    for (int run = 0; run < kRuns; ++run) {
      const std::u16string name = BridgePath("large" + std::to_string(chunk / 1024) + "k" + std::to_string(run));
      auto t0 = Clock::now();
      ASSERT_TRUE(PutFile(name, data, chunk));
      writes.push_back(double(kFileBytes) / 1e6 / Seconds(t0));
      ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
      flushed.push_back(double(kFileBytes) / 1e6 / Seconds(t0));
      t0 = Clock::now();
      const bool read = ReadFile(name, &back, chunk);
      reads.push_back(double(kFileBytes) / 1e6 / Seconds(t0));
      ASSERT_TRUE(read && back == data);
    }
    const Spread w = SpreadOf(writes), f = SpreadOf(flushed), r = SpreadOf(reads);
    std::printf("DVD+RW 20 MB file, %4u KB calls: write %7.1f MB/s (%.1f..%.1f), write+flush %7.1f MB/s "
                "(%.1f..%.1f), read %7.1f MB/s (%.1f..%.1f)\n",
                unsigned(chunk / 1024), w.Median, w.Low, w.High, f.Median, f.Low, f.High, r.Median, r.Low, r.High);
  }
}

TEST_P(UdfMountBench, ColdMountAndListOfManyFiles) {
  const char* medium = GetParam();
  ASSERT_TRUE(StartFormatted(medium, u"BENCH", 0, true));
  for (int i = 0; i < kListedFiles; ++i) ASSERT_TRUE(PutFile(BridgePath("n" + std::to_string(i)), {}));
  std::vector<double> cpu, mountCpu;
  for (int run = 0; run < kRuns; ++run) {
    ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));  // the volume's records go with it
    Recorder()->ResetCounters();
    const double t0 = ProcessCpuSeconds();
    ASSERT_TRUE(RunOperation(OP_MOUNT, 0));
    const double t1 = ProcessCpuSeconds();
    const storage::RecorderCounters mounted = Recorder()->Counters();
    const auto names = ListFolder(u"\\");
    const storage::RecorderCounters listed = Recorder()->Counters();
    std::printf("  mount: %llu commands %llu blocks read; list: %llu commands %llu blocks read\n",
                (unsigned long long)mounted.Commands, (unsigned long long)mounted.BlocksRead,
                (unsigned long long)(listed.Commands - mounted.Commands),
                (unsigned long long)(listed.BlocksRead - mounted.BlocksRead));
    cpu.push_back(ProcessCpuSeconds() - t0);
    mountCpu.push_back(t1 - t0);
    ASSERT_TRUE(names);
    ASSERT_EQ(size_t(kListedFiles), names->size());
  }
  const Spread s = SpreadOf(cpu), m = SpreadOf(mountCpu);
  std::printf("%-7s mount after an unmount + list of %d files: %.3f s CPU median (%.3f..%.3f), the mount alone "
              "%.3f s (%.3f..%.3f)\n",
              medium, kListedFiles, s.Median, s.Low, s.High, m.Median, m.Low, m.High);
}

INSTANTIATE_TEST_SUITE_P(Media, UdfMountBench, ::testing::Values("CD-RW", "DVD+RW"),
                         [](const auto& Info) { return ProfileTestName(Info.param); });

TEST_P(UdfFolderBench, TimePerFileAsOneFolderGrows) {
  const char* medium = GetParam().Medium;
  const ULONG fileKb = GetParam().FileKb;
  const char* env = std::getenv("UDF_PATH_FILES");
  const int files = env ? std::atoi(env) : kDefaultFolderFiles;
  ASSERT_TRUE(StartFormatted(medium, u"BENCH", 0, true));
  const std::vector<uint8_t> small = testtools::PatternBytes(fileKb * 1024, 3);
  int made = 0;
  for (int mark = 1000; mark <= files; mark *= 10) {
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuSeconds();
    const int batch = mark - made;
    for (; made < mark; ++made)
      ASSERT_TRUE(PutFile(BridgePath("f" + std::to_string(made)), small))
          << made << " files made, " << DriveGetFreeSpace(Drive()) << " bytes free";
    const double create = Seconds(t0) / batch * 1e6, createCpu = (ProcessCpuSeconds() - cpu0) / batch * 1e6;
    const auto t1 = Clock::now();
    const auto names = ListFolder(u"\\");
    const double list = Seconds(t1) / mark * 1e6;
    ASSERT_TRUE(names && names->size() == size_t(mark));
    // Lookups by name of files spread over the whole folder.
    const auto t2 = Clock::now();
    for (int i = 0; i < kLookups; ++i)
      ASSERT_TRUE(ModifiedTime(BridgePath("f" + std::to_string(int(uint64_t(i) * 7919 % uint64_t(mark))))));
    const double lookup = Seconds(t2) / kLookups * 1e6;
    std::printf("%-7s one folder at %6d files: %7.1f us per %u KB file created (%5.1f us CPU), %5.2f us per name "
                "listed, %5.1f us per lookup by name\n",
                medium, mark, create, unsigned(fileKb), createCpu, list, lookup);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, UdfFolderBench, ::testing::Values(FolderMedium{"CD-RW", 1}, FolderMedium{"DVD+RW", 3}),
                         [](const auto& Info) { return ProfileTestName(Info.param.Medium); });

}  // namespace
