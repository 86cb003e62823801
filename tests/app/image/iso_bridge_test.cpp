// The ISO 9660 and Joliet side of a bridge disc, laid over volumes mkudffs and udfclient made:
// isoinfo reads both hierarchies and every file through them, xorriso extracts the same tree,
// and udfinfo still reads the UDF volume.
#include <gtest/gtest.h>
#include <image/engine_status.h>
#include <image/iso_bridge.h>
#include <image/memory_drive.h>
#include <image/temp_file.h>
#include <image/udf_volume.h>

#include <cstring>
#include <filesystem>

#include "machine_host_path.h"
#include "mkudffs_media.h"
#include "udf_judges.h"

namespace {

using namespace image;

using testtools::HostPath;

// The first block after the recognition sequence that the UDF volume uses: the ISO area ends
// there.
uint32_t FirstUsedBlockAfter(const std::vector<uint8_t>& Image, uint32_t Block) {
  for (uint32_t b = Block;; ++b)
    if (std::any_of(Image.begin() + b * 2048, Image.begin() + (b + 1) * 2048, [](uint8_t c) { return c != 0; }))
      return b;
}

// isoinfo reads every file of Tree, byte for byte, through the Joliet hierarchy of Disc.
void ExpectJolietFilesRead(const std::string& Disc, const testtools::FileTree& Tree) {
  for (const auto& [path, bytes] : Tree.Files) {
    const std::string read = testtools::ToolOutput("isoinfo -J -i " + Disc + " -x " + testtools::ShellQuoted("/" + path));
    EXPECT_TRUE(std::vector<uint8_t>(read.begin(), read.end()) == bytes) << path << ": " << read.size();
  }
}

struct BridgeOn {
  std::vector<uint8_t> Disc;
  MemoryDrive Drive;
  DriveAccess Access{Drive};
  UdfVolumeHandle* Handle = nullptr;
  std::unique_ptr<TempFile> Image = TempFile::Create("bridge_", ".iso");
  IsoBridgeRequest Request;
  explicit BridgeOn(const std::vector<uint8_t>& Bytes) : Disc(Bytes), Drive(MemoryDrive::Closed(Bytes)) {
    Handle = OpenUdfVolume(Access, 3, {}, nullptr, 0);
    EXPECT_EQ(0, ReadUdfTree(Handle));
    Request.AreaBlocks = FirstUsedBlockAfter(Bytes, 22) - Request.AreaFirst;
    Request.VolumeBlocks = Drive.Capacity();
  }
  ~BridgeOn() { CloseUdfVolume(Handle); }
  // The disc with the image's blocks laid over its first ones, in a file of its own.
  std::string Composed(const testtools::TempFolder& Folder, uint32_t Blocks) {
    const std::vector<uint8_t> image = testtools::ReadWholeFile(HostPath(Image->Name()).string());
    std::vector<uint8_t> disc = Disc;
    std::memcpy(disc.data(), image.data(), std::min<size_t>(image.size(), size_t(Blocks) * 2048));
    const std::string path = Folder.Path + "/bridge.img";
    testtools::WriteWholeFile(path, disc);
    return path;
  }
};

class IsoBridgeOnMkudffs : public ::testing::TestWithParam<testtools::MkudffsMedium> {};

TEST_P(IsoBridgeOnMkudffs, IsoinfoReadsBothHierarchiesAndUdfStays) {
  if (!testtools::RequireTool("isoinfo")) return;
  const auto volume = testtools::MakeMkudffsMediaVolume(GetParam());
  ASSERT_TRUE(volume);
  BridgeOn b(testtools::ReadWholeFile(volume->ImagePath));
  ASSERT_TRUE(SetVolumeLabel(b.Handle, "Bridge test 1"));
  uint32_t next = 0;
  ASSERT_EQ(0u, MakeIsoImage(b.Handle, b.Image->Handle(), b.Request, &next));
  EXPECT_GT(next, b.Request.AreaFirst);
  const testtools::TempFolder folder;
  const std::string disc = b.Composed(folder, next);

  const std::string described = testtools::ToolOutput("isoinfo -d -i " + disc);
  EXPECT_NE(std::string::npos, described.find("Volume id: BRIDGE_TEST_1")) << described;
  EXPECT_NE(std::string::npos, described.find("Joliet with UCS level 3 found")) << described;
  // Joliet: every folder and file under its own name, every file's bytes.
  const std::string joliet = testtools::ToolOutput("isoinfo -J -f -i " + disc);
  for (const std::string& f : volume->Tree.Folders) EXPECT_NE(std::string::npos, joliet.find("/" + f + "\n")) << joliet;
  ExpectJolietFilesRead(disc, volume->Tree);
  // ISO 9660: 8.3 names, as many entries.
  const std::string primary = testtools::ToolOutput("isoinfo -f -i " + disc);
  EXPECT_EQ(volume->Tree.Folders.size() + volume->Tree.Files.size(), size_t(std::count(primary.begin(), primary.end(), '\n')))
      << primary;
  EXPECT_NE(std::string::npos, primary.find("/DOCS/DEEP/LARGE.DAT")) << primary;
  EXPECT_TRUE(testtools::UdfInfo(disc).Accepted);
  // xorriso, a second reader, extracts the same names and bytes.
  if (const auto extracted = testtools::XorrisoExtract(disc)) {
    testtools::FileTree expected = volume->Tree;
    std::sort(expected.Folders.begin(), expected.Folders.end());
    EXPECT_EQ(expected, *extracted);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, IsoBridgeOnMkudffs,
                         ::testing::Values(testtools::MkudffsRewritableMedia()[13], testtools::MkudffsRewritableMedia().back()),
                         [](const auto& Info) { return Info.param.Name(); });

// An area of 3 blocks moves to free blocks past the UDF volume's data when it runs out: every
// file still reads back through both hierarchies.
TEST(IsoBridge, AreaMovesForwardWhenItRunsOut) {
  if (!testtools::RequireTool("isoinfo")) return;
  const auto volume = testtools::MakeMkudffsMediaVolume(testtools::MkudffsRewritableMedia().back());
  ASSERT_TRUE(volume);
  BridgeOn b(testtools::ReadWholeFile(volume->ImagePath));
  constexpr uint32_t kMoved = 10000;
  ASSERT_GE(FirstUsedBlockAfter(b.Disc, kMoved), kMoved + 1840) << "the blocks it moves to are free";
  IsoBridgeRequest request = b.Request;
  request.AreaBlocks = 3;
  request.Move = {true, kMoved - 40, 2000, 10, 20, 30, 20};  // starts at 10000, 1840 blocks long
  uint32_t next = 0;
  ASSERT_EQ(0u, MakeIsoImage(b.Handle, b.Image->Handle(), request, &next));
  EXPECT_GT(next, kMoved);
  // The disc with every written block of the image laid over it.
  const std::vector<uint8_t> image = testtools::ReadWholeFile(HostPath(b.Image->Name()).string());
  std::vector<uint8_t> disc = b.Disc;
  for (size_t at = 0; at + 2048 <= image.size(); at += 2048)
    if (std::any_of(image.begin() + at, image.begin() + at + 2048, [](uint8_t c) { return c != 0; }))
      std::memcpy(disc.data() + at, image.data() + at, 2048);
  const testtools::TempFolder folder;
  const std::string path = folder.Path + "/moved.img";
  testtools::WriteWholeFile(path, disc);
  ExpectJolietFilesRead(path, volume->Tree);
  EXPECT_NE(std::string::npos, testtools::ToolOutput("isoinfo -f -i " + path).find("/DOCS/DEEP/LARGE.DAT"));

  request.Move = {true, 10, 2000, 0, 0, 0, 0};  // behind the area: never back
  EXPECT_EQ(kBridgeNoRoom, MakeIsoImage(b.Handle, b.Image->Handle(), request, &next));
  request.Move = {true, kMoved, 300, 0, 0, 0, 0};  // no blocks left after the UDF reserve
  EXPECT_EQ(kBridgeNoRoom, MakeIsoImage(b.Handle, b.Image->Handle(), request, &next));
}

// Image mode: the area moves onto runs of the volume's free blocks, whose data goes to the
// second file; laid onto the disc at their blocks, every file reads back.
TEST(IsoBridge, ImageModeTakesRunsOfFreeBlocks) {
  if (!testtools::RequireTool("isoinfo")) return;
  const auto volume = testtools::MakeMkudffsMediaVolume(testtools::MkudffsRewritableMedia().back());
  ASSERT_TRUE(volume);
  BridgeOn b(testtools::ReadWholeFile(volume->ImagePath));
  uint32_t bytes = 0;
  const uint8_t* bits = GetSpaceBitmap(b.Handle, &bytes);
  ASSERT_NE(nullptr, bits);
  std::vector<uint8_t> bitmap(bits, bits + bytes);
  const std::unique_ptr<TempFile> second = TempFile::Create("bridge_", ".bin");
  std::vector<ImageExtent> extents;
  uint32_t cursor = 0;
  IsoBridgeRequest request = b.Request;
  request.AreaBlocks = 3;
  request.Image = {bitmap.data(), &cursor, bytes * 8, GetPartitionStart(b.Handle), second->Handle(), &extents, 8};
  uint32_t next = 0;
  ASSERT_EQ(0u, MakeIsoImage(b.Handle, b.Image->Handle(), request, &next));
  ASSERT_FALSE(extents.empty());
  uint64_t offset = 0;
  for (const ImageExtent& e : extents) {
    EXPECT_EQ(offset, e.FileOffset);
    EXPECT_EQ(0u, e.Blocks % 64);
    const uint32_t bit = e.FirstBlock - GetPartitionStart(b.Handle);
    EXPECT_EQ(0, bitmap[bit / 8] >> (bit % 8) & 1) << "taken from the bitmap";
    EXPECT_EQ(1, bits[bit / 8] >> (bit % 8) & 1) << "a free block of the volume";
    offset += uint64_t(e.Blocks) * 2048;
  }

  const std::vector<uint8_t> image = testtools::ReadWholeFile(HostPath(b.Image->Name()).string());
  const std::vector<uint8_t> runs = testtools::ReadWholeFile(HostPath(second->Name()).string());
  ASSERT_EQ(offset, runs.size());
  std::vector<uint8_t> disc = b.Disc;
  std::memcpy(disc.data(), image.data(), std::min<size_t>(image.size(), size_t(request.AreaFirst + 3) * 2048));
  for (const ImageExtent& e : extents)
    std::memcpy(disc.data() + size_t(e.FirstBlock) * 2048, runs.data() + e.FileOffset, size_t(e.Blocks) * 2048);
  const testtools::TempFolder folder;
  const std::string path = folder.Path + "/image_mode.img";
  testtools::WriteWholeFile(path, disc);
  ExpectJolietFilesRead(path, volume->Tree);

  // No free run left; no room in the extent table.
  std::vector<uint8_t> full(bytes, 0);
  cursor = 0;
  request.Image.Bitmap = full.data();
  EXPECT_EQ(kBridgeNoRoom, MakeIsoImage(b.Handle, b.Image->Handle(), request, &next));
  bitmap.assign(bits, bits + bytes);
  extents.clear();
  cursor = 0;
  request.Image.Bitmap = bitmap.data();
  request.Image.MaxExtents = 0;
  EXPECT_EQ(kStatusNoMemory, MakeIsoImage(b.Handle, b.Image->Handle(), request, &next));
}

TEST(IsoBridge, FailuresAreReported) {
  const auto volume = testtools::MakeMkudffsMediaVolume(testtools::MkudffsRewritableMedia().back());
  ASSERT_TRUE(volume);
  BridgeOn b(testtools::ReadWholeFile(volume->ImagePath));
  uint32_t next = 0;
  IsoBridgeRequest small = b.Request;
  small.AreaBlocks = 3;
  EXPECT_EQ(kBridgeNoRoom, MakeIsoImage(b.Handle, b.Image->Handle(), small, &next));
  IsoBridgeRequest aborted = b.Request;
  aborted.Progress = [] { return 1; };
  EXPECT_EQ(kBridgeAborted, MakeIsoImage(b.Handle, b.Image->Handle(), aborted, &next));
  UdfVolumeHandle* unread = OpenUdfVolume(b.Access, 3, {}, nullptr, 0);
  EXPECT_EQ(uint32_t(kUdfWrongState), MakeIsoImage(unread, b.Image->Handle(), b.Request, &next));
  CloseUdfVolume(unread);
}

}  // namespace
