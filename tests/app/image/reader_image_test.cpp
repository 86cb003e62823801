// The reader volume: its image judged by isoinfo and 7zz, its packet records, and the disc's
// in-memory copy of its first blocks.
#include <gtest/gtest.h>
#include <image/iso9660_records.h>
#include <image/memory_drive.h>
#include <image/reader_image.h>
#include <image/temp_file.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "machine_host_path.h"
#include "mkudffs_volume.h"
#include "udf_judges.h"

namespace {

using namespace image;

using testtools::HostPath;

// The reader files of kind 1 in a folder of the machine's drive C, removed at the end.
struct ReaderFiles {
  // The seed and the test's name keep the folders of different tests apart. The name comes from
  // the running test, so the struct can only be created inside one.
  std::string Folder = TempFolder() + "\\reader_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::map<std::string, std::vector<uint8_t>> Files = {{"Udvcheck.exe", testtools::PatternBytes(70000, 1)},
                                                      {"autorun.inf", testtools::PatternBytes(90, 2)},
                                                      {"udvinst.zl", testtools::PatternBytes(4096, 3)}};
  ReaderFiles() {
    // Folder is a path as the emulated machine sees it, so the test's own file calls have to go
    // through HostPath.
    std::filesystem::create_directories(HostPath(Folder));
    for (const auto& [name, bytes] : Files) testtools::WriteWholeFile((HostPath(Folder) / name).string(), bytes);
  }
  ~ReaderFiles() { std::filesystem::remove_all(HostPath(Folder)); }
};

// Records lie at arbitrary byte offsets in the image, so the bytes are copied out instead of being
// read through a cast pointer.
iso::DirectoryRecord RecordAt(const uint8_t* Bytes) {
  iso::DirectoryRecord r;
  std::memcpy(&r, Bytes, sizeof r);
  return r;
}

TEST(ReaderImage, IsoToolsReadTheVolumeAndItsFiles) {
  if (!testtools::ToolPresent("isoinfo") || !testtools::ToolPresent("7zz")) GTEST_SKIP() << "isoinfo or 7zz missing";
  ReaderFiles files;
  MemoryDrive drive = MemoryDrive::Blank(4000);
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  std::string path;
  ASSERT_EQ(0u, MakeReaderImage(device, {1, files.Folder, 32, true}, &path));
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(0u, path.rfind(TempFolder() + "\\E_IMAGE_", 0)) << path;
  const std::string host = HostPath(path).string();
  const std::string listing = testtools::ToolOutput("isoinfo -d -i " + host);
  EXPECT_NE(std::string::npos, listing.find("Volume id: UDFREADER")) << listing;
  EXPECT_NE(std::string::npos, listing.find("Korvane Tovanel 9.1.48")) << listing;
  // On the disc the volume's 255 blocks go on past the image's last file.
  const testtools::TempFolder out;
  const std::string disc = out.Path + "/disc.iso";
  std::filesystem::copy_file(host, disc);
  // The copy is lengthened with zeros; the image itself stays as it was made, since its bytes are
  // read again below.
  std::filesystem::resize_file(disc, 255 * 2048);
  const std::string extracted = testtools::ToolOutput("7zz x -y -o" + out.Path + " " + disc + " 2>&1");
  EXPECT_NE(std::string::npos, extracted.find("Everything is Ok")) << extracted;
  for (const auto& [name, bytes] : files.Files)
    EXPECT_EQ(bytes, testtools::ReadWholeFile(out.Path + "/" + name)) << name;
  // Recognition records for the UDF volume behind it.
  const std::vector<uint8_t> image = testtools::ReadWholeFile(host);
  // Byte 0 of a recognition record is its type and the identifier follows it. The request's last
  // value is true here and gives NSR03; the test that passes false finds NSR02.
  EXPECT_EQ(0, std::memcmp(image.data() + 19 * 2048 + 1, "NSR03", 5));
  // The packet copy of the root: the 35-block file at 42 is cut at the packet boundary.
  const uint8_t* packetRoot = image.data() + 34 * 2048;
  // The entries for the folder itself and its parent take 34 bytes each, so the first file's
  // record is at 68. The second record follows at the length the first one states.
  const iso::DirectoryRecord first = RecordAt(packetRoot + 68), second = RecordAt(packetRoot + 68 + first.Length);
  struct Piece {
    uint32_t Block, Length;
    uint8_t Flags;
    bool operator==(const Piece&) const = default;
  };
  // Block 42 is the eleventh of the packet 32 to 63, so 22 blocks, or 45056 bytes, fit before the
  // boundary. Each packet before it adds 7 link blocks: 42 + 7 = 49. The flag says that another
  // extent follows.
  EXPECT_EQ((Piece{49, 45056, iso::kRecordMultiExtent}), (Piece{first.ExtentLe, first.DataLengthLe, first.Flags}));
  // The remaining 70000 - 45056 = 24944 bytes start at logical block 64, after two packets: 64 +
  // 14 = 78. A flag of 0 ends the file.
  EXPECT_EQ((Piece{78, 24944, 0}), (Piece{second.ExtentLe, second.DataLengthLe, second.Flags}));
  // A blank medium does not take the image at once.
  EXPECT_TRUE(std::none_of(drive.Calls.begin(), drive.Calls.end(), [](const auto& C) { return C.Op == 'W'; }));
  std::filesystem::remove(host);
}

