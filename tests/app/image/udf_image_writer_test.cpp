// The UDF image writer: new volumes for trees the reader read off volumes mkudffs and udfclient
// made, onto the disc and into the handle's temporary files, judged by udfinfo, udfclient and
// 7zz; where the structures go; and the failures that leave no volume behind.
#include <gtest/gtest.h>
#include <image/close_session.h>
#include <image/descriptor_library.h>
#include <image/engine_status.h>
#include <image/memory_drive.h>
#include <image/udf_image_writer.h>
#include <image/udf_volume.h>
#include <udf/osta_udf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mkudffs_media.h"

namespace {

using namespace image;

constexpr uint32_t kBlock = 2048;
// The source disc is cut to this many blocks: the volume's own anchors near the end of the
// image mkudffs made go with the rest, so that only the new volume's anchor names a volume.
constexpr uint32_t kSourceBlocks = 4096;
// Put first and removed again, so that the sample tree's data lies clear of the blocks a new
// volume's structures take from block 256 on.
constexpr uint32_t kFillerBlocks = 600;
constexpr char kSourceLabel[] = "ZEVMEDIA";

// A BD-RE volume (mkudffs, UDF 1.02) holding the sample tree past a freed run, made once.
const std::vector<uint8_t>& SourceDisc() {
  static const std::vector<uint8_t> bytes = [] {
    const testtools::TempFolder folder;
    const std::string path = folder.Path + "/source.img";
    testtools::FileTree filler;
    filler.Files["filler"] = testtools::PatternBytes(kFillerBlocks * kBlock, 9);
    if (!testtools::MkudffsFormat(path, "hd", "1.02") || !testtools::UdfClientPut(path, filler) ||
        !testtools::UdfClientPut(path, testtools::MediaSampleTree()))
      return std::vector<uint8_t>();
    std::vector<std::string> remove = testtools::UdfClientInto(testtools::UdfClientVolumeFolder(path), "");
    remove.push_back("rm filler");
    if (!testtools::RunUdfClient(path, remove, true).Ran) return std::vector<uint8_t>();
    std::vector<uint8_t> image = testtools::ReadWholeFile(path);
    image.resize(size_t(kSourceBlocks) * kBlock);
    return image;
  }();
  return bytes;
}

std::vector<uint8_t> ReadAll(HANDLE File) {
  LARGE_INTEGER size{};
  std::vector<uint8_t> bytes;
  if (!GetFileSizeEx(File, &size)) return bytes;
  bytes.resize(size_t(size.QuadPart));
  LONG high = 0;
  SetFilePointer(File, 0, &high, FILE_BEGIN);
  DWORD read = 0;
  if (!bytes.empty() && !ReadFile(File, bytes.data(), DWORD(bytes.size()), &read, nullptr)) bytes.clear();
  bytes.resize(read);
  return bytes;
}

void LayOver(std::vector<uint8_t>& Disc, uint32_t Block, const std::vector<uint8_t>& Bytes, size_t From = 0) {
  if (Bytes.size() <= From) return;
  const size_t end = size_t(Block) * kBlock + Bytes.size() - From;
  if (Disc.size() < end) Disc.resize(end);
  std::memcpy(Disc.data() + size_t(Block) * kBlock, Bytes.data() + From, Bytes.size() - From);
}

udf::DescriptorTag TagAt(const std::vector<uint8_t>& Image, uint32_t Block) {
  udf::DescriptorTag tag{};
  if (size_t(Block + 1) * kBlock <= Image.size()) std::memcpy(&tag, Image.data() + size_t(Block) * kBlock, sizeof tag);
  return tag;
}

// The source disc in a drive, its tree read, and the run its files' data takes.
struct SourceFixture : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(SourceDisc().empty()); }
  void TearDown() override { CloseUdfVolume(Handle); }
  void Open(uint32_t Flags) {
    Handle = OpenUdfVolume(Access, 3, {}, nullptr, Flags);
    ASSERT_TRUE(Handle);
    ASSERT_EQ(0, ReadUdfTree(Handle));
    const DirectoryTree& tree = *GetTree(Handle);
    for (size_t i = 0; i < tree.Size(); ++i)
      for (const DataExtent& e : tree.Node(uint32_t(i)).Extents) {
        if (!e.Recorded || !e.Length) continue;
        DataFirst = std::min(DataFirst, e.Physical);
        DataEnd = std::max(DataEnd, e.Physical + (e.Length + kBlock - 1) / kBlock);
      }
    ASSERT_GT(DataFirst, 256u + 300u) << "the sample tree's data lies where a volume's structures go";
  }
  // Our own reader reads the tree the handle holds off Disc, with the file set's Label.
  void ExpectReaderFindsTheTree(const std::vector<uint8_t>& Disc, const std::u16string& Label) {
    MemoryDrive drive = MemoryDrive::Closed(Disc);
    DiscDevice device(drive, 3);
    ASSERT_EQ(0u, device.Initialize());
    std::unique_ptr<UdfVolume> volume;
    ASSERT_EQ(0, UdfVolume::Open(device, &volume));
    ASSERT_EQ(0, volume->ReadTree());
    EXPECT_EQ(GetTree(Handle)->Size(), volume->Tree().Size());
    EXPECT_EQ(Label, volume->FileSetLabel());
  }
  std::string Saved(const std::vector<uint8_t>& Image) {
    const std::string path = Folder.Path + "/written.img";
    EXPECT_TRUE(testtools::WriteWholeFile(path, Image));
    return path;
  }

  MemoryDrive Drive = MemoryDrive::Closed(SourceDisc());
  DriveAccess Access{Drive};
  UdfVolumeHandle* Handle = nullptr;
  uint32_t DataFirst = UINT32_MAX, DataEnd = 0;
  testtools::TempFolder Folder;
};

