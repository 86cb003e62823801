// The power goes at a random point of a burst of writes: the drive stops mid-write (the disc
// taken out part way, as far as the disc can tell), everything the drivers held is lost, and the
// machine boots again with the disc. The volume mounts, udfinfo accepts it, and every file whose
// close and flush returned before the cut reads back whole. Fifty runs on a CD-RW (sparable,
// written in packets with link blocks) and fifty on a DVD+RW (the drive remaps defects), each its
// own seed, so a failing run repeats on its own.
#include <map>
#include <random>
#include <string>
#include <tuple>

#include <mkudffs_media.h>
#include <mkudffs_volume.h>
#include <udf_judges.h>

#include "udf_drive_machine.h"

namespace {

constexpr int kRuns = 50;
constexpr int kBurstFiles = 24;
constexpr int kFilesBeforeTheCut = 4;
// The cut comes within this many written blocks of the burst's start: the burst writes more
// than this, so most runs are cut part way.
constexpr uint32_t kCutWithinBlocks = 1200;
constexpr size_t kLargestFile = 160 * 1024;

// The medium and the run's seed.
using CutRun = std::tuple<const char*, int>;

class PowerCut : public UdfDriveMachine, public ::testing::WithParamInterface<CutRun> {};

TEST_P(PowerCut, VolumeMountsAndEveryFlushedFileReadsBack) {
  const auto [medium, seed] = GetParam();
  std::mt19937 rng(uint32_t(seed) + 1);
  ASSERT_TRUE(StartFormatted(medium));
  ASSERT_TRUE(MakeFolder(u"\\burst"));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));

  std::map<std::u16string, std::vector<uint8_t>> closed;
  uint32_t cut = 0;
  for (int i = 0; i < kBurstFiles && Recorder()->HasMedium(); ++i) {
    // The first files close before the cut is armed, so that every run has some to check.
    if (i == kFilesBeforeTheCut) {
      cut = rng() % kCutWithinBlocks;
      Recorder()->InjectRemovalDuringWrite(cut);
    }
    const std::u16string name = (i % 3 ? u"\\burst\\f" : u"\\f") + std::u16string(1, char16_t(u'a' + i));
    // Mostly small files, now and then a large one.
    const size_t size = rng() % 4 ? rng() % 8192 : rng() % kLargestFile;
    const std::vector<uint8_t> bytes = testtools::PatternBytes(size, rng());
    // A program that needs the file kept flushes it after the close.
    const bool put = PutFile(name, bytes) && RunOperation(OP_FLUSH, 0);
    if (i < kFilesBeforeTheCut) {
      ASSERT_TRUE(put) << i;
    }
    // Only a flush that returned with the disc still in the drive came before the cut.
    if (put && Recorder()->HasMedium()) closed[name] = bytes;
  }
  // A burst the cut did not reach ends with the power going all the same.
  if (Recorder()->HasMedium()) Recorder()->RemoveMedium();

  ASSERT_TRUE(RestartWithTheDisc(medium)) << "cut after " << cut << " blocks";
  EXPECT_TRUE(Recognized());
  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  EXPECT_TRUE(info.Accepted) << info.Output;
  for (const auto& [name, bytes] : closed) {
    const auto back = GetFile(name);
    ASSERT_TRUE(back) << std::string(name.begin(), name.end()) << " is gone; cut after " << cut << " blocks";
    EXPECT_EQ(bytes, *back) << std::string(name.begin(), name.end()) << "; cut after " << cut << " blocks";
  }
}

// The disc taken out while a file's packets are written: its data cannot reach the disc, and
// the flush the program asks for next says so rather than report the file kept.
using DiscOutMidWrite = UdfDriveMachine;

TEST_F(DiscOutMidWrite, TheFlushThatFollowsFails) {
  ASSERT_TRUE(StartFormatted("CD-RW"));
  ASSERT_TRUE(PutFile(u"\\kept", testtools::PatternBytes(100000, 1)));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  Recorder()->InjectRemovalDuringWrite(40);
  PutFile(u"\\lost", testtools::PatternBytes(300000, 2));  // its close may return before the cut
  EXPECT_FALSE(RunOperation(OP_FLUSH, 0));
  EXPECT_FALSE(Recorder()->HasMedium());
}

// The disc goes back in before a media check has seen the drive empty: the layers below let go
// of it at the failed write, and the core, which learns of media from those checks, still
// counted it present. The old volume goes and the disc mounts again, writable, as if a check
// had seen it out.
TEST_F(DiscOutMidWrite, ADiscPutBackBeforeACheckSawItOutMountsAgain) {
  ASSERT_TRUE(StartFormatted("CD-RW"));
  const std::vector<uint8_t> kept = testtools::PatternBytes(100000, 1);
  ASSERT_TRUE(PutFile(u"\\kept", kept));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  Recorder()->InjectRemovalDuringWrite(40);
  PutFile(u"\\lost", testtools::PatternBytes(300000, 2));
  EXPECT_FALSE(RunOperation(OP_FLUSH, 0));

  ASSERT_TRUE(Reinsert());
  EXPECT_TRUE(Writable());
  EXPECT_TRUE(PutFile(u"\\after", testtools::PatternBytes(1000, 3)));
  const auto back = GetFile(u"\\kept");
  ASSERT_TRUE(back);
  EXPECT_EQ(kept, *back);
}

