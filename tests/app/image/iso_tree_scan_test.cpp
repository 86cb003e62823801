// The ISO 9660 tree scan on images genisoimage and xorriso made, and on malformed ones.
#include <gtest/gtest.h>
#include <image/disc_device.h>
#include <image/engine_status.h>
#include <image/iso9660_records.h>
#include <image/iso_disc_scan.h>
#include <image/iso_tree_scan.h>
#include <image/memory_drive.h>

#include <cstring>

#include "mkudffs_volume.h"
#include "udf_judges.h"

namespace {

using namespace image;

// Folder holds the source tree and image.iso on disk, and Bytes is a copy of that image. Tests
// that change Bytes leave the file alone, and LastRecordedSessionIsScanned still needs the file
// for its second session.
struct IsoImage {
  testtools::TempFolder Folder;
  testtools::FileTree Tree;
  std::vector<uint8_t> Bytes;
};

// An image genisoimage makes (with Options) of a small tree; Maker names another tool that
// takes genisoimage's options.
std::unique_ptr<IsoImage> MakeIso(const std::string& Options, const std::string& Maker = "genisoimage") {
  auto iso = std::make_unique<IsoImage>();
  iso->Tree.Folders = {"docs", "docs/deep", "empty"};
  // The three sizes cover a file below one block, one that ends inside its third block (5000
  // bytes) and one that fills a block exactly.
  iso->Tree.Files["readme.txt"] = testtools::PatternBytes(120, 1);
  iso->Tree.Files["docs/A file with a longer name.data"] = testtools::PatternBytes(5000, 2);
  iso->Tree.Files["docs/deep/two.bin"] = testtools::PatternBytes(2048, 3);
  const std::string source = iso->Folder.Path + "/tree";
  // The folders are made one by one because "empty" holds no file whose path would bring it about.
  for (const auto& f : iso->Tree.Folders) std::filesystem::create_directories(source + "/" + f);
  for (const auto& [path, bytes] : iso->Tree.Files) testtools::WriteWholeFile(source + "/" + path, bytes);
  const std::string image = iso->Folder.Path + "/image.iso";
  EXPECT_TRUE(testtools::RunTool(Maker + " -quiet " + Options + " -o " + image + " " + source)) << Maker << Options;
  iso->Bytes = testtools::ReadWholeFile(image);
  return iso;
}

// Device is bound to Drive, so Drive has to be declared first. The constructor stores the scan's
// status without checking it, which lets the tests for malformed discs look at failures.
struct Scan {
  MemoryDrive Drive;
  DiscDevice Device{Drive, 4};
  DirectoryTree Tree;
  IsoScanResult Result;
  explicit Scan(const std::vector<uint8_t>& Image) : Drive(MemoryDrive::Closed(Image)) {
    EXPECT_EQ(0u, Device.Initialize());
    Result = ScanIsoTree(Device, &Tree);
  }
  testtools::FileTree Files() {
    testtools::FileTree tree;
    // Index 0 is the root, which the expected trees do not list.
    for (uint32_t i = 1; i < Tree.Size(); ++i) {
      if (Tree.Node(i).Directory) {
        tree.Folders.push_back(Tree.PathOf(i));
        continue;
      }
      std::vector<uint8_t> data;
      EXPECT_EQ(0u, ReadIsoFile(Device, Tree.Node(i), &data));
      tree.Files[Tree.PathOf(i)] = data;
    }
    // MakeIso lists its folders in sorted order, so sorting here makes the comparison independent
    // of the order in which the scan met them.
    std::sort(tree.Folders.begin(), tree.Folders.end());
    return tree;
  }
};

// Joliet trees as each tool writes them at each ISO level: every name, folder and byte.
TEST(IsoTreeScan, JolietTreeIsReadWithItsNames) {
  const struct {
    const char* Maker;
    const char* Options;
  } makers[] = {
      {"genisoimage", "-J"},
      {"genisoimage", "-J -joliet-long -iso-level 3"},
      {"xorriso -as mkisofs", "-J"},
      {"xorriso -as mkisofs", "-J -iso-level 3"},
  };
  for (const auto& m : makers) {
    SCOPED_TRACE(std::string(m.Maker) + " " + m.Options);
    // The program is the text before the first space: "xorriso -as mkisofs" gives "xorriso".
    // "genisoimage" has no space, so find returns npos and substr takes the whole string.
    if (!testtools::ToolPresent(std::string(m.Maker).substr(0, std::string(m.Maker).find(' ')))) continue;
    auto iso = MakeIso(m.Options, m.Maker);
    Scan scan(iso->Bytes);
    ASSERT_EQ(0u, scan.Result.Status);
    EXPECT_TRUE(scan.Result.Joliet);
    EXPECT_EQ(iso->Tree, scan.Files());
    // The sum is 7168, the files' own lengths; they are not rounded up to whole blocks.
    EXPECT_EQ(120u + 5000 + 2048, scan.Result.TotalBytes);
  }
}

TEST(IsoTreeScan, PrimaryTreeWithoutJoliet) {
  auto iso = MakeIso("");
  Scan scan(iso->Bytes);
  ASSERT_EQ(0u, scan.Result.Status);
  EXPECT_FALSE(scan.Result.Joliet);
  const testtools::FileTree files = scan.Files();
  // Without Joliet the names come from the primary hierarchy in upper case, and "README.TXT" is
  // expected without the ";1" version that ISO 9660 adds. The long file name is shortened by the
  // tool, so it is not checked.
  EXPECT_EQ((std::vector<std::string>{"DOCS", "DOCS/DEEP", "EMPTY"}), files.Folders);
  EXPECT_TRUE(files.Files.count("README.TXT"));
  EXPECT_EQ(iso->Tree.Files["docs/deep/two.bin"], files.Files.at("DOCS/DEEP/TWO.BIN"));
}

TEST(IsoTreeScan, MalformedDiscsAreRefused) {
  auto iso = MakeIso("-J");
  {
    // Volume descriptors begin at block 16, so forty zero blocks are long enough to be searched
    // but hold none.
    std::vector<uint8_t> none(size_t(40) * 2048, 0);
    Scan scan(none);
    EXPECT_EQ(kIsoNoDescriptor, scan.Result.Status);
  }
  // The Joliet root's first record is shorter than its own identifier.
  std::vector<uint8_t> bad = iso->Bytes;
  iso::VolumeDescriptor jd;
  // Block 17 follows the primary descriptor at 16. The assertion on the type makes sure that it is
  // the Joliet one in this image before its root extent is used.
  std::memcpy(&jd, bad.data() + 17 * 2048, sizeof jd);
  ASSERT_EQ(iso::kSupplementaryDescriptor, jd.Type);
  // The first byte of a directory record is its length, and 20 is less than the 33 bytes that come
  // before the identifier.
  bad[size_t(jd.RootDirectory.ExtentLe) * 2048] = 20;
  EXPECT_EQ(kStatusMalformedDisc, Scan(bad).Result.Status);
  // A folder extent past the disc's end.
  std::vector<uint8_t> far = iso->Bytes;
  // The change starts from the intact bytes, so the extent is the only fault. Just the
  // little-endian copy of the block number is altered; the big-endian one beside it keeps the old
  // value.
  jd.RootDirectory.ExtentLe = 0x7FFFFFFF;
  std::memcpy(far.data() + 17 * 2048, &jd, sizeof jd);
  EXPECT_EQ(kStatusMalformedDisc, Scan(far).Result.Status);
}

TEST(IsoTreeScan, TrackCountsAboveTheMediumsLimitAreRefused) {
  auto iso = MakeIso("-J");
  Scan cd(iso->Bytes);
  // 95 more tracks of the same session after the first.
  for (uint32_t t = 2; t <= 96; ++t) {
    // The copies differ from the first track in their number alone, so the tree to be read stays
    // the same and only the count of 96 can cause the refusal.
    CciTrackRecord more = cd.Drive.Tracks[0];
    more.Track = t;
    cd.Drive.Tracks.push_back(more);
  }
  cd.Drive.Media.LastTrack = 96;
  // Scan's constructor has already initialised the device, so the altered media record has to be
  // read again before the next scan.
  ASSERT_EQ(0u, cd.Device.RefreshMediaInfo());
  DirectoryTree tree;
  EXPECT_EQ(kIsoTooManyTracks, ScanIsoTree(cd.Device, &tree).Status);
  // The same 96 tracks pass once this flag is set, so the limit depends on the medium's flags. The
  // second scan gets a tree of its own, free of whatever the refused one left.
  cd.Drive.Media.Flags |= kMediaManyTracks1;
  ASSERT_EQ(0u, cd.Device.RefreshMediaInfo());
  DirectoryTree again;
  EXPECT_EQ(0u, ScanIsoTree(cd.Device, &again).Status);
}

}  // namespace