// Every folder and file of the sample tree, every byte of every file, as udfclient and (for a
// plain partition) 7zz read them.
void ExpectJudgesReadTheSampleTree(const std::string& Image, bool SevenZip) {
  const testtools::FileTree expected = testtools::MediaSampleTree();
  const auto listed = testtools::UdfClientList(Image);
  ASSERT_TRUE(listed);
  EXPECT_EQ(testtools::EntriesOf(expected), *listed);
  const auto extracted = testtools::UdfClientExtract(Image);
  ASSERT_TRUE(extracted);
  EXPECT_TRUE(expected.Files == extracted->Files);
  if (!SevenZip) return;
  const auto unpacked = testtools::SevenZipExtract(Image);
  ASSERT_TRUE(unpacked);
  EXPECT_TRUE(expected.Files == unpacked->Files);
}

TEST_F(SourceFixture, PlainVolumeOnTheDiscIsReadByTheJudges) {
  Open(0);
  ASSERT_EQ(0, MakeUdfIdf(Handle, DataFirst * kBlock, 0, DataEnd, 0, kImagePlainToo));
  EXPECT_EQ(kImagePlainToo, GetWriterKind(Handle));
  // The structures went to the region, the data stayed where it was.
  const size_t data = size_t(DataFirst) * kBlock;
  const size_t bytes = size_t(DataEnd - DataFirst) * kBlock;
  EXPECT_EQ(0, std::memcmp(SourceDisc().data() + data, Drive.Bytes.data() + data, bytes));
  const std::string image = Saved(Drive.Bytes);
  const testtools::UdfInfoReport info = testtools::UdfInfo(image);
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(kSourceLabel, info.Label);
  EXPECT_EQ("1.02", info.Revision);
  EXPECT_EQ("closed", info.Integrity);
  EXPECT_EQ(6u, info.Files);
  EXPECT_EQ(4u, info.Directories);
  // Read-only, with no free space a writer could take over the data the entries name.
  EXPECT_EQ(0u, info.FreeBlocks) << info.Output;
  ExpectJudgesReadTheSampleTree(image, true);
}

