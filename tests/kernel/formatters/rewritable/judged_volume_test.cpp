// Whole volumes made the way a program makes them, judged by readers no one here wrote: on each
// rewritable medium, format, make folders and files, write, read, rename, move, delete, set sizes
// and times; then udfinfo accepts the volume with the label, revision and free space the system
// reports, udfclient lists the tree and reads every byte back, 7zz extracts plain partitions, and
// after the disc is taken out and put back the system mounts it and reads it all again. Also a
// disc filled to the last block, and a medium error in the middle of a write.
#include <fcntl.h>
#include <storage/disc_images.h>
#include <udf/descriptor_reader.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <mkudffs_volume.h>
#include <udf_judges.h>

#include "driver/formatter.h"
#include "udf_drive_machine.h"

namespace {

using testtools::FileTree;
using testtools::PatternBytes;

constexpr LONG kSetTime = 1600000000;  // 2020-09-13, local Unix seconds
// The formatter keeps a margin of 32 blocks and one more out of the free space it reports.
constexpr uint64_t kReportedMarginBlocks = 33;
constexpr uint32_t kSmallDiscBlocks = 20000;
constexpr size_t kFillChunk = 1 << 20;

std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

// The packets (partition blocks) that the sparing tables of the image send to spares. Every
// copy udfinfo finds must be a valid table (tag, checksum, CRC) and all copies must agree.
::testing::AssertionResult SparedPackets(const std::string& Image, const testtools::UdfInfoReport& Info,
                                         std::map<uint32_t, uint32_t>* Spared) {
  std::ifstream in(Image, std::ios::binary);
  int copies = 0;
  for (const auto& area : Info.Areas) {
    if (area.Type != "STABLE") continue;
    std::vector<UCHAR> bytes(area.Blocks * kBlockSize);
    in.seekg(std::streamoff(area.Start * kBlockSize));
    if (bytes.empty() || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
      return ::testing::AssertionFailure() << "the table at " << area.Start << " cannot be read";
    udf::SparingTableView view{};
    const auto status = udf::ReadSparingTable(bytes.data(), ULONG(bytes.size()), ULONG(area.Start), &view);
    if (status != udf::DESCRIPTOR_OK)
      return ::testing::AssertionFailure() << "the table at " << area.Start << " is refused: " << status;
    std::map<uint32_t, uint32_t> map;
    for (ULONG i = 0; i < view.Count; i++)
      if (view.Entries[i].OriginalLocation < udfm::kSparingEntryDefective)
        map[view.Entries[i].OriginalLocation] = view.Entries[i].MappedLocation;
    if (copies++ && map != *Spared) return ::testing::AssertionFailure() << "the copy at " << area.Start << " differs";
    *Spared = map;
  }
  if (copies < 2) return ::testing::AssertionFailure() << copies << " sparing tables\n" << Info.Output;
  return ::testing::AssertionSuccess();
}

class JudgedVolume : public UdfDriveMachine {
 protected:
  // Puts the tree's folders and files on the volume and notes them as expected.
  void Put(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    ASSERT_TRUE(PutFile(BridgePath(Path), Bytes)) << Path;
    Expected.Files[Path] = Bytes;
    Unrecorded.erase(Path);
  }
  void Folder(const std::string& Path) {
    ASSERT_TRUE(MakeFolder(BridgePath(Path))) << Path;
    Expected.Folders.push_back(Path);
  }
  void Move(const std::string& From, const std::string& To) {
    ASSERT_TRUE(DriveRename(Drive(), &BridgeName(BridgePath(To)), &BridgeName(BridgePath(From)))) << From << " -> " << To;
    auto node = Expected.Files.extract(From);
    ASSERT_FALSE(node.empty()) << From;
    node.key() = To;
    Expected.Files.insert(std::move(node));
    if (Unrecorded.erase(From)) Unrecorded.insert(To);
  }
  void Remove(const std::string& Path) {
    ASSERT_TRUE(DriveDelete(Drive(), &BridgeName(BridgePath(Path)))) << Path;
    Expected.Files.erase(Path);
    Unrecorded.erase(Path);
  }
  void RemoveFolder(const std::string& Path) {
    ASSERT_TRUE(DriveDeleteDir(Drive(), &BridgeName(BridgePath(Path)))) << Path;
    Expected.Folders.erase(std::find(Expected.Folders.begin(), Expected.Folders.end(), Path));
  }
  // Sets a file's size (a longer file reads zeros in its new part) and its modification time.
  void Resize(const std::string& Path, size_t Size) {
    DRIVE d = Drive();
    DRIVE_FILE file = DriveOpen(d, &BridgeName(BridgePath(Path)));
    ASSERT_NE(nullptr, file) << Path;
    EXPECT_TRUE(DriveSetSize(d, file, 0, ULONG(Size), ULONG(uint64_t(Size) >> 32))) << Path;
    DriveClose(d, file, 0, kSetTime, 0);
    std::vector<uint8_t>& bytes = Expected.Files[Path];
    // Blocks a file grows by are allocated and not recorded until written.
    if ((Size + kBlockSize - 1) / kBlockSize > (bytes.size() + kBlockSize - 1) / kBlockSize) Unrecorded.insert(Path);
    bytes.resize(Size, 0);
  }

  // Everything the judges and the system itself must agree on for the volume as it stands.
  void Judge(const char* Stage) {
    SCOPED_TRACE(Stage);
    std::sort(Expected.Folders.begin(), Expected.Folders.end());
    // Blocks freed since the last flush count as free only once the flush wrote the bitmap.
    // The volume's counts on the medium (free space, files, folders) are rewritten when the
    // core rewinds the idle drive and closes the volume; until then it is open on the medium
    // and readers take its counts as stale.
    ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
    ASSERT_TRUE(RunOperation(OP_REWIND, 0));
    WCHAR label[64] = {};
    CHAR formatName[16] = {};
    ULONG value = 0;
    ASSERT_TRUE(DriveGetMediaInfo(Drive(), &value, label, 64, formatName, sizeof(formatName)));
    MediaStats stats{};
    ASSERT_TRUE(DriveGetMediaStats(Drive(), &stats));
    const bool writable = Writable();

    const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
    ASSERT_TRUE(info.Accepted) << info.Output;
    // The disc as the drive reads it, up to the end of its formatted area: the volume ends
    // there too, so udfinfo finds every anchor.
    const std::string whole = WholeDiscImage();
    const testtools::UdfInfoReport driveImage = testtools::UdfInfo(whole);
    std::filesystem::remove(whole);
    EXPECT_TRUE(driveImage.Accepted) << driveImage.Output;
    EXPECT_EQ(std::string::npos, driveImage.Output.find("not found")) << driveImage.Output;
    ExpectClosedVolume(info);
    EXPECT_EQ(Narrow(label), info.Label);
    EXPECT_EQ("UDF" + info.Revision, std::string(formatName));
    const uint64_t reportedFree = stats.Remaining / kBlockSize;
    EXPECT_LE(reportedFree, info.FreeBlocks);
    if (writable) {
      EXPECT_LE(info.FreeBlocks - reportedFree, kReportedMarginBlocks);
    }

    const auto listed = testtools::UdfClientList(ImagePath());
    ASSERT_TRUE(listed);
    EXPECT_EQ(testtools::EntriesOf(Expected), *listed);
    const auto copied = testtools::UdfClientExtract(ImagePath());
    ASSERT_TRUE(copied);
    EXPECT_EQ(Expected, *copied);
    if (!info.Sparable()) {
      const auto extracted = testtools::SevenZipExtract(ImagePath(), Unrecorded);
      ASSERT_TRUE(extracted);
      FileTree readable = Expected;
      for (const std::string& path : Unrecorded) readable.Files.erase(path);
      EXPECT_EQ(readable, *extracted);
    }
  }

  // A copy of the image file as long as the disc's formatted area: the blocks never written
  // past the file's end read as zeros, as the drive reads them. Only the file's data is
  // copied, so the holes of a large disc cost nothing.
  std::string WholeDiscImage() {
    uint32_t blocks = 0;
    Recorder()->WithMedium([&](storage::Medium* M) { blocks = M ? storage::ReadableBlocks(M->State()) : 0; });
    const std::string whole = ImagePath() + ".whole";
    const int from = open(ImagePath().c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(whole.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_TRUE(from >= 0 && to >= 0) << whole;
    const off_t size = from >= 0 ? lseek(from, 0, SEEK_END) : 0;
    std::vector<char> buffer(kFillChunk);
    for (off_t data = lseek(from, 0, SEEK_DATA); from >= 0 && to >= 0 && data >= 0 && data < size;) {
      const off_t hole = lseek(from, data, SEEK_HOLE);
      for (off_t at = data; at < hole;) {
        const ssize_t got = pread(from, buffer.data(), std::min<off_t>(off_t(buffer.size()), hole - at), at);
        if (got <= 0 || pwrite(to, buffer.data(), size_t(got), at) != got) break;
        at += got;
      }
      data = lseek(from, hole, SEEK_DATA);
    }
    if (to >= 0) {
      EXPECT_EQ(0, ftruncate(to, std::max<off_t>(size, off_t(blocks) * kBlockSize)));
    }
    if (from >= 0) close(from);
    if (to >= 0) close(to);
    return whole;
  }

  // After a rewind or an unmount the volume on the medium is closed and counts what is on it
  // (the root is a folder too).
  void ExpectClosedVolume(const testtools::UdfInfoReport& Info) {
    ASSERT_TRUE(Info.Accepted) << Info.Output;
    EXPECT_EQ("closed", Info.Integrity) << Info.Output;
    EXPECT_EQ(Expected.Files.size(), Info.Files) << Info.Output;
    EXPECT_EQ(Expected.Folders.size() + 1, Info.Directories) << Info.Output;
  }

  // What the system itself reads back of every file and of the root.
  void ReadBack(const char* Stage) {
    SCOPED_TRACE(Stage);
    for (const auto& [path, bytes] : Expected.Files) {
      const auto back = GetFile(BridgePath(path));
      ASSERT_TRUE(back) << path;
      EXPECT_EQ(bytes, *back) << path;
    }
    std::set<std::u16string> root;
    for (const auto& [path, bytes] : Expected.Files)
      if (path.find('/') == std::string::npos) root.insert(BridgePath(path).substr(1));
    for (const std::string& f : Expected.Folders)
      if (f.find('/') == std::string::npos) root.insert(BridgePath(f).substr(1));
    const auto names = ListFolder(u"\\");
    ASSERT_TRUE(names);
    EXPECT_EQ(root, std::set<std::u16string>(names->begin(), names->end()));
  }

  FileTree Expected;
  std::set<std::string> Unrecorded;  // files holding blocks allocated and not recorded, which 7zz does not read
};

class JudgedVolumeOnMedium : public JudgedVolume, public ::testing::WithParamInterface<const char*> {
 protected:
  // Formatted, judged, unmounted, taken out and put back, mounted again and judged again.
  void JudgeFormattedAndMountedAgain() {
    ASSERT_TRUE(StartFormatted(GetParam(), u"FRESH"));
    Judge("formatted");
    ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
    ASSERT_TRUE(Reinsert());
    EXPECT_TRUE(Writable());
    Judge("mounted again");
  }

  // A tree made, changed and judged while mounted, then after an unmount and a re-insert.
  void JudgeFilesAndFoldersAsAProgramMakesThem() {
    ASSERT_TRUE(StartFormatted(GetParam(), u"JUDGED"));
    Folder("docs");
    Folder("docs/deep");
    Folder("old");
    Put("readme.txt", PatternBytes(100, 1));
    Put("docs/one block.bin", PatternBytes(kBlockSize, 2));
    Put("docs/deep/large.dat", PatternBytes(3 * 1024 * 1024 + 5, 3));
    Put("docs/rename me.txt", PatternBytes(700, 4));
    Put("old/gone.txt", PatternBytes(5000, 5));
    Put("empty", {});
    Move("docs/rename me.txt", "docs/renamed.txt");
    Move("readme.txt", "docs/deep/readme.txt");
    Remove("old/gone.txt");
    RemoveFolder("old");
    Resize("docs/one block.bin", 3 * kBlockSize + 11);
    Resize("docs/deep/large.dat", 1024 * 1024 + 3);
    const auto back = GetFile(u"\\docs\\deep\\large.dat");
    ASSERT_TRUE(back);
    EXPECT_EQ(Expected.Files["docs/deep/large.dat"], *back);
    Judge("mounted");
    EXPECT_EQ(kSetTime, ModifiedTime(u"\\docs\\one block.bin"));

    ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
    ExpectClosedVolume(testtools::UdfInfo(ImagePath()));
    ASSERT_TRUE(Reinsert());
    EXPECT_TRUE(Writable());
    ReadBack("mounted again");
    EXPECT_EQ(kSetTime, ModifiedTime(u"\\docs\\one block.bin"));
    Judge("mounted again");
  }
};

std::string MediumName(const ::testing::TestParamInfo<const char*>& Info) { return ProfileTestName(Info.param); }

class FreshVolume : public JudgedVolumeOnMedium {};

TEST_P(FreshVolume, PassesEveryJudge) { JudgeFormattedAndMountedAgain(); }
TEST_P(JudgedVolumeOnMedium, FilesAndFoldersAsAProgramMakesThemPassEveryJudge) {
  JudgeFilesAndFoldersAsAProgramMakesThem();
}
INSTANTIATE_TEST_SUITE_P(Media, FreshVolume, ::testing::Values("CD-RW", "DVD-RW", "DVD+RW", "DVD-RAM", "BD-RE"),
                         MediumName);
INSTANTIATE_TEST_SUITE_P(Media, JudgedVolumeOnMedium,
                         ::testing::Values("CD-RW", "DVD-RW", "DVD+RW", "DVD-RAM", "BD-RE"), MediumName);

// One folder of a few thousand files, with a folder made among them, files moved into it and
// files removed as the folder grows: after the disc is taken out and put back every name and
// every byte reads back, and the judges agree.
class CrowdedFolder : public JudgedVolumeOnMedium {};

TEST_P(CrowdedFolder, EveryNameAndFileReadsBackAfterARemount) {
  ASSERT_TRUE(StartFormatted(GetParam(), u"CROWDED"));
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    if (i == kFiles / 2) Folder("middle");
    Put("f" + std::to_string(i), PatternBytes(100 + i % 700, uint32_t(i)));
    if (i % 10 == 8) Remove("f" + std::to_string(i - 5));
    if (i > kFiles / 2 && i % 25 == 0) Move("f" + std::to_string(i - 1), "middle/m" + std::to_string(i));
  }
  ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
  ExpectClosedVolume(testtools::UdfInfo(ImagePath()));
  ASSERT_TRUE(Reinsert());
  ReadBack("mounted again");
  Judge("mounted again");
}
INSTANTIATE_TEST_SUITE_P(Media, CrowdedFolder, ::testing::Values("CD-RW", "DVD+RW"), MediumName);

// A new blank disc given the quick format a program's plain format request asks for: the
// drive formats it first where nothing can be written on it before, and the volume is whole.
class QuickFormattedVolume : public JudgedVolumeOnMedium {};

TEST_P(QuickFormattedVolume, PassesEveryJudge) {
  ASSERT_TRUE(StartFormatted(GetParam(), u"QUICK", 0, true));
  Judge("formatted");
}
INSTANTIATE_TEST_SUITE_P(Media, QuickFormattedVolume, ::testing::Values("CD-RW", "DVD+RW", "DVD-RAM", "BD-RE"), MediumName);

// A small disc filled until a write fails for want of room: what was closed reads back, the
// judges accept the full volume, and a delete gives room back to the next write.
class FilledVolume : public JudgedVolumeOnMedium {};

TEST_P(FilledVolume, FilledToTheLastBlockStaysWhole) {
  ASSERT_TRUE(StartFormatted(GetParam(), u"FULL", kSmallDiscBlocks));
  int n = 0;
  for (; n < int(kSmallDiscBlocks * kBlockSize / kFillChunk) + 8; ++n) {
    const std::string path = "fill" + std::to_string(n);
    const std::vector<uint8_t> bytes = PatternBytes(kFillChunk, uint32_t(n));
    if (!PutFile(BridgePath(path), bytes)) break;
    Expected.Files[path] = bytes;
  }
  ASSERT_GT(n, 0);
  ASSERT_LT(n, int(kSmallDiscBlocks * kBlockSize / kFillChunk) + 8) << "the disc never filled";
  // What is left is less than the chunk the program could not write.
  EXPECT_LT(DriveGetFreeSpace(Drive()), kPutChunk);
  // The file the failed write left behind is whatever it is; it is not judged.
  DriveDelete(Drive(), &BridgeName(BridgePath("fill" + std::to_string(n))));
  Judge("full");
  ReadBack("full");
  Remove("fill0");
  Put("after delete", PatternBytes(kFillChunk / 2, 99));
  Judge("after a delete");
}
INSTANTIATE_TEST_SUITE_P(Media, FilledVolume, ::testing::Values("CD-RW", "DVD-RW", "DVD+RW", "DVD-RAM", "BD-RE"),
                         MediumName);

// Medium errors where a file's data goes: the packets move to spares, the file reads back, and
// the sparing tables on the medium name them for other readers. The second file's last packet
// and its entry are written by the flush itself, whose failure must be mended before it returns.
TEST_F(JudgedVolume, MediumErrorMidWriteMovesThePacketToASpare) {
  ASSERT_TRUE(StartFormatted("CD-RW", u"SPARED"));
  Put("before", PatternBytes(64 * 1024, 1));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  const uint32_t start = InCore([&] { return uint32_t(udfm::VolumeOf(Drive())->Partition0()->Start); });
  const uint32_t packet = InCore([&] { return uint32_t(udfm::VolumeOf(Drive())->Writer->PacketBlocks); });
  // The partition block of the first packet past everything written so far; nothing reads it.
  auto nextPacket = [&] {
    return InCore([&] { return (uint32_t(udfm::VolumeOf(Drive())->HighestUsed) / packet + 1) * packet; });
  };
  // The next data goes after what is there: bad blocks a little way on lie in its path.
  const uint32_t first = nextPacket();
  std::vector<uint32_t> failing;
  for (uint32_t ahead : {100, 600, 1500}) {
    Recorder()->InjectMediumError(start + first + ahead);
    failing.push_back(first + ahead);
  }
  Put("through the error", PatternBytes(4 * 1024 * 1024, 2));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));

  // Every block of the next packets is bad: each packet of the second file fails.
  const uint32_t second = nextPacket();
  for (uint32_t b = 0; b < 4 * packet; b++) Recorder()->InjectMediumError(start + second + b);
  failing.insert(failing.end(), {second, second + packet});
  Put("written by the flush", PatternBytes(100 * 1024 + 7, 3));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  Recorder()->ClearMediumErrors();

  std::map<uint32_t, uint32_t> spared;
  ASSERT_TRUE(SparedPackets(ImagePath(), testtools::UdfInfo(ImagePath()), &spared));
  for (uint32_t block : failing) EXPECT_EQ(1u, spared.count(block - block % packet)) << block;
  ReadBack("spared");
  Judge("spared");
}

// Volumes made elsewhere with 16-block sparing units, in a drive writing 32-block packets: one
// whose partition starts on a packet, and a DVD-RW volume whose partition starts in the middle of
// one. Medium errors where a file's data goes are spared unit by unit, each packet's units in one
// run of spares from a packet's start, and udfclient, translating with the map's packet length,
// reads the file back; so does the system once the disc went out and came back.
struct SmallUnitsCase {
  const char* Name;
  const char* Options;  // mkudffs's
  const char* Profile;
};

class SmallMapUnits : public JudgedVolume, public ::testing::WithParamInterface<SmallUnitsCase> {};

TEST_P(SmallMapUnits, AreSparedUnitByUnit) {
  constexpr uint32_t kUnit = 16, kBlocks = 16384;
  testtools::TempFolder folder;
  const std::string made = folder.Path + "/units16.img";
  ASSERT_FALSE(testtools::MkudffsVolume(made, GetParam().Options, kBlocks).empty());
  ASSERT_TRUE(StartWithImage(made, GetParam().Profile));
  ASSERT_TRUE(Writable());
  const uint32_t start = InCore([&] { return uint32_t(udfm::VolumeOf(Drive())->Partition0()->Start); });
  const uint32_t packet = InCore([&] { return uint32_t(udfm::VolumeOf(Drive())->Writer->PacketBlocks); });
  ASSERT_EQ(2 * kUnit, packet);
  const uint32_t first = InCore([&] { return (uint32_t(udfm::VolumeOf(Drive())->HighestUsed) / packet + 1) * packet; });
  std::vector<uint32_t> failing;
  for (uint32_t ahead : {100u, 600u + kUnit}) {  // one in each half of a packet
    Recorder()->InjectMediumError(start + first + ahead);
    failing.push_back(first + ahead);
  }
  Put("spared", PatternBytes(2 * 1024 * 1024, 7));
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  ASSERT_TRUE(RunOperation(OP_REWIND, 0));
  Recorder()->ClearMediumErrors();

  std::map<uint32_t, uint32_t> spared;
  ASSERT_TRUE(SparedPackets(ImagePath(), testtools::UdfInfo(ImagePath()), &spared));
  for (uint32_t block : failing) {
    const uint32_t packetStart = block - (start + block) % packet;  // a partition block
    ASSERT_EQ(1u, spared.count(packetStart)) << block;
    EXPECT_EQ(0u, spared[packetStart] % packet) << "the run starts on a packet";
    for (uint32_t unit = packetStart + kUnit; unit < packetStart + packet; unit += kUnit) {
      ASSERT_EQ(1u, spared.count(unit)) << unit;
      EXPECT_EQ(spared[packetStart] + (unit - packetStart), spared[unit]) << unit;
    }
  }
  const auto read = testtools::UdfClientRead(ImagePath(), "spared");
  ASSERT_TRUE(read) << "udfclient cannot read the file";
  EXPECT_TRUE(Expected.Files["spared"] == *read) << "udfclient reads other bytes";
  ASSERT_TRUE(Reinsert());
  ReadBack("put back");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SmallMapUnits,
    ::testing::Values(
        // 1040 spare blocks put the partition on a packet, and the first spare inside one.
        SmallUnitsCase{"PartitionOnAPacket", "--media-type=cdrw --udfrev=2.01 --packetlen=16 --sparspace=1040", "CD-RW"},
        SmallUnitsCase{"PartitionInsideAPacket", "--media-type=dvdrw --udfrev=2.01", "DVD-RW"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
