// Tape cartridges on file: the state file's form and its strict reading, and the physical
// block addresses of the formats that record in ECC groups.
#include <fstream>

#include "tape_test_fixture.h"

namespace storage::test {
namespace {

// Feeds state text to the parser and formatter, then real cartridge files in a temporary
// directory, then block numbers to the address conversion. The sample below serves twice: as text
// that must survive parsing and formatting unchanged, and as the state file laid beside images of
// various lengths. Its last filemark sits at block 19, just under the end of data at 20, so block
// 18 is the last one that holds data. That is where the image sizes used with it come from.
const char kGoodState[] =
    "tape 1\n"
    "density 0x24\n"
    "blocksize 512\n"
    "capacity 100\n"
    "protected yes\n"
    "partition 0 size 60 eod 20\n"
    "filemarks 0 start 3 count 2\n"
    "filemarks 0 start 19 count 1\n"
    "partition 1 size 40 eod 0\n";

TEST(TapeStateFile, ReadsBackWhatItWrites) {
  TapeState S;
  std::string Error;
  ASSERT_TRUE(ParseTapeState(kGoodState, &S, &Error)) << Error;
  EXPECT_EQ(0x24, S.Density);
  EXPECT_TRUE(S.WriteProtected);
  ASSERT_EQ(2u, S.Partitions.size());
  EXPECT_EQ(20u, S.Partitions[0].Eod);
  ASSERT_EQ(2u, S.Partitions[0].Filemarks.size());
  // End is exclusive: a run of 2 filemarks from block 3 covers blocks 3 and 4 and ends at 5.
  EXPECT_EQ(5u, S.Partitions[0].Filemarks[0].End());
  // The comparison is of the whole text, so the order of entries, the spacing and the hexadecimal
  // density are part of the file's form. A change to the formatter alone fails here.
  EXPECT_EQ(kGoodState, FormatTapeState(S));
}

// Two kinds of refusal are told apart. A fault found while reading a line carries that line's
// number; a fault that shows when the entries are taken together is reported as an inconsistent
// state, with no number.
TEST(TapeStateFile, DamagedFilesAreRefusedWithTheLineAndTheReason) {
  const std::string Head = "tape 1\ndensity 0x24\nblocksize 512\ncapacity 100\nprotected no\n";
  struct {
    // Sums go just over the limit: partitions of 60 and 41 blocks exceed the capacity of 100, and
    // filemarks from 4 with a count of 2 end at 6, past an end of data of 5. Filemarks 2 to 3
    // followed by one at 4 are out of order too, because touching runs must be written as one.
    std::string Text, Error;
  } Cases[] = {
      {"disc 1\n", "line 1: not a tape state file"},
      {"tape 2\n", "line 1: unsupported state file version"},
      {Head + "density 0x24\n", "line 6: bad density code"},
      {Head + "colour red\n", "line 6: unknown entry 'colour'"},
      {Head + "partition 1 size 10 eod 0\n", "line 6: bad partition line"},
      {Head + "partition 0 size 10 eod x\n", "line 6: bad partition line"},
      {Head + "partition 0 size 10 eod 0 extra\n", "line 6: bad partition line"},
      {Head + "filemarks 0 start 1 count 1\n", "line 6: bad filemarks line"},
      {Head + "partition 0 size 10 eod 0\n" + std::string(300, ' ') + "\n", "line 7: line too long"},
      {"tape 1\ndensity 0x24\nblocksize 512\nprotected no\npartition 0 size 10 eod 0\n",
       "line 5: missing header entries"},
      {"tape 1\ndensity 0x7E\nblocksize 512\ncapacity 100\nprotected no\npartition 0 size 10 eod 0\n",
       "inconsistent state: unknown density code"},
      {"tape 1\ndensity 0x24\nblocksize 0\ncapacity 100\nprotected no\npartition 0 size 10 eod 0\n",
       "inconsistent state: block size out of range"},
      {Head, "inconsistent state: partition count out of range"},
      {Head + "partition 0 size 10 eod 11\n", "inconsistent state: end of data past the partition"},
      {Head + "partition 0 size 60 eod 0\npartition 1 size 41 eod 0\n",
       "inconsistent state: partitions larger than the cartridge"},
      {Head + "partition 0 size 10 eod 5\nfilemarks 0 start 4 count 2\n",
       "inconsistent state: filemarks past the end of data"},
      {Head + "partition 0 size 10 eod 9\nfilemarks 0 start 4 count 1\nfilemarks 0 start 2 count 1\n",
       "inconsistent state: filemarks out of order"},
      {Head + "partition 0 size 10 eod 9\nfilemarks 0 start 2 count 2\nfilemarks 0 start 4 count 1\n",
       "inconsistent state: filemarks out of order"},
      {Head + "partition 0 size 10 eod 9\nfilemarks 0 start 2 count 0\n", "inconsistent state: filemarks out of order"},
  };
  for (const auto& C : Cases) {
    TapeState S;
    std::string Error;
    EXPECT_FALSE(ParseTapeState(C.Text, &S, &Error)) << C.Error;
    EXPECT_EQ(C.Error, Error);
  }
}

TEST(TapeCartridgeFiles, ADamagedStateFileIsRefusedAndTheDataLeftAlone) {
  char Template[] = "/tmp/tape_cartridge_XXXXXX";
  // mkdtemp writes the chosen name into its argument, so Template has to be a writable array and
  // not a pointer to a literal.
  std::string Dir = mkdtemp(Template);
  std::string Error;
  {
    auto T = TapeCartridge::CreateBlank(Dir + "/t", *FindTapeFormat("dds-3"), 64, &Error);
    ASSERT_TRUE(T) << Error;
    std::vector<uint8_t> Data = TapeBlocks(0, 4);
    ASSERT_TRUE(T->WriteBlocks(0, 0, 4, Data.data()));
    // The end of data is set by hand before saving. The reload below reads the 4 back from the
    // state file.
    T->State().Partitions[0].Eod = 4;
    ASSERT_TRUE(T->SaveState(&Error)) << Error;
  }
  auto T = TapeCartridge::Load(Dir + "/t", &Error);
  ASSERT_TRUE(T) << Error;
  EXPECT_EQ(0x25, T->State().Density);
  EXPECT_EQ(4u, T->State().Partitions[0].Eod);
  // The cartridge is let go before its files are altered behind it.
  T.reset();

  // The added line is well formed, so it gets through the line reading. It is refused because a
  // filemark at block 9 lies past the end of data at 4.
  std::ofstream(Dir + "/t.state", std::ios::app) << "filemarks 0 start 9 count 1\n";
  EXPECT_FALSE(TapeCartridge::Load(Dir + "/t", &Error));
  EXPECT_EQ(Dir + "/t.state: inconsistent state: filemarks past the end of data", Error);
  EXPECT_EQ(4u * 512, std::filesystem::file_size(Dir + "/t.img")) << "the data stays as it was";

  // Data blocks on record need the image that holds them: missing or cut short, the state is
  // refused like a damaged one. Filemarks at the end of data hold no block.
  std::ofstream(Dir + "/t.state", std::ios::trunc) << kGoodState;
  // The image grows here from 2048 bytes to one byte less than 19 blocks. Blocks 0 to 18 need 9728
  // bytes, so 9727 is refused and the exact size below is accepted.
  std::filesystem::resize_file(Dir + "/t.img", 19 * 512 - 1);
  EXPECT_FALSE(TapeCartridge::Load(Dir + "/t", &Error)) << "cut short";
  EXPECT_NE(std::string::npos, Error.find("missing or shorter")) << Error;
  std::filesystem::resize_file(Dir + "/t.img", 19 * 512);
  EXPECT_TRUE(TapeCartridge::Load(Dir + "/t", &Error)) << Error;
  std::filesystem::remove(Dir + "/t.img");
  EXPECT_FALSE(TapeCartridge::Load(Dir + "/t", &Error)) << "missing";

  // A directory takes the image's place while the state file is good again, so the error can come
  // from nothing but the kind of file.
  std::filesystem::create_directory(Dir + "/t.img");
  std::ofstream(Dir + "/t.state", std::ios::trunc) << kGoodState;
  EXPECT_FALSE(TapeCartridge::Load(Dir + "/t", &Error));
  EXPECT_EQ(Dir + "/t.img: not a regular file", Error);
  EXPECT_FALSE(TapeCartridge::Load(Dir + "/missing", &Error));
  std::filesystem::remove_all(Dir);
}

// The QIC-525 rows fit physical blocks of 1024 bytes, 16 leading blocks, and groups of 14 data
// blocks followed by 2 ECC blocks. A 32768-byte block 1 starts 32 data blocks in, after two full
// groups: 16 + 32 + 4 = 52.
TEST(TapePhysicalAddresses, QicFormatsCountLeadingAndEccBlocks) {
  const TapeFormat& Qic = *FindTapeFormat("QIC-525");
  const TapeFormat& Dds = *FindTapeFormat("DDS");
  struct {
    const TapeFormat* Format;
    // The way back gives the first logical block of a physical one, so it need not return the
    // number it started from: 29 goes to 32, and 32 comes back as 28.
    uint32_t BlockSize, Logical, Physical, BackToLogical;
  } Cases[] = {
      {&Qic, 512, 29, 32, 28},     // two 512-byte blocks share a physical block
      {&Qic, 512, 0, 16, 0},       // after the leading blocks
      {&Qic, 1024, 14, 32, 14},    // the first group's ECC blocks are passed over
      {&Qic, 32768, 1, 52, 1},     // 32 physical blocks each, past two groups' ECC blocks
      {&Dds, 512, 29, 29, 29},
  };
  for (const auto& C : Cases) {
    uint32_t P = PhysicalTapeBlock(*C.Format, C.BlockSize, C.Logical);
    EXPECT_EQ(C.Physical, P) << C.Format->Name << " " << C.Logical;
    EXPECT_EQ(C.BackToLogical, LogicalTapeBlock(*C.Format, C.BlockSize, P)) << C.Format->Name << " " << C.Logical;
  }
  // An unknown name yields null, so the lookups dereferenced above depend on names the table has.
  EXPECT_EQ(nullptr, FindTapeFormat("DDS-9"));
  // Comparing addresses shows that both lookups hand out the same table entry, not copies.
  EXPECT_EQ(&Dds, FindTapeFormatByDensity(0x13));
}

}  // namespace
}  // namespace storage::test