TEST_F(SourceFixture, PlainVolumeInTheTemporaryFiles) {
  Open(kOpenWriterFileOutput);
  // A region of the structures alone: every entry goes past the limit, into the second file.
  ASSERT_EQ(0, MakeUdfIdf(Handle, 292 * kBlock, 0, DataEnd, 0, kImagePlain));
  const std::vector<uint8_t> region = ReadAll(GetTempFile1(Handle));
  const std::vector<uint8_t> beyond = ReadAll(GetTempFile2(Handle));
  EXPECT_EQ(Drive.Bytes, SourceDisc()) << "file output leaves the disc alone";
  struct Expected {
    uint32_t Block;
    uint16_t Tag;
  };
  const Expected layout[] = {{256, udf::TAG_ANCHOR_POINTER},   {257, udf::TAG_PRIMARY_VOLUME},
                             {258, udf::TAG_LOGICAL_VOLUME},  {259, udf::TAG_PARTITION},
                             {260, udf::TAG_UNALLOCATED_SPACE},
                             {261, udf::TAG_IMPLEMENTATION_USE_VOLUME}, {262, udf::TAG_TERMINATING},
                             {273, udf::TAG_PRIMARY_VOLUME}, {278, udf::TAG_TERMINATING},
                             {289, udf::TAG_LOGICAL_VOLUME_INTEGRITY}, {290, udf::TAG_TERMINATING},
                             {291, udf::TAG_FILE_SET}};
  for (const Expected& e : layout) {
    EXPECT_EQ(e.Tag, TagAt(region, e.Block).TagIdentifier) << e.Block;
    // The file set descriptor is block 0 of the partition, which starts at 291.
    EXPECT_EQ(e.Block == 291 ? 0u : e.Block, TagAt(region, e.Block).TagLocation) << e.Block;
  }
  EXPECT_EQ(0u, TagAt(region, 292).TagIdentifier) << "nothing past the file set in the region";
  EXPECT_EQ(udf::TAG_FILE_ENTRY, TagAt(beyond, 0).TagIdentifier) << "the root's entry starts the second file";
  EXPECT_EQ(DataEnd - 291, TagAt(beyond, 0).TagLocation);

  // The disc as the files would make it: the recognition area stays the disc's.
  std::vector<uint8_t> disc = SourceDisc();
  LayOver(disc, 256, region, size_t(256) * kBlock);
  LayOver(disc, DataEnd, beyond);
  const std::string image = Saved(disc);
  const testtools::UdfInfoReport info = testtools::UdfInfo(image);
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(kSourceLabel, info.Label);
  ExpectJudgesReadTheSampleTree(image, true);
}

TEST_F(SourceFixture, VirtualVolumeEndsWithItsAllocationTable) {
  Open(0);
  ASSERT_TRUE(SetVolumeLabel(Handle, "Image label"));
  // The volume's session starts at 0, its anchor at 256; entries and table after the data.
  ASSERT_EQ(0, MakeUdfIdf(Handle, 36 * kBlock, 256, DataEnd, 0, kImageVirtual));
  EXPECT_EQ(Drive.Bytes, SourceDisc()) << "a virtual volume always goes to the files";
  std::vector<uint8_t> disc(SourceDisc().begin(), SourceDisc().begin() + size_t(DataEnd) * kBlock);
  LayOver(disc, 256, ReadAll(GetTempFile1(Handle)));
  LayOver(disc, DataEnd, ReadAll(GetTempFile2(Handle)));
  const uint32_t last = uint32_t(disc.size() / kBlock) - 1;

  // The table holds the file set and every entry: 10 nodes, 11 entries and the 36-byte trailer.
  udf::FileEntry vat;
  std::memcpy(&vat, disc.data() + size_t(last) * kBlock, sizeof vat);
  EXPECT_EQ(udf::TAG_FILE_ENTRY, vat.Tag.TagIdentifier);
  EXPECT_EQ(0, vat.Icb.FileType);
  EXPECT_EQ(11u * 4 + 36, vat.InformationLength);

  const std::string image = Saved(disc);
  const testtools::UdfInfoReport info = testtools::UdfInfo(image);
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ("Image label", info.Label);
  EXPECT_EQ("1.50", info.Revision);
  // The disc's blocks after the table are the free space of the write-once partition.
  EXPECT_EQ(kSourceBlocks - (last + 1), info.FreeBlocks) << info.Output;
  EXPECT_EQ(6u, info.Files);
  EXPECT_EQ(4u, info.Directories);
  ExpectJudgesReadTheSampleTree(image, false);

  // Our own reader finds the same tree through the table, on a disc that ends mid-packet with it.
  ASSERT_NE(0u, (last + 1) % 32);
  ExpectReaderFindsTheTree(disc, u"Image label");
}