TEST(ReaderImage, FailuresLeaveNoImage) {
  ReaderFiles files;
  MemoryDrive drive = MemoryDrive::Blank(4000);
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  std::string path;
  EXPECT_EQ(kReaderBadKind, MakeReaderImage(device, {3, files.Folder}, &path));
  EXPECT_EQ(kReaderFileMissing, MakeReaderImage(device, {2, files.Folder}, &path)) << "no MRW folder";
  std::filesystem::remove(HostPath(files.Folder) / "autorun.inf");
  EXPECT_EQ(kReaderFileMissing, MakeReaderImage(device, {1, files.Folder}, &path));
  EXPECT_TRUE(path.empty());
  // The whole temporary folder is searched, so an image left behind by another test would fail
  // this one too. Tests that make one have to remove it.
  for (const auto& entry : std::filesystem::directory_iterator(HostPath(TempFolder())))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("E_IMAGE_")) << entry.path();
}

// A blank disc whose media take the image as soon as it is made.
struct DiscTakingImage {
  MemoryDrive Drive = MemoryDrive::Blank(4000);
  DiscDevice Device{Drive, 4};
  // The flag has to be in the media record before a test calls Initialize on the device.
  DiscTakingImage() { Drive.Media.Flags |= 0x40; }
};

TEST(ReaderImage, MediaThatTakeItAreWrittenPacketByPacket) {
  ReaderFiles files;
  DiscTakingImage disc;
  ASSERT_EQ(0u, disc.Device.Initialize());
  std::string path;
  ASSERT_EQ(0u, MakeReaderImage(disc.Device, {1, files.Folder, 32, false}, &path));
  const std::vector<uint8_t> image = testtools::ReadWholeFile(HostPath(path).string());
  ASSERT_EQ(0u, image.size() % 2048);
  // The drive holds the image at its logical block numbers; the link blocks counted in the packet
  // copy of the root take no room here.
  EXPECT_EQ(0, std::memcmp(image.data(), disc.Drive.Block(0), image.size()));
  EXPECT_EQ(0, std::memcmp(disc.Drive.Block(19) + 1, "NSR02", 5));
  std::filesystem::remove(HostPath(path));
}

