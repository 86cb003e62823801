// The write-once UDF formatter under a mixed workload, through its file slots as the core calls
// them: many small files in a few folders and one large file, written onto a new volume on a
// blank CD-R and DVD+R and written back. Prints user MB/s (wall time of the path on the virtual
// clock) and the blocks the recorder's append point moved per user block (file entries, link
// blocks and every copy of the allocation table included; goal 1.10 at most), and the CPU time
// of mounting a volume of 10,000 files whose table was written 100 times (goal 0.15 s at most).
// Figures only: nothing is asserted on time. udfinfo reads each disc after its run, so a figure
// never comes from a volume other readers refuse.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mixed_workload.h"
#include "write_once_machine.h"

namespace {

using namespace udfa_test;
using namespace mixed_workload;
using Clock = std::chrono::steady_clock;

constexpr int kMountedFiles = 10000;
constexpr int kTableWrites = 100;
constexpr int kMountRuns = 5;

std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

class UdfaBench : public WriteOnceMachine, public testing::WithParamInterface<const char*> {
 protected:
  // The changed entries and a new table, as the drive's rewind writes them.
  bool WriteBack() {
    return InCore([&] { return Drive()->Rewind(Drive()) != FALSE; });
  }
  // Where the recorder appends next: the last track's next writable block.
  uint32_t AppendPoint() {
    uint32_t next = 0;
    Recorder()->WithMedium([&](storage::Medium* m) { next = m->State().Tracks.back().Next; });
    return next;
  }
  bool Put(const std::u16string& Name, const Bytes& Data) {
    DRIVE_FILE file = Create(Name);
    if (!file) return false;
    const bool ok = Data.empty() || (SetSize(file, Data.size()) && Write(file, 0, Data.data(), ULONG(Data.size())));
    Close(file);
    return ok;
  }
};

TEST_P(UdfaBench, MixedWorkload) {
  const char* medium = GetParam();
  FormatBlank(medium);
  ASSERT_FALSE(HasFatalFailure());
  for (int f = 0; f < kSmallFolders; ++f) ASSERT_TRUE(CreateDir(Wide("\\SMALL" + std::to_string(f))));
  ASSERT_TRUE(WriteBack());
  // The files' contents are made before the clock starts: only the file path is timed.
  const std::vector<Bytes> smalls = SmallFiles();
  const Bytes large = testtools::PatternBytes(kLargeBytes, 0xB16);
  uint64_t bytes = 0, userBlocks = 0;
  const uint32_t before = AppendPoint();
  const auto t0 = Clock::now();
  for (int i = 0; i < kSmallFiles; ++i) {
    const std::string name = "\\SMALL" + std::to_string(i % kSmallFolders) + "\\FILE" + std::to_string(i);
    EXPECT_TRUE(Put(Wide(name), smalls[size_t(i)])) << name;
    bytes += smalls[size_t(i)].size();
    userBlocks += UserBlocks(smalls[size_t(i)].size());
  }
  EXPECT_TRUE(Put(u"\\LARGE.BIN", large));
  bytes += large.size();
  userBlocks += UserBlocks(large.size());
  EXPECT_TRUE(WriteBack());
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const uint64_t appended = AppendPoint() - before;
  const double perUser = double(appended) / double(userBlocks);
  std::printf("%-6s mixed %d files of %zu KB and %zu..%zu KB in %d folders + %zu MB: %7.1f MB/s (path)\n"
              "       appended/user blocks %.3f (goal <= 1.10: %s); %llu blocks appended for %llu of data\n",
              medium, kSmallFiles, kTinyBytes / 1024, kSmallSmallest / 1024, kSmallLargest / 1024, kSmallFolders,
              kLargeBytes >> 20, double(bytes) / 1e6 / seconds, perUser, perUser <= 1.10 ? "met" : "NOT met",
              (unsigned long long)appended, (unsigned long long)userBlocks);
  EXPECT_EQ(smalls[7], ReadBack(u"\\SMALL7\\FILE7"));
  testtools::TempFolder out;
  const testtools::UdfInfoReport info = testtools::UdfInfo(TakeOut(out));
  EXPECT_TRUE(info.Accepted) << info.Output;
}

TEST_P(UdfaBench, MountOfManyFilesWhoseTableWasWrittenOften) {
  const char* medium = GetParam();
  FormatBlank(medium);
  ASSERT_FALSE(HasFatalFailure());
  for (int batch = 0; batch < kTableWrites; ++batch) {
    for (int i = 0; i < kMountedFiles / kTableWrites; ++i)
      ASSERT_TRUE(Put(Wide("\\N" + std::to_string(batch) + "_" + std::to_string(i)), {}));
    ASSERT_TRUE(WriteBack());
  }
  // The process's CPU time of the core's mount walk: every layer below the formatter first.
  std::vector<double> times;
  for (int run = 0; run < kMountRuns; ++run) {
    ASSERT_EQ(0u, InCore([&] { return Drive()->Unmount(Drive(), 0); }));
    ULONG flags = 0;
    const double t0 = ProcessCpuSeconds();
    const bool mounted =
        InCore([&] { return RunFormatters(DriveFromTable(Drive()), nullptr, nullptr, &flags, 0, nullptr); });
    times.push_back(ProcessCpuSeconds() - t0);
    ASSERT_TRUE(mounted);
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("%-6s mount of a %d-file volume whose table was written %d times: %.3f s CPU (%.3f..%.3f), median "
              "of %d (goal <= 0.15: %s)\n",
              medium, kMountedFiles, kTableWrites, median, times.front(), times.back(), kMountRuns,
              median <= 0.15 ? "met" : "NOT met");
  EXPECT_TRUE(Exists(u"\\N99_99"));
}

INSTANTIATE_TEST_SUITE_P(Media, UdfaBench, testing::Values("DVD+R", "CD-R"),
                         [](const auto& Info) { return std::string(Info.param[0] == 'C' ? "CDR" : "DVDPlusR"); });

}  // namespace