// The virtual volume written into an open track of a write-once disc, and the session ended:
// an anchor 256 blocks before the end, the table's entry last, the track closed. udfinfo and our
// reader find the volume through them.
TEST_F(SourceFixture, WriteOnceSessionEndsWithAnchorAndTable) {
  Open(0);
  ASSERT_TRUE(SetVolumeLabel(Handle, "Session"));
  ASSERT_EQ(0, MakeUdfIdf(Handle, 36 * kBlock, 512, DataEnd, 0, kImageVirtual));
  std::vector<uint8_t> image(SourceDisc().begin(), SourceDisc().begin() + size_t(DataEnd) * kBlock);
  LayOver(image, 512, ReadAll(GetTempFile1(Handle)));
  LayOver(image, DataEnd, ReadAll(GetTempFile2(Handle)));
  // The source volume's anchor goes: the session's anchors are the one at 512 and its copy.
  std::memset(image.data() + size_t(256) * kBlock, 0, kBlock);
  const uint32_t vat = uint32_t(image.size() / kBlock) - 1;
  udf::FileEntry before;
  std::memcpy(&before, image.data() + size_t(vat) * kBlock, sizeof before);

  MemoryDrive disc = MemoryDrive::Blank(kSourceBlocks + 1024);
  uint32_t track = 0;
  ASSERT_EQ(0u, disc.ReserveTrack(0, 1, 0, 32, &track));
  for (uint32_t b = 0; b <= vat; b += 32)
    ASSERT_EQ(0u, disc.WriteData(0, 0, b, std::min(32u, vat + 1 - b), image.data() + size_t(b) * kBlock, nullptr));
  CloseSessionContext context;
  uint32_t step = 0;
  ASSERT_EQ(0u, GetMediaInfo(disc, 0, &context.Session, &step));
  ASSERT_TRUE(AddGrvfsEndingBlocks(disc, context, vat)) << std::hex << context.ErrorCode << " " << context.FailingStep;

  ASSERT_EQ(kTrackComplete, disc.Tracks[0].State);
  const uint32_t last = disc.Tracks[0].Size - 1;
  EXPECT_EQ(31u, (last - 256) % 32) << "the anchor ends a packet";
  EXPECT_TRUE(CheckDescriptorTag(disc.Block(last - 256), kBlock, last - 256, udf::TAG_ANCHOR_POINTER));
  udf::FileEntry after;
  std::memcpy(&after, disc.Block(last), sizeof after);
  EXPECT_EQ(before.UniqueId + 1, after.UniqueId);
  EXPECT_EQ(last, after.Tag.TagLocation);
  uint64_t extensionId = 0;  // the "*UDF VAT LVExtension" attribute's unique ID, after its header
  std::memcpy(&extensionId, disc.Block(last) + sizeof after + 24 + 48 + 2, sizeof extensionId);
  EXPECT_EQ(after.UniqueId, extensionId);

  std::vector<uint8_t> closed(disc.Bytes.begin(), disc.Bytes.begin() + size_t(last + 1) * kBlock);
  const testtools::UdfInfoReport info = testtools::UdfInfo(Saved(closed));
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ("Session", info.Label);
  EXPECT_EQ(6u, info.Files);
  ExpectReaderFindsTheTree(closed, u"Session");

  // A block that is no VAT entry ends nothing.
  CloseSessionContext wrong;
  ASSERT_EQ(0u, GetMediaInfo(disc, 0, &wrong.Session, &step));
  EXPECT_FALSE(AddGrvfsEndingBlocks(disc, wrong, 600));
  EXPECT_EQ(kStatusMalformedDisc, wrong.ErrorCode);
}

TEST_F(SourceFixture, FailuresLeaveNoVolume) {
  Open(0);
  const uint32_t capacity = Drive.Capacity();
  struct Case {
    const char* What;
    uint32_t RegionBytes, RegionStart, Limit;
    int Kind;
    int Code;
  };
  const Case cases[] = {
      {"a region too small for the structures", 100 * kBlock, 0, DataEnd, kImagePlain, kIdfTreeFailed},
      // The file set descriptor falls on the first block of data.
      {"structures over the files' data", (capacity - DataFirst + 291) * kBlock, DataFirst - 291, capacity,
       kImagePlain, kIdfTreeFailed},
      {"no room past the limit", 293 * kBlock, 0, capacity, kImagePlain, kIdfTreeFailed},
      {"an unknown kind", DataFirst * kBlock, 0, DataEnd, 3, kIdfTreeFailed},
  };
  for (const Case& c : cases) {
    Drive.Calls.clear();
    EXPECT_EQ(c.Code, MakeUdfIdf(Handle, c.RegionBytes, c.RegionStart, c.Limit, 0, c.Kind)) << c.What;
    EXPECT_TRUE(std::none_of(Drive.Calls.begin(), Drive.Calls.end(), [](const auto& Call) { return Call.Op == 'W'; }))
        << c.What;
  }
  EXPECT_EQ(Drive.Bytes, SourceDisc());
  // A write the disc refuses is reported, not taken for a made volume; when it is the tree's,
  // no descriptor names the tree.
  Drive.WriteFaults[300] = {kCommandFailed};
  EXPECT_EQ(kIdfTreeFailed, MakeUdfIdf(Handle, DataFirst * kBlock, 0, DataEnd, 0, kImagePlain));
  EXPECT_EQ(0, std::memcmp(Drive.Block(256), SourceDisc().data() + 256 * kBlock, 36 * kBlock));
  Drive.WriteFaults = {{256, {kCommandFailed}}};
  EXPECT_EQ(kIdfTreeFailed, MakeUdfIdf(Handle, DataFirst * kBlock, 0, DataEnd, 0, kImagePlain));

  UdfVolumeHandle* unread = OpenUdfVolume(Access, 3, {}, nullptr, 0);
  EXPECT_EQ(kUdfWrongState, MakeUdfIdf(unread, DataFirst * kBlock, 0, DataEnd, 0, kImagePlain));
  CloseUdfVolume(unread);
  EXPECT_EQ(kUdfWrongState, MakeUdfIdf(nullptr, DataFirst * kBlock, 0, DataEnd, 0, kImagePlain));
}