// An image file the caller opened receives the volume and stays the caller's: not written to a
// disc that would take it, not removed, and a failed build leaves it in place too.
TEST(ReaderImage, CallersImageFileIsOnlyComposed) {
  ReaderFiles files;
  DiscTakingImage disc;
  ASSERT_EQ(0u, disc.Device.Initialize());
  std::unique_ptr<TempFile> mine = TempFile::Create("mine_", ".ISO");
  ASSERT_TRUE(mine);
  ReaderImageRequest request{1, files.Folder, 32, false};
  // With a handle in the request the volume goes into that file, so no path is returned.
  request.Image = mine->Handle();
  std::string path;
  ASSERT_EQ(0u, MakeReaderImage(disc.Device, request, &path));
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(std::none_of(disc.Drive.Calls.begin(), disc.Drive.Calls.end(), [](const auto& C) { return C.Op == 'W'; }));
  std::filesystem::remove(HostPath(files.Folder) / "autorun.inf");
  EXPECT_EQ(kReaderFileMissing, MakeReaderImage(disc.Device, request, &path));
  const std::string host = HostPath(mine->Keep()).string();
  ASSERT_TRUE(std::filesystem::exists(host)) << "a failed build removed the caller's file";
  const std::vector<uint8_t> image = testtools::ReadWholeFile(host);
  ASSERT_GT(image.size(), 42u * 2048);
  // These checks come after the failed build, so they also show that the volume from the first
  // build is still in the file.
  EXPECT_EQ(0, std::memcmp(image.data() + 16 * 2048 + 1, "CD001", 5));
  EXPECT_EQ(files.Files.at("Udvcheck.exe"),
            std::vector<uint8_t>(image.begin() + 42 * 2048, image.begin() + 42 * 2048 + 70000));
  if (testtools::ToolPresent("isoinfo")) {
    const std::string listing = testtools::ToolOutput("isoinfo -d -i " + host);
    EXPECT_NE(std::string::npos, listing.find("Volume id: UDFREADER")) << listing;
  }
  std::filesystem::remove(host);
}

TEST(ReaderImage, PhysicalBlocksSkipLinkBlocks) {
  // The block moves on by 7 for each full packet before it, and the count is cut at the end of its
  // packet: 16 in packets of 16 becomes 23, and 40 blocks from 0 leave 16.
  struct Case {
    uint32_t Block, Count, Packet, Physical, Left;
  } cases[] = {{42, 35, 32, 49, 22}, {64, 13, 32, 78, 13}, {0, 40, 16, 0, 16}, {16, 1, 16, 23, 1}};
  for (const Case& c : cases) {
    const PhysicalRun r = PhysicalOfLogical(c.Block, c.Count, c.Packet);
    EXPECT_EQ(c.Physical, r.Block) << c.Block;
    EXPECT_EQ(c.Left, r.Count) << c.Block;
  }
}

TEST(ReaderImage, RamImageIsBoundedAndFlushedPacketByPacket) {
  // The drive is larger than the in-memory copy, so a refusal at kRamImageBlocks comes from the
  // copy's own limit.
  MemoryDrive drive = MemoryDrive::Blank(kRamImageBlocks + 100);
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  EXPECT_EQ(kReaderNoFile, FlushRamImage(device, 0, 0, 32)) << "no copy yet";
  std::vector<uint8_t> block(2048, 0x5A);
  EXPECT_EQ(kRamImageFull, StoreImageBlocks(device, kRamImageBlocks, 1, block.data()));
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a check of the plain sum would let this through. The
  // buffer holds a single block, so the refusal must come before anything is copied.
  EXPECT_EQ(kRamImageFull, StoreImageBlocks(device, 0xFFFFFFFF, 2, block.data()));
  ASSERT_EQ(0u, StoreImageBlocks(device, 10, 1, block.data()));
  ASSERT_EQ(0u, StoreImageBlocks(device, 650, 1, block.data()));
  drive.Calls.clear();
  ASSERT_EQ(0u, FlushRamImage(device, 0, 600, 32));
  std::vector<uint32_t> written;
  for (const auto& c : drive.Calls)
    if (c.Op == 'W') written.push_back(c.First);
  // Zero packets before 600 are written (544, 576), the zero one at 608 is not; 640 holds data.
  EXPECT_EQ(20u, written.size());
  EXPECT_NE(written.end(), std::find(written.begin(), written.end(), 544u));
  EXPECT_EQ(written.end(), std::find(written.begin(), written.end(), 608u));
  EXPECT_EQ(0x5A, drive.Block(650)[0]);
}