// A commit writes entries and directories before the bitmap: a cut between them leaves the
// integrity open and a bitmap that calls blocks in use free. Here the whole recorded bitmap says
// free. The mount that recovers the volume takes its free space from the tree, so a file written
// after it lands beside the old ones, never over them.
using RecoveryMount = UdfDriveMachine;

// Where the integrity descriptor and the space bitmap lie on the medium.
struct RecordedPlaces {
  ULONG Integrity = 0;
  ULONG Bitmap = 0;
  ULONG BitmapBlocks = 0;
};

void OpenIntegrityAndFreeEveryBlock(const std::string& Image, const RecordedPlaces& At) {
  std::vector<uint8_t> bytes = testtools::ReadWholeFile(Image);
  constexpr size_t kBlock = 2048;
  ASSERT_LE((size_t(At.Bitmap) + At.BitmapBlocks) * kBlock, bytes.size());
  uint8_t* lvid = bytes.data() + size_t(At.Integrity) * kBlock;
  ASSERT_EQ(udf::TAG_LOGICAL_VOLUME_INTEGRITY, reinterpret_cast<udf::DescriptorTag*>(lvid)->TagIdentifier);
  reinterpret_cast<udf::LogicalVolumeIntegrityDescriptor*>(lvid)->IntegrityType = 0;
  testtools::ResealDescriptor(lvid);
  uint8_t* sbd = bytes.data() + size_t(At.Bitmap) * kBlock;
  ASSERT_EQ(udf::TAG_SPACE_BITMAP, reinterpret_cast<udf::DescriptorTag*>(sbd)->TagIdentifier);
  const auto* header = reinterpret_cast<udf::SpaceBitmapDescriptor*>(sbd);
  const uint32_t bits = header->NumberOfBits;
  uint8_t* map = sbd + sizeof(udf::SpaceBitmapDescriptor);
  ASSERT_LE(sizeof(udf::SpaceBitmapDescriptor) + (bits + 7) / 8, size_t(At.BitmapBlocks) * kBlock);
  for (uint32_t b = 0; b < bits; b++) map[b / 8] |= uint8_t(1u << (b % 8));
  testtools::ResealDescriptor(sbd);
  ASSERT_TRUE(testtools::WriteWholeFile(Image, bytes));
}

TEST_F(RecoveryMount, FilesWrittenAfterItLeaveTheOldOnesWhole) {
  ASSERT_TRUE(StartFormatted("CD-RW"));
  std::map<std::u16string, std::vector<uint8_t>> files;
  files[u"\\old"] = testtools::PatternBytes(59 * 2048, 1);
  // Enough names that the folder's identifiers need blocks of their own.
  ASSERT_TRUE(MakeFolder(u"\\many"));
  for (int i = 0; i < 40; ++i)
    files[u"\\many\\file number " + std::u16string{char16_t(u'a' + i % 26), char16_t(u'0' + i / 26)}] =
        testtools::PatternBytes(3000, i + 2);
  for (const auto& [name, bytes] : files) ASSERT_TRUE(PutFile(name, bytes));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  RecordedPlaces at;
  InCore([&] {
    udfm::UdfVolume* volume = udfm::VolumeOf(Drive());
    ASSERT_NE(nullptr, volume);
    at.Integrity = volume->IntegrityExtent.Block;
    at.Bitmap = volume->Partition0()->Start + volume->SpaceBitmapExtent.Block;
    at.BitmapBlocks = udf::DivideByBlockRoundUp(volume->SpaceBitmapExtent.Length(), volume->BlockBytes);
  });
  Recorder()->RemoveMedium();
  ASSERT_NO_FATAL_FAILURE(OpenIntegrityAndFreeEveryBlock(ImagePath(), at));

  ASSERT_TRUE(RestartWithTheDisc("CD-RW"));
  ASSERT_TRUE(Writable());
  files[u"\\new"] = testtools::PatternBytes(59 * 2048, 100);
  files[u"\\many\\new"] = testtools::PatternBytes(20000, 101);
  ASSERT_TRUE(PutFile(u"\\new", files[u"\\new"]));
  ASSERT_TRUE(PutFile(u"\\many\\new", files[u"\\many\\new"]));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  for (const auto& [name, bytes] : files) {
    const auto back = GetFile(name);
    ASSERT_TRUE(back) << std::string(name.begin(), name.end());
    EXPECT_TRUE(bytes == *back) << std::string(name.begin(), name.end()) << " changed";
  }
  const auto listed = ListFolder(u"\\many");
  ASSERT_TRUE(listed);
  EXPECT_EQ(41u, listed->size());
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  EXPECT_TRUE(info.Accepted) << info.Output;
}

std::string RunName(const ::testing::TestParamInfo<CutRun>& Info) {
  return ProfileTestName(std::get<0>(Info.param)) + "_" + std::to_string(std::get<1>(Info.param));
}
INSTANTIATE_TEST_SUITE_P(Runs, PowerCut,
                         ::testing::Combine(::testing::Values("CD-RW", "DVD+RW"), ::testing::Range(0, kRuns)), RunName);

}  // namespace