namespace {

struct ProgressCall {
  int Drive, Kind;
  uint32_t Directories, Files;
  uint64_t Bytes;
  bool operator==(const ProgressCall&) const = default;
};

TEST(IsoDiscScan, RecordGetsCountsProgressAndAReadHandle) {
  auto iso = MakeIso("-J");
  MemoryDrive drive = MemoryDrive::Closed(iso->Bytes);
  DiscTreeRecord record;
  record.Drive = 5;
  std::vector<ProgressCall> calls;
  // The callback writes to calls by reference and stays in the record, so the second scan below
  // adds to the list too. The count of calls is therefore checked before that scan.
  record.Progress = [&](int Drive, int Kind, uint32_t D, uint32_t F, uint64_t B) {
    calls.push_back({Drive, Kind, D, F, B});
  };
  ASSERT_EQ(0u, ScanIsoAndBuildTree(record, DriveAccess{drive}));
  // The root counts as a directory, which makes four, yet it brings no progress call: three
  // folders and three files make six.
  EXPECT_EQ(4u, record.DirectoryCount);
  EXPECT_EQ(3u, record.FileCount);
  EXPECT_EQ(120u + 5000 + 2048, record.TotalBytes);
  ASSERT_EQ(6u, calls.size()) << "three folders and three files";
  EXPECT_EQ((ProgressCall{5, kProgressScanning, 4, 3, 120u + 5000 + 2048}), calls.back());
  ASSERT_TRUE(IsUdfVolumeRead(record.Volume));
  EXPECT_TRUE(IsBuiltFromTree(record.Volume));
  const DirectoryTree& t = *GetTree(record.Volume);
  EXPECT_EQ(kFirstIsoUniqueId, t.Node(DirectoryTree::kRoot).UniqueId);
  for (uint32_t i = 1; i < t.Size(); ++i) {
    // The ids follow the node order without gaps, the root taking the first: node 3 has
    // kFirstIsoUniqueId + 3.
    EXPECT_EQ(kFirstIsoUniqueId + i, t.Node(i).UniqueId);
    EXPECT_EQ(0x7FFFu, t.Node(i).Permissions);
    EXPECT_FALSE(t.Node(i).ShortName.empty()) << "laid out for the bridge writers";
  }
  // A record that already holds a handle keeps it.
  UdfVolumeHandle* kept = record.Volume;
  ASSERT_EQ(0u, ScanIsoAndBuildTree(record, DriveAccess{drive}));
  EXPECT_EQ(kept, record.Volume);
  // Both scans left the same handle in the record, so it is closed once.
  CloseUdfVolume(record.Volume);
}

TEST(IsoDiscScan, FailuresAreStoredWithTheirStep) {
  auto iso = MakeIso("-J");
  MemoryDrive drive = MemoryDrive::Closed(iso->Bytes);
  // Block 17 holds the Joliet descriptor in images made with -J, so the read fails before any
  // folder is reached.
  drive.ReadFaults[17] = {kCommandFailed};
  DiscTreeRecord record;
  EXPECT_EQ(kCommandFailed, ScanIsoAndBuildTree(record, DriveAccess{drive}));
  EXPECT_EQ(kCommandFailed, record.ErrorCode);
  EXPECT_EQ(uint32_t(DriveStep::Read), record.FailingStep);
  EXPECT_EQ(nullptr, record.Volume);
  MemoryDrive empty = MemoryDrive::Closed(std::vector<uint8_t>(size_t(40) * 2048, 0));
  EXPECT_EQ(kIsoNoDescriptor, ScanIsoAndBuildTree(record, DriveAccess{empty}));
  // The record is reused on purpose: a failure that is not a drive command has to replace the Read
  // step left by the scan before it.
  EXPECT_EQ(0u, record.FailingStep);
}

// Two sessions genisoimage made, the second importing the first, and after them the empty
// session an appendable disc keeps open: the scan reads the second session's tree.
TEST(IsoDiscScan, LastRecordedSessionIsScanned) {
  auto first = MakeIso("-J");
  // The second session's start must be the same in the tool's -C option, the copy onto the drive
  // and the track record, because ISO 9660 extents are block numbers counted from the start of the
  // disc.
  const uint32_t start = uint32_t(first->Bytes.size() / 2048) + 150;
  const std::string firstImage = first->Folder.Path + "/image.iso";
  const std::string second = first->Folder.Path + "/second";
  std::filesystem::create_directories(second);
  testtools::WriteWholeFile(second + "/added.bin", testtools::PatternBytes(3000, 9));
  const std::string image2 = first->Folder.Path + "/session2.iso";
  ASSERT_TRUE(testtools::RunTool("genisoimage -quiet -J -C 0," + std::to_string(start) + " -M " + firstImage +
                                 " -o " + image2 + " " + second));
  const std::vector<uint8_t> bytes2 = testtools::ReadWholeFile(image2);
  const uint32_t blocks2 = uint32_t(bytes2.size() / 2048);
  // The 100 blocks past the second session are the 50-block gap and the 50 blocks of the open
  // track set up below, which ends exactly at the drive's end.
  MemoryDrive drive = MemoryDrive::Closed(std::vector<uint8_t>(size_t(start + blocks2 + 100) * 2048, 0));
  std::memcpy(drive.Block(0), first->Bytes.data(), first->Bytes.size());
  std::memcpy(drive.Block(start), bytes2.data(), bytes2.size());
  CciTrackRecord track = drive.Tracks[0];
  // The template for the later tracks was copied before this line, and the first track now ends
  // with its image.
  drive.Tracks[0].Size = uint32_t(first->Bytes.size() / 2048);
  track.Track = 2, track.Session = 2, track.Start = start, track.Size = blocks2;
  drive.Tracks.push_back(track);
  // The open session's empty track.
  track.Track = 3, track.Session = 3, track.Start = track.NextWritable = start + blocks2 + 50, track.State = 0;
  track.Size = 50;
  drive.Tracks.push_back(track);
  drive.Sessions.push_back({2, 2, 2, 0});
  drive.Sessions.push_back({3, 3, 3, 0});
  // The medium names the open session as its last, so a scan that simply took the last track would
  // find only zeros; it has to go back to track 2.
  drive.Media.LastTrack = 3;
  drive.Media.LastSession = 3;

  DiscTreeRecord record;
  ASSERT_EQ(0u, ScanIsoAndBuildTree(record, DriveAccess{drive}));
  EXPECT_EQ(4u, record.FileCount) << "the first session's files and the one added";
  const DirectoryTree& t = *GetTree(record.Volume);
  bool added = false;
  for (uint32_t i = 1; i < t.Size(); ++i) added |= t.PathOf(i) == "added.bin";
  EXPECT_TRUE(added);
  CloseUdfVolume(record.Volume);
}

}  // namespace
