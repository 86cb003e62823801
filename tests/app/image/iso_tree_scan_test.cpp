// The ISO 9660 tree scan on images genisoimage made, and on malformed ones.
#include <gtest/gtest.h>
#include <image/disc_device.h>
#include <image/engine_status.h>
#include <image/iso9660_records.h>
#include <image/iso_tree_scan.h>
#include <image/memory_drive.h>

#include <cstring>

#include "mkudffs_volume.h"
#include "udf_judges.h"

namespace {

using namespace image;

struct IsoImage {
  testtools::TempFolder Folder;
  testtools::FileTree Tree;
  std::vector<uint8_t> Bytes;
};

// An image genisoimage makes (with Options) of a small tree.
std::unique_ptr<IsoImage> MakeIso(const std::string& Options) {
  auto iso = std::make_unique<IsoImage>();
  iso->Tree.Folders = {"docs", "docs/deep", "empty"};
  iso->Tree.Files["readme.txt"] = testtools::PatternBytes(120, 1);
  iso->Tree.Files["docs/A file with a longer name.data"] = testtools::PatternBytes(5000, 2);
  iso->Tree.Files["docs/deep/two.bin"] = testtools::PatternBytes(2048, 3);
  const std::string source = iso->Folder.Path + "/tree";
  for (const auto& f : iso->Tree.Folders) std::filesystem::create_directories(source + "/" + f);
  for (const auto& [path, bytes] : iso->Tree.Files) testtools::WriteWholeFile(source + "/" + path, bytes);
  const std::string image = iso->Folder.Path + "/image.iso";
  EXPECT_TRUE(testtools::RunTool("genisoimage -quiet " + Options + " -o " + image + " " + source)) << Options;
  iso->Bytes = testtools::ReadWholeFile(image);
  return iso;
}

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
    for (uint32_t i = 1; i < Tree.Size(); ++i) {
      if (Tree.Node(i).Directory) {
        tree.Folders.push_back(Tree.PathOf(i));
        continue;
      }
      std::vector<uint8_t> data;
      EXPECT_EQ(0u, ReadIsoFile(Device, Tree.Node(i), &data));
      tree.Files[Tree.PathOf(i)] = data;
    }
    std::sort(tree.Folders.begin(), tree.Folders.end());
    return tree;
  }
};

TEST(IsoTreeScan, JolietTreeIsReadWithItsNames) {
  auto iso = MakeIso("-J");
  Scan scan(iso->Bytes);
  ASSERT_EQ(0u, scan.Result.Status);
  EXPECT_TRUE(scan.Result.Joliet);
  EXPECT_EQ(iso->Tree, scan.Files());
  EXPECT_EQ(120u + 5000 + 2048, scan.Result.TotalBytes);
}

TEST(IsoTreeScan, PrimaryTreeWithoutJoliet) {
  auto iso = MakeIso("");
  Scan scan(iso->Bytes);
  ASSERT_EQ(0u, scan.Result.Status);
  EXPECT_FALSE(scan.Result.Joliet);
  const testtools::FileTree files = scan.Files();
  EXPECT_EQ((std::vector<std::string>{"DOCS", "DOCS/DEEP", "EMPTY"}), files.Folders);
  EXPECT_TRUE(files.Files.count("README.TXT"));
  EXPECT_EQ(iso->Tree.Files["docs/deep/two.bin"], files.Files.at("DOCS/DEEP/TWO.BIN"));
}

TEST(IsoTreeScan, MalformedDiscsAreRefused) {
  auto iso = MakeIso("-J");
  {
    std::vector<uint8_t> none(size_t(40) * 2048, 0);
    Scan scan(none);
    EXPECT_EQ(kIsoNoDescriptor, scan.Result.Status);
  }
  // The Joliet root's first record is shorter than its own identifier.
  std::vector<uint8_t> bad = iso->Bytes;
  iso::VolumeDescriptor jd;
  std::memcpy(&jd, bad.data() + 17 * 2048, sizeof jd);
  ASSERT_EQ(iso::kSupplementaryDescriptor, jd.Type);
  bad[size_t(jd.RootDirectory.ExtentLe) * 2048] = 20;
  EXPECT_EQ(kStatusMalformedDisc, Scan(bad).Result.Status);
  // A folder extent past the disc's end.
  std::vector<uint8_t> far = iso->Bytes;
  jd.RootDirectory.ExtentLe = 0x7FFFFFFF;
  std::memcpy(far.data() + 17 * 2048, &jd, sizeof jd);
  EXPECT_EQ(kStatusMalformedDisc, Scan(far).Result.Status);
}

TEST(IsoTreeScan, TrackCountsAboveTheMediumsLimitAreRefused) {
  auto iso = MakeIso("-J");
  Scan cd(iso->Bytes);
  cd.Drive.Media.LastTrack = 96;
  ASSERT_EQ(0u, cd.Device.RefreshMediaInfo());
  DirectoryTree tree;
  EXPECT_EQ(kIsoTooManyTracks, ScanIsoTree(cd.Device, &tree).Status);
  cd.Drive.Media.Flags |= kMediaManyTracks1;
  ASSERT_EQ(0u, cd.Device.RefreshMediaInfo());
  DirectoryTree again;
  EXPECT_EQ(0u, ScanIsoTree(cd.Device, &again).Status);
}

}  // namespace