TEST(ReaderImage, ImageFileLoadsIntoTheRamImage) {
  MemoryDrive drive = MemoryDrive::Blank(4000);
  DiscDevice device(drive, 4);
  ASSERT_EQ(0u, device.Initialize());
  const std::string path = TempFolder() + "\\ram_load_test.iso";
  // The file is 40 blocks and 100 bytes, so it needs 41 blocks and, in packets of 32, 64. Each
  // block's first byte is its number plus one, which would show a block out of place.
  std::vector<uint8_t> image(size_t(40) * 2048 + 100);
  for (size_t i = 0; i < image.size(); i += 2048) image[i] = uint8_t(i / 2048 + 1);
  ASSERT_TRUE(testtools::WriteWholeFile(HostPath(path).string(), image));
  ASSERT_EQ(0u, LoadImageFileIntoRam(device, path, 32));
  EXPECT_EQ(64u, device.RamImageEnd()) << "two packets, the last padded";
  EXPECT_EQ(0, std::memcmp(device.RamImage().data(), image.data(), image.size()));
  EXPECT_EQ(0, device.RamImage()[image.size()]);
  std::filesystem::remove(HostPath(path));
  EXPECT_EQ(kReaderNoFile, LoadImageFileIntoRam(device, path, 32));
}

// Stands in for the recorder runtime's auto-insert switch: answers Word and records each call.
struct StandInAutoInsert : AutoInsertSwitch {
  uint32_t Word = 0;
  bool Answers = true, DisableWorks = true;
  std::string Calls;
  bool Query(uint32_t* W) override {
    Calls += 'Q';
    *W = Word;
    return Answers;
  }
  // The comma operator records the call first and then returns the chosen answer, so a refused
  // call shows up in Calls as well.
  bool Disable() override { return Calls += 'D', DisableWorks; }
  bool Enable() override { return Calls += 'E', true; }
};

TEST(ReaderImage, FirstTrackAndSessionCloseWithAutoInsertOff) {
  struct Case {
    const char* What;
    uint32_t Word;
    bool DisableWorks;
    uint32_t CloseFailures;
    uint32_t Status, Step;
    const char* Calls;
    size_t SessionsClosed;
  } cases[] = {
      {"on: switched off around the close", 0, true, 0, 0, 0, "QDE", 1},
      {"off: left alone", 1, true, 0, 0, 0, "Q", 1},
      {"would not switch off", 0, false, 0, kAutoInsertFailed, kAutoInsertStep, "QD", 0},
      {"the track would not close", 0, true, 1, kCommandFailed, uint32_t(DriveStep::CloseTrack), "", 0},
  };
  // The track is closed first, and if that fails the switch is not even asked. If switching off
  // fails, the session stays open and Enable is not called, since nothing was changed.
  for (const Case& c : cases) {
    MemoryDrive drive = MemoryDrive::Blank(4000);
    uint32_t track = 0;
    ASSERT_EQ(0u, drive.ReserveTrack(4, 1, 500, 32, &track));
    drive.CloseFailures = c.CloseFailures;
    StandInAutoInsert autoInsert;
    autoInsert.Word = c.Word;
    autoInsert.DisableWorks = c.DisableWorks;
    // The starting value of 99 shows that the step is written on success too, as 0.
    uint32_t step = 99;
    EXPECT_EQ(c.Status, CloseFirstTrackAndSession(drive, 4, &autoInsert, &step)) << c.What;
    EXPECT_EQ(c.Step, step) << c.What;
    EXPECT_EQ(c.Calls, autoInsert.Calls) << c.What;
    EXPECT_EQ(c.SessionsClosed, drive.SessionCloseFlags.size()) << c.What;
    if (c.SessionsClosed) {
      EXPECT_EQ(0u, drive.SessionCloseFlags[0]) << c.What << ": finalised";
    }
  }
}

}  // namespace