// A tree built in memory over data the test put on the disc: names that need 16-bit
// characters, a hidden file, data kept in the old entry, an extent with no recorded blocks, a
// folder whose identifiers fill more than a block, and the video folder that always has one.
struct BuiltTree {
  static constexpr uint32_t kDiscBlocks = 2048, kDataBlock = 1000, kLimit = 1100;
  static constexpr char kGreekName[] = "\xCE\xA9mega notes.txt";
  // A blank disc with the recognition area the session's other writer puts there.
  MemoryDrive Drive = [] {
    MemoryDrive d = MemoryDrive::Blank(kDiscBlocks);
    const char* ids[] = {"BEA01", "NSR02", "TEA01"};
    for (int i = 0; i < 3; ++i) {
      std::memcpy(d.Block(16 + i) + 1, ids[i], 5);
      d.Block(16 + i)[6] = 1;
    }
    return d;
  }();
  DriveAccess Access{Drive};
  std::map<std::string, std::vector<uint8_t>> Files;  // by path, as a reader should find them
  std::vector<std::string> Folders;
  uint32_t NextData = kDataBlock;

  TreeNode File(const std::u16string& Name, const std::vector<uint8_t>& Bytes) {
    TreeNode n;
    n.Name = Name;
    n.Size = Bytes.size();
    if (!Bytes.empty()) {
      n.Extents.push_back(DataExtent{NextData - 291, uint32_t(Bytes.size()), 0, true, NextData, true});
      std::memcpy(Drive.Block(NextData), Bytes.data(), Bytes.size());
      NextData += (uint32_t(Bytes.size()) + kBlock - 1) / kBlock;
    }
    return n;
  }
  std::unique_ptr<DirectoryTree> Make() {
    auto tree = std::make_unique<DirectoryTree>();
    const std::vector<uint8_t> greek = testtools::PatternBytes(3000, 21);
    tree->Add(DirectoryTree::kRoot, File(u"\u03A9mega notes.txt", greek));
    Files[kGreekName] = greek;
    TreeNode hidden = File(u"hidden.txt", testtools::PatternBytes(10, 22));
    hidden.Hidden = true;
    Files["hidden.txt"] = testtools::PatternBytes(10, 22);
    tree->Add(DirectoryTree::kRoot, hidden);
    TreeNode inline_;
    inline_.Name = u"inline.txt";
    inline_.IsEmbedded = true;
    inline_.Embedded = testtools::PatternBytes(50, 23);
    inline_.Size = 50;
    Files["inline.txt"] = inline_.Embedded;
    tree->Add(DirectoryTree::kRoot, inline_);
    // Recorded, a hole that reads as zeros, recorded again.
    const std::vector<uint8_t> head = testtools::PatternBytes(kBlock, 24), tail = testtools::PatternBytes(100, 25);
    TreeNode sparse = File(u"sparse.bin", head);
    const TreeNode rest = File(u"", tail);
    sparse.Extents.push_back(DataExtent{0, 2 * kBlock, 0, false});
    sparse.Extents.push_back(rest.Extents[0]);
    sparse.Size = head.size() + 2 * kBlock + tail.size();
    std::vector<uint8_t> whole = head;
    whole.resize(head.size() + 2 * kBlock, 0);
    whole.insert(whole.end(), tail.begin(), tail.end());
    Files["sparse.bin"] = whole;
    tree->Add(DirectoryTree::kRoot, sparse);
    TreeNode video;
    video.Directory = true;
    video.Name = u"VIDEO_TS";
    tree->Add(DirectoryTree::kRoot, video);
    Folders.push_back("VIDEO_TS");
    TreeNode many;
    many.Directory = true;
    many.Name = u"many";
    const uint32_t folder = tree->Add(DirectoryTree::kRoot, many);
    Folders.push_back("many");
    for (int i = 0; i < 40; ++i) {
      const std::string name = "file number " + std::to_string(i) + " with a long name.dat";
      const std::vector<uint8_t> bytes = testtools::PatternBytes(i, 100 + i);
      tree->Add(folder, File(std::u16string(name.begin(), name.end()), bytes));
      Files["many/" + name] = bytes;
    }
    return tree;
  }
};

