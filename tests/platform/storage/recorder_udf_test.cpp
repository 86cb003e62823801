// Independent tools against the recorder: a volume made by mkudffs, written block by block
// through the recorder, reads back identical, and udfinfo accepts the image file as it stands.
#include <fstream>

#include "mkudffs_volume.h"
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

class UdfToolsTest : public RecorderTest {
 protected:
  bool Tool(const std::string& Command) { return testtools::RunTool(Command); }
  std::vector<uint8_t> ReadAll(const std::string& Path) { return testtools::ReadWholeFile(Path); }
  // A volume mkudffs makes in a file of Blocks blocks.
  std::vector<uint8_t> MkudffsVolume(const std::string& Options, uint32_t Blocks) {
    Source = Dir + "/source.udf";
    return testtools::MkudffsVolume(Source, Options, Blocks, kBlockSize);
  }
  std::string Source;
  // Writes the volume through the recorder in 32-block commands and reads it all back.
  void WriteAndCompare(const std::vector<uint8_t>& Volume) {
    uint32_t Blocks = uint32_t(Volume.size() / kBlockSize);
    for (uint32_t Lba = 0; Lba < Blocks; Lba += 32) {
      uint32_t N = std::min<uint32_t>(32, Blocks - Lba);
      std::vector<uint8_t> Chunk(Volume.begin() + size_t(Lba) * kBlockSize,
                                 Volume.begin() + size_t(Lba + N) * kBlockSize);
      ASSERT_GOOD(Send(cdb::Write10(Lba, uint16_t(N)), Chunk));
    }
    ASSERT_GOOD(Run(cdb::SyncCache()));
    std::vector<uint8_t> Back;
    for (uint32_t Lba = 0; Lba < Blocks; Lba += 32) {
      uint32_t N = std::min<uint32_t>(32, Blocks - Lba);
      Answer R = Read(Lba, N);
      ASSERT_GOOD(R);
      Back.insert(Back.end(), R.Data.begin(), R.Data.end());
    }
    EXPECT_TRUE(Back == Volume) << "volume read back differs";
  }
};

TEST_F(UdfToolsTest, MkudffsVolumeOnADvdPlusRwReadsBackAndPassesUdfinfo) {
  const uint32_t Blocks = 4096;
  std::vector<uint8_t> Volume = MkudffsVolume("--media-type=dvdrw --label=EMULATED", Blocks);
  ASSERT_EQ(Volume.size(), size_t(Blocks) * kBlockSize);

  Load(kProfileDvdPlusRw, Blocks);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x26, 0xFFFFFFFF, 0, false)));
  WriteAndCompare(Volume);
  Drive.reset();  // saves the medium
  EXPECT_TRUE(ReadAll(Base() + ".img") == Volume);
  EXPECT_TRUE(Tool("udfinfo " + Base() + ".img"));
}

TEST_F(UdfToolsTest, MkudffsVolumeOnAMountRainierCdRwWithABadBlockPassesUdfinfo) {
  const uint32_t Blocks = 4096;
  std::vector<uint8_t> Volume = MkudffsVolume("--media-type=cdrw --label=EASYWRITE", Blocks);

  Load(kProfileCdRw, 6000);
  ASSERT_GOOD(Format(EngineFormatUnit(3, true, 0xFFFFFFFF, 0)));
  ASSERT_EQ(Be32(Run(cdb::ReadCapacity(), 8).Data, 0) + 1, Blocks);
  Drive->InjectMediumError(300);  // replaced by a spare while the volume is written
  WriteAndCompare(Volume);
  Drive.reset();
  EXPECT_TRUE(ReadAll(Base() + ".img") == Volume);
  EXPECT_TRUE(Tool("udfinfo " + Base() + ".img"));
}

TEST_F(UdfToolsTest, MkudffsWriteOnceVolumeWrittenSequentiallyOnACdR) {
  std::vector<uint8_t> Volume = MkudffsVolume("--media-type=cdr", 2048);
  // A write-once volume ends with its last written block; the rest of the file is unused.
  while (Volume.size() > kBlockSize &&
         std::all_of(Volume.end() - kBlockSize, Volume.end(), [](uint8_t B) { return B == 0; }))
    Volume.resize(Volume.size() - kBlockSize);

  Load(kProfileCdR, 20000);
  WriteAndCompare(Volume);
  Drive.reset();
  std::vector<uint8_t> Image = ReadAll(Base() + ".img");
  ASSERT_GE(Image.size(), Volume.size());
  EXPECT_TRUE(std::equal(Volume.begin(), Volume.end(), Image.begin()));
  EXPECT_TRUE(Tool("udfinfo " + Source));
}

}  // namespace
}  // namespace storage::test
