// The scan of a drop over folders on the machine's C: drive: what it counts, what it finds too
// large for the disc, and how the file and folder rules classify the content.
#include <disc/drop/dropped_file_scan.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drop_block.h"
#include "machine_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace disc;

// Each test writes real files below one scan folder, drops their machine paths through a drop
// block and checks the ScanInfo that comes back. Put creates content on the host side, Machine
// turns the same relative name into the path the scanned code sees, and Scan joins the two. The
// rules object goes in by reference and is also a result: the scan can change its space and
// reserve, so a test reads them afterwards.
constexpr uint32_t kAudio = 0x2, kPicture = 0x4;

class DroppedFileScan : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    // This host directory is what the machine sees as C:\scan, the prefix Machine adds; the two
    // must stay in step.
    Host = fs::path(test::TestMachine()) / "drive_c" / "scan";
    // Clears what an interrupted earlier run may have left, which would otherwise alter the
    // counts.
    fs::remove_all(Host);
    fs::create_directories(Host);
  }
  void TearDown() override { fs::remove_all(Host); }

  // A file of Bytes under the scan folder; Relative uses '/'.
  void Put(const std::string& Relative, size_t Bytes = 10) {
    const fs::path p = Host / Relative;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the full size is on disk before
    // a scan reads it.
    std::ofstream(p, std::ios::binary) << std::string(Bytes, 'x');
  }
  static std::string Machine(const std::string& Relative) {
    std::string name = "C:\\scan\\" + Relative;
    for (char& c : name)
      if (c == '/') c = '\\';
    return name;
  }
  ScanInfo Scan(const std::vector<std::string>& Relatives, ScanRules& Rules, bool* Complete = nullptr) {
    std::vector<std::string> names;
    for (const std::string& r : Relatives) names.push_back(Machine(r));
    // The drop block has to outlive the scan, which reads the names through its handle.
    test::Drop drop(names);
    ScanInfo info;
    DropFileList list;
    const bool complete = list.Scan(drop.Handle, Rules, info);
    if (Complete) *Complete = complete;
    return info;
  }

  fs::path Host;
  // The extensions are in capitals while the tests mostly create lower-case names, so a match also
  // depends on case being ignored.
  std::vector<ScanFileRule> FileRules{{"MP3", kAudio}, {"WAV", kAudio}, {"JPG", kPicture}};
  std::vector<ScanFolderRule> FolderRules{{"AUDIO_TS", "AOB", 0x2000}, {"VIDEO_TS", "IFO", kContentDvdVideo}};
};

TEST_F(DroppedFileScan, CountsEveryFileAndFolderIncludingDotNames) {
  Put("tree/.profile", 2000);
  Put("tree/a.txt", 1);
  Put("tree/.config/settings", 1024);
  Put("tree/sub/deep/b.bin", 3000);
  Put("top.txt", 5);
  std::vector<std::string> names;
  ScanRules rules;
  rules.Names = &names;
  // The sizes add up to 6030 bytes, hence 6 KB; rounding each file up by itself would give 2 + 1 +
  // 1 + 3 + 1 = 8.
  const ScanInfo info = Scan({"tree", "top.txt"}, rules);
  EXPECT_EQ(5u, info.FileCount);
  // 2000 + 1 + 1024 + 3000 + 5 bytes, rounded up to whole KB.
  EXPECT_EQ(6u, info.TotalKB);
  // Five files and four folders at 4096 bytes each.
  EXPECT_EQ(9u * 4, info.OverheadKB);
  EXPECT_EQ(0u, info.TooLarge);
  EXPECT_EQ(5u, names.size());
  EXPECT_NE(std::find(names.begin(), names.end(), Machine("tree/.config/settings")), names.end());
}

TEST_F(DroppedFileScan, AFileBeyondTheDiscsSpaceIsNamedWithItsSize) {
  Put("big/huge.bin", 60 * 1024);
  Put("big/small.bin", 1000);
  ScanRules rules;
  rules.SpaceKB = 60;  // 60 KB less the file system's 4096 bytes
  const ScanInfo info = Scan({"big"}, rules);
  // Only 60 - 4 = 56 KB are usable, so the 60 KB file is too large while the 1000-byte one fits.
  EXPECT_EQ(1u, info.TooLarge);
  EXPECT_EQ(60u, info.TooLargeKB);
  EXPECT_STREQ(Machine("big/huge.bin").c_str(), info.TooLargePath);
  EXPECT_EQ(12u, info.OverheadKB);  // one folder and two files
}

TEST_F(DroppedFileScan, AMissingFirstNameEndsTheScanUnclassified) {
  Put("here.mp3");
  ScanRules rules;
  rules.FileRules = &FileRules;
  bool complete = true;
  // The second name exists and matches an audio rule, so the zero count and type show that the
  // scan stops at the missing name rather than skipping it.
  const ScanInfo info = Scan({"gone.mp3", "here.mp3"}, rules, &complete);
  EXPECT_FALSE(complete);
  EXPECT_EQ(0u, info.FileCount);
  EXPECT_EQ(0u, info.ContentType);
}

TEST_F(DroppedFileScan, TheRulesClassifyTheContent) {
  struct Case {
    const char* What;
    std::vector<std::string> Files;    // created under the scan folder
    std::vector<std::string> Dropped;  // dropped names
    uint32_t Type;
  };
  const Case cases[] = {
      {"songs only", {"s/a.mp3", "s/b.WAV"}, {"s"}, kAudio},
      {"songs and pictures", {"m/a.mp3", "m/b.jpg"}, {"m"}, 0},
      {"a file without extension", {"n/a.mp3", "n/README"}, {"n"}, 0},
      {"only empty folders", {}, {"e1", "e2"}, kContentNoFiles},
      {"a DVD-Video folder", {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VTS_01_1.VOB"}, {"VIDEO_TS"}, kContentDvdVideo},
      {"a DVD-Video folder and a file beside it",
       {"VIDEO_TS/VIDEO_TS.IFO", "extra.mp3"},
       {"VIDEO_TS", "extra.mp3"},
       kContentDvdVideo | kContentWithOthers},
      {"a DVD-Video folder and another folder",
       {"VIDEO_TS/VIDEO_TS.IFO", "other/a.mp3"},
       {"other", "VIDEO_TS"},
       kContentDvdVideo | kContentWithOthers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Host);
    fs::create_directories(Host);
    for (const std::string& f : c.Files) Put(f);
    // Dropped names that no file created become empty folders, as e1 and e2 do; left missing, they
    // would end the scan early.
    for (const std::string& d : c.Dropped)
      if (!fs::exists(Host / d)) fs::create_directories(Host / d);
    // Built anew for each case, because a DVD-Video scan changes the space and reserve.
    ScanRules rules;
    rules.FileRules = &FileRules;
    rules.FolderRules = &FolderRules;
    rules.SpaceKB = 100000;
    rules.ReserveKB = 36864;
    const ScanInfo info = Scan(c.Dropped, rules);
    EXPECT_EQ(c.Type, info.ContentType);
    // DVD-Video gives the file system's reserve back to the space.
    const bool video = c.Type != kContentNoFiles && (c.Type & kContentDvdVideo);
    // For video that is 132768 KB: the reserve is added and 4096 KB stay held back.
    EXPECT_EQ(video ? 100000u + 36864 - 4096 : 100000u, rules.SpaceKB);
    EXPECT_EQ(video ? 0u : 36864u, rules.ReserveKB);
  }
}

}  // namespace
