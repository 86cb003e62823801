// Files and folders another writer keeps inside their entries (udfclient embeds small ones):
// they are listed and read, and changing them (appending past the embedded size, overwriting,
// a file made in an embedded folder, a rename, a delete) keeps the volume writable; the judges
// accept the volume afterwards and every byte reads back after the disc is put back.
#include <fscore/config_values.h>
#include <udf/ecma167.h>

#include <cstring>

#include <mkudffs_volume.h>
#include <udf_judges.h>

#include "udf_drive_machine.h"

namespace {

using testtools::FileTree;
using testtools::PatternBytes;

constexpr uint32_t kEmbeddedVolumeBlocks = 16384;
// Embedded in a plain file entry (176 bytes before it), not in an extended one (216), nor in
// the plain entry written here, which carries 56 bytes of extended attributes.
constexpr size_t kNearlyABlock = 1850;

// The kind of volume: mkudffs's media type and revision, the disc of ours it is adopted as,
// and whether the configuration must allow writing UDF 1.50.
struct EmbeddingVolume {
  const char* MediaType;
  const char* Revision;
  const char* Profile;
  bool UseUdf15;
};

// Entries of the image with their data embedded (allocation type 3), by file type.
struct EmbeddedEntries {
  int Files = 0;
  int Directories = 0;
};

EmbeddedEntries CountEmbeddedEntries(const std::vector<uint8_t>& Image) {
  EmbeddedEntries count;
  for (size_t at = 0; at + kBlockSize <= Image.size(); at += kBlockSize) {
    udf::DescriptorTag tag;
    std::memcpy(&tag, Image.data() + at, sizeof(tag));
    if (tag.TagChecksum != udf::DescriptorChecksum(&tag)) continue;
    if (tag.TagIdentifier != udf::TAG_FILE_ENTRY && tag.TagIdentifier != udf::TAG_EXTENDED_FILE_ENTRY) continue;
    udf::IcbTag icb;
    std::memcpy(&icb, Image.data() + at + sizeof(tag), sizeof(icb));
    if ((icb.Flags & udf::ICB_FLAG_AD_MASK) != udf::ICB_FLAG_AD_IN_ICB) continue;
    if (icb.FileType == udf::FILE_TYPE_FILE) count.Files++;
    if (icb.FileType == udf::FILE_TYPE_DIRECTORY) count.Directories++;
  }
  return count;
}

class EmbeddedData : public UdfDriveMachine, public ::testing::WithParamInterface<EmbeddingVolume> {
 protected:
  // A volume of a plain partition (which every judge reads) holding the tree, as udfclient puts
  // it there.
  void MakeVolume() {
    Expected.Folders = {"small dir"};
    Expected.Files["tiny.txt"] = PatternBytes(100, 1);
    Expected.Files["note.txt"] = PatternBytes(1500, 2);
    Expected.Files["gone.txt"] = PatternBytes(30, 3);
    Expected.Files["small dir/inner.txt"] = PatternBytes(60, 4);
    Expected.Files["blocks.bin"] = PatternBytes(5000, 5);
    Expected.Files["nearly a block"] = PatternBytes(kNearlyABlock, 6);
    ASSERT_FALSE(testtools::MkudffsVolume(Made.Path + "/made.img",
                                          std::string("--media-type=") + GetParam().MediaType +
                                              " --udfrev=" + GetParam().Revision + " --label=EMBEDDED",
                                          kEmbeddedVolumeBlocks)
                     .empty());
    ASSERT_TRUE(testtools::UdfClientPut(Made.Path + "/made.img", Expected));
  }

  void Write(const std::string& Path, uint64_t Offset, const std::vector<uint8_t>& Bytes) {
    DRIVE d = Drive();
    DRIVE_FILE file = DriveOpen(d, &BridgeName(BridgePath(Path)));
    ASSERT_NE(nullptr, file) << Path;
    std::vector<uint8_t>& expected = Expected.Files[Path];
    const uint64_t end = Offset + Bytes.size();
    // The request half grows the file to the write's end before it writes.
    if (end > expected.size()) {
      EXPECT_TRUE(DriveSetSize(d, file, 0, ULONG(end), ULONG(end >> 32))) << Path;
      expected.resize(size_t(end));
    }
    EXPECT_TRUE(DriveWrite(d, file, 0, ULONG(Offset), ULONG(Offset >> 32), Bytes.data(), ULONG(Bytes.size())))
        << Path;
    DriveClose(d, file, 0, 0, 0);
    std::copy(Bytes.begin(), Bytes.end(), expected.begin() + long(Offset));
  }