TEST(UdfImageWriter, BuiltTreeReadsBackWhole) {
  BuiltTree built;
  UdfVolumeHandle* handle = OpenUdfVolumeFromTree(built.Access, 3, built.Make(), nullptr, 0, {});
  ASSERT_TRUE(handle);
  ASSERT_EQ(0, MakeUdfIdf(handle, BuiltTree::kDataBlock * kBlock, 0, BuiltTree::kLimit, 0, kImagePlain));
  CloseUdfVolume(handle);

  DiscDevice device(built.Drive, 3);
  ASSERT_EQ(0u, device.Initialize());
  std::unique_ptr<UdfVolume> volume;
  ASSERT_EQ(0, UdfVolume::Open(device, &volume));
  ASSERT_EQ(0, volume->ReadTree());
  const DirectoryTree& tree = volume->Tree();
  std::map<std::string, std::vector<uint8_t>> files;
  for (uint32_t i = 1; i < tree.Size(); ++i) {
    if (tree.Node(i).Directory) continue;
    ASSERT_EQ(0, volume->ReadFile(i, &files[tree.PathOf(i)])) << tree.PathOf(i);
    EXPECT_EQ(tree.PathOf(i) == "hidden.txt", tree.Node(i).Hidden) << tree.PathOf(i);
  }
  EXPECT_TRUE(built.Files == files);
  EXPECT_EQ(built.Folders.size() + 1, tree.DirectoryCount());
  // A scanned tree brings no label and the caller gave none: the template with the time.
  EXPECT_EQ(u"KORVA", volume->FileSetLabel().substr(0, 5));
  EXPECT_EQ(9u, volume->FileSetLabel().size());

  const testtools::TempFolder folder;
  const std::string image = folder.Path + "/built.img";
  ASSERT_TRUE(testtools::WriteWholeFile(image, built.Drive.Bytes));
  EXPECT_TRUE(testtools::UdfInfo(image).Accepted);
  const auto extracted = testtools::UdfClientExtract(image);
  ASSERT_TRUE(extracted);
  // udfclient leaves hidden files out and gives names outside ASCII local names of its own.
  auto expected = built.Files;
  expected.erase("hidden.txt");
  expected.erase(BuiltTree::kGreekName);
  auto got = extracted->Files;
  std::erase_if(got, [](const auto& File) { return File.first.find('#') != std::string::npos; });
  EXPECT_TRUE(expected == got);
}

// Trees the reader takes from damaged volumes go into the writer: it answers a code, never
// crashes or writes outside its files.
TEST(UdfImageWriter, TreesOfDamagedVolumesGiveACode) {
  ASSERT_FALSE(SourceDisc().empty());
  constexpr uint32_t kVariants = 40;
  const std::vector<int> codes = {0, kIdfTreeFailed, kIdfFileWriteFailed, kIdfFileSeekFailed, kIdfVatFull};
  uint32_t written = 0;
  for (uint32_t i = 0; i < kVariants; ++i) {
    const testtools::FuzzedImage fuzzed = testtools::FuzzedVariant(SourceDisc(), 107, i);
    MemoryDrive drive = MemoryDrive::Closed(fuzzed.Bytes);
    UdfVolumeHandle* handle = OpenUdfVolume(DriveAccess{drive}, 3, {}, nullptr, kOpenWriterFileOutput);
    ASSERT_TRUE(handle);
    if (ReadUdfTree(handle) == 0) {
      ++written;
      for (int kind : {kImagePlain, kImageVirtual}) {
        const int code = MakeUdfIdf(handle, 292 * kBlock, kind == kImageVirtual ? 256 : 0, 2048, 0, kind);
        EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), code)) << code << " " << fuzzed.Changes;
      }
    }
    EXPECT_TRUE(drive.Bytes == fuzzed.Bytes) << fuzzed.Changes;
    CloseUdfVolume(handle);
  }
  EXPECT_GT(written, 0u) << "no damaged volume was read: the writer saw none of them";
}