  // udfclient records the permissions of the files it put, which lack write for group and
  // others: the volume shows them read-only until the user clears the mark, which rewrites the
  // file's entry.
  void ClearReadOnly(const std::string& Path) {
    ASSERT_TRUE(DriveSetAttribs(Drive(), &BridgeName(BridgePath(Path)), udf::NODE_ARCHIVE)) << Path;
  }

  void ExpectEveryFileReadsBack(const char* Stage) {
    SCOPED_TRACE(Stage);
    for (const auto& [path, bytes] : Expected.Files) EXPECT_EQ(bytes, GetFile(BridgePath(path))) << path;
  }

  testtools::TempFolder Made;
  FileTree Expected;
};

TEST_P(EmbeddedData, FilesAndFoldersInTheirEntriesAreReadChangedAndJudged) {
  MakeVolume();
  if (HasFatalFailure()) return;
  const EmbeddedEntries before = CountEmbeddedEntries(testtools::ReadWholeFile(Made.Path + "/made.img"));
  ASSERT_GE(before.Files, 4) << "udfclient embeds small files";
  ASSERT_GE(before.Directories, 2) << "udfclient embeds small folders";

  ASSERT_TRUE(StartWithImage(Made.Path + "/made.img", GetParam().Profile));
  if (GetParam().UseUdf15) {
    // The configuration allows writing 1.50 volumes; the disc is mounted again to take it.
    InCore([] { SetPCLongValue(PC_USEUDF15, 1); });
    ASSERT_TRUE(RunOperation(OP_UNMOUNT, 0));
    ASSERT_TRUE(RunOperation(OP_MOUNT, 0));
  }
  ASSERT_TRUE(Writable());
  const auto top = ListFolder(u"\\");
  ASSERT_TRUE(top);
  EXPECT_EQ(6u, top->size());
  ExpectEveryFileReadsBack("as udfclient wrote them");
  EXPECT_TRUE(Writable()) << "reading embedded data leaves the volume writable";

  Write("tiny.txt", 100, PatternBytes(3000, 6));  // past the embedded size
  Write("note.txt", 0, PatternBytes(1500, 7));    // overwritten, same size
  ASSERT_TRUE(PutFile(BridgePath("small dir/made here.txt"), PatternBytes(700, 8)));
  Expected.Files["small dir/made here.txt"] = PatternBytes(700, 8);
  ClearReadOnly("nearly a block");
  ASSERT_TRUE(DriveRename(Drive(), &BridgeName(BridgePath("small dir/renamed.txt")),
                          &BridgeName(BridgePath("small dir/inner.txt"))));
  Expected.Files["small dir/renamed.txt"] = Expected.Files["small dir/inner.txt"];
  Expected.Files.erase("small dir/inner.txt");
  ClearReadOnly("gone.txt");
  ASSERT_TRUE(DriveDelete(Drive(), &BridgeName(BridgePath("gone.txt"))));
  Expected.Files.erase("gone.txt");
  EXPECT_TRUE(Writable());
  ExpectEveryFileReadsBack("changed");

  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  ASSERT_TRUE(RunOperation(OP_REWIND, 0));
  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  EXPECT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(std::optional<FileTree>(Expected), testtools::UdfClientExtract(ImagePath()));
  EXPECT_EQ(std::optional<FileTree>(Expected), testtools::SevenZipExtract(ImagePath()));

  ASSERT_TRUE(Reinsert());
  EXPECT_TRUE(Writable());
  ExpectEveryFileReadsBack("after the disc was put back");
}

INSTANTIATE_TEST_SUITE_P(Entries, EmbeddedData,
                         ::testing::Values(EmbeddingVolume{"hd", "2.01", "BD-RE", false},
                                           EmbeddingVolume{"dvdram", "1.50", "DVD-RAM", true}),
                         [](const auto& Info) {
                           const std::string revision = Info.param.Revision;
                           return std::string(Info.param.MediaType) + "_" + revision.substr(0, 1) + revision.substr(2);
                         });

}  // namespace