TEST(UdfImageLayout, PositionsAndPartitionKinds) {
  struct Case {
    int Kind;
    uint32_t RegionStart, Code, Value;
  };
  const Case cases[] = {
      {kImagePlainToo, 0, kLayoutAnchor, 256},         {kImagePlainToo, 0, kLayoutMainSequence, 257},
      {kImagePlainToo, 0, kLayoutReserveSequence, 273}, {kImagePlainToo, 0, kLayoutIntegrity, 289},
      {kImagePlainToo, 0, kLayoutFileSet, 291},        {kImagePlainToo, 0, kLayoutPartitionStart, 291},
      {kImagePlain, 1000, kLayoutFileSet, 1291},       {kImagePlain, 1000, kLayoutPartitionStart, 291},
      {kImageVirtual, 512, kLayoutAnchor, 512},        {kImageVirtual, 512, kLayoutLogicalVolumeVirtual, 514},
      {kImageVirtual, 512, kLayoutFileSet, 547},       {kImageVirtual, 512, kLayoutPartitionStart, 0},
      {kImageVirtual, 512, kLayoutRevision, 0x0150},   {kImagePlain, 0, kLayoutRevision, 0x0102},
  };
  for (const Case& c : cases) {
    const std::vector<LayoutPair> layout = ImageLayout(c.Kind, c.RegionStart);
    uint32_t value = 0;
    EXPECT_LT(FindLayoutEntry(c.Code, layout.data(), layout.size(), 0, &value), layout.size());
    EXPECT_EQ(c.Value, value) << c.Kind << " " << std::hex << c.Code;
  }
  const std::vector<LayoutPair> plain = ImageLayout(kImagePlain, 0);
  uint32_t value = 7;
  EXPECT_EQ(plain.size(), FindLayoutEntry(kLayoutVat150, plain.data(), plain.size(), 0, &value));
  EXPECT_EQ(0u, value);
  // The reserve sequence's primary descriptor is the second one.
  const size_t first = FindLayoutEntry(kLayoutPrimary, plain.data(), plain.size(), 0, &value);
  FindLayoutEntry(kLayoutPrimary, plain.data(), plain.size(), first + 1, &value);
  EXPECT_EQ(273u, value);

  const LayoutPair withVat[] = {{kLayoutVat150, 552}};
  const LayoutPair withPrevious[] = {{kLayoutPreviousSession, 0}, {kLayoutVat150, 552}};
  const LayoutPair none[] = {{kLayoutAnchor, 256}};
  const std::vector<LayoutPair> virtualLayout = ImageLayout(kImageVirtual, 0);
  EXPECT_EQ(2u, LayoutPartitionKind(virtualLayout.data(), virtualLayout.size(), 1, 0x0150));
  EXPECT_EQ(2u, LayoutPartitionKind(withVat, 1, 1, 0x0150));
  EXPECT_EQ(3u, LayoutPartitionKind(withVat, 1, 1, 0x0200)) << "a 1.50 table is no 2.00 one";
  EXPECT_EQ(3u, LayoutPartitionKind(withVat, 1, 1, 0x0102));
  EXPECT_EQ(1u, LayoutPartitionKind(withPrevious, 2, 2, 0x0150));
  EXPECT_EQ(3u, LayoutPartitionKind(none, 1, 1, 0x0150));
}

// Every layout of the table, by each of its media keys, its revision and the protect flags its
// options hold; the options narrow the choice among layouts of one key and revision.
TEST(DiscLayoutTable, EveryLayoutIsFound) {
  struct Row {
    int Layout;
    std::vector<uint32_t> Keys;
    uint32_t Revision, Kind, Options, PacketSize;
    size_t Pairs;
  };
  const Row rows[] = {
      {1, {17}, 0x0150, 1, 2, 32, 65},      {2, {17}, 0x0150, 1, 3, 32, 49},
      {3, {19, 35}, 0x0102, 1, 0, 32, 41},  {4, {24}, 0x0150, 2, 1, 1, 31},
      {5, {33, 65}, 0x0150, 1, 0, 32, 62},  {6, {33, 65}, 0x0150, 1, 1, 32, 48},
      {7, {33, 65}, 0x0200, 1, 0, 16, 39},  {8, {33, 65}, 0x0200, 1, 1, 16, 62},
      {9, {40, 72}, 0x0150, 2, 1, 16, 32},  {10, {40, 72}, 0x0200, 2, 1, 16, 34},
      {11, {129}, 0x0150, 1, 1, 32, 34},    {12, {129}, 0x0200, 1, 1, 16, 36},
  };
  for (const Row& r : rows)
    for (uint32_t key : r.Keys) {
      int status = 7;
      uint32_t packet = 0;
      size_t count = 0;
      const LayoutPair* l = FindDiscLayout(key | kLayoutParameter, r.Revision, r.Options & kLayoutProtectA,
                                           r.Options & kLayoutProtectB, &status, &packet, &count);
      ASSERT_TRUE(l) << "layout " << r.Layout << " key " << key;
      EXPECT_EQ(0, status) << r.Layout;
      EXPECT_EQ(r.PacketSize, packet) << r.Layout;
      EXPECT_EQ(r.Pairs, count) << r.Layout;
      uint32_t value = 0;
      EXPECT_LT(FindLayoutEntry(kLayoutPartitionKind, l, count, 0, &value), count);
      EXPECT_EQ(r.Kind, value) << r.Layout;
      EXPECT_LT(FindLayoutEntry(kLayoutOptions, l, count, 0, &value), count);
      EXPECT_EQ(r.Options, value) << r.Layout;
      EXPECT_EQ(kLayoutEnd, l[count - 1].Code) << r.Layout;
    }

  // Layout 4, the write-once one, where the writer's kind 2 puts its structures too.
  int status = 0;
  uint32_t packet = 0;
  size_t count = 0;
  const LayoutPair* l = FindDiscLayout(24 | kLayoutParameter, 0x0150, true, false, &status, &packet, &count);
  ASSERT_TRUE(l);
  const std::pair<uint32_t, uint32_t> places[] = {
      {kLayoutZeroBlock, 0},     {kLayoutAnchor, 512},    {kLayoutMainSequence, 513},
      {kLayoutLogicalVolumeVirtual, 514},                 {kLayoutOwnImplementationUse, 518},
      {kLayoutReserveSequence, 529}, {kLayoutIntegrity, 545}, {kLayoutPartitionStart, 549},
      {kLayoutFileSet, 549},     {kLayoutRootData, 551},  {kLayoutVat150, 552}, {kLayoutEnd, 552}};
  for (const auto& [code, block] : places) {
    uint32_t value = 0;
    EXPECT_LT(FindLayoutEntry(code, l, count, 0, &value), count) << std::hex << code;
    EXPECT_EQ(block, value) << std::hex << code;
  }
  uint32_t value = 0;
  const size_t main = FindLayoutEntry(kLayoutTerminator, l, count, 0, &value);
  EXPECT_EQ(519u, value);
  FindLayoutEntry(kLayoutTerminator, l, count, main + 1, &value);
  EXPECT_EQ(535u, value);
}

TEST(DiscLayoutTable, NoMatch) {
  struct Case {
    const char* What;
    uint32_t Key, Revision;
    bool ProtectA, ProtectB;
  } cases[] = {
      {"a key without bit 31", 17, 0x0150, false, false},
      {"a rewritable key the caller did not turn into its layout key", 16 | kLayoutParameter, 0x0150, false, false},
      {"no layout of the revision", 24 | kLayoutParameter, 0x0200, false, false},
      {"no layout with the options", 19 | kLayoutParameter, 0x0102, true, false},
  };
  for (const Case& c : cases) {
    int status = 0;
    uint32_t packet = 9;
    size_t count = 5;
    EXPECT_EQ(nullptr, FindDiscLayout(c.Key, c.Revision, c.ProtectA, c.ProtectB, &status, &packet, &count)) << c.What;
    EXPECT_EQ(kLayoutNotFound, status) << c.What;
    EXPECT_EQ(0u, packet) << c.What;
  }
}

TEST(UdfImageWriter, FileOutputFlags) {
  EXPECT_FALSE(UsesFileOutput(0));
  EXPECT_TRUE(UsesFileOutput(kOpenWriterFiles));
  EXPECT_TRUE(UsesFileOutput(kOpenWriterFileOutput));
  EXPECT_FALSE(UsesFileOutput(kOpenWriterFileOutput | kOpenWriterToDisc));
}

}  // namespace
