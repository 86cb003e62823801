// The direct-access disk model, removable and fixed: identity and capacity, block transfers with
// their refusals, loading and ejecting, mode pages, and media on file.
#include <fstream>

#include "device_test_runner.h"
#include "storage/disk.h"
#include "virtual_clock.h"

namespace storage::test {
namespace {

const std::vector<uint8_t> kTur = {0x00, 0, 0, 0, 0, 0};

class DiskTest : public ::testing::Test {
 protected:
  testtools::VirtualClock Clock{TRUE};
  void SetUp() override {
    char Template[] = "/tmp/disk_test_XXXXXX";
    Dir = mkdtemp(Template);
    Drive = std::make_unique<DiskDrive>(DiskModel::RemovableDisk({0, true, "ZEV", "VIRTUAL DISK", "1.00"}));
  }
  void TearDown() override {
    Drive.reset();
    std::filesystem::remove_all(Dir);
  }
  void Load(uint32_t BlockSize = 512, uint32_t Blocks = 1024) {
    std::string Error;
    auto M = DiskMedium::CreateBlank(Dir + "/disk", {BlockSize, Blocks, false}, &Error);
    ASSERT_TRUE(M) << Error;
    Drive->InsertMedium(std::move(M));
    NtClockAdvance(3000);
    for (int I = 0; I < 3 && !Run(kTur).Good(); ++I) {
    }
    ASSERT_GOOD(Run(kTur));
  }
  Answer Run(const std::vector<uint8_t>& Cdb, uint32_t In = 0) { return RunCdb(*Drive, Cdb, In); }
  Answer Send(const std::vector<uint8_t>& Cdb, const std::vector<uint8_t>& Out) { return SendCdb(*Drive, Cdb, Out); }

  std::string Dir;
  std::unique_ptr<DiskDrive> Drive;
};

std::vector<uint8_t> Blocks(uint32_t Lba, uint32_t Count, uint32_t Size) {
  std::vector<uint8_t> D(size_t(Count) * Size);
  for (size_t I = 0; I < D.size(); ++I) D[I] = uint8_t((Lba + I / Size) * 7 + I % 253);
  return D;
}

TEST_F(DiskTest, ARemovableDiskSaysWhatItIsAndHowLargeItsMediumIs) {
  Answer A = Run(cdb::Inquiry(), 36);
  ASSERT_GOOD(A);
  EXPECT_EQ(0, A.Data[0]);
  EXPECT_EQ(0x80, A.Data[1]) << "removable";
  EXPECT_SENSE(Run(kTur), 6, 0x29, 0);
  EXPECT_SENSE(Run(kTur), 2, 0x3A, 0);
  std::string Error;
  Drive->InsertMedium(DiskMedium::CreateBlank(Dir + "/disk", {2048, 4096, false}, &Error));
  EXPECT_SENSE(Run(kTur), 6, 0x28, 0);
  EXPECT_SENSE(Run(kTur), 2, 0x04, 0x01);
  NtClockAdvance(2000);
  ASSERT_GOOD(Run(kTur));

  A = Run(cdb::ReadCapacity(), 8);
  ASSERT_GOOD(A);
  EXPECT_EQ(4095u, Be32(A.Data, 0));
  EXPECT_EQ(2048u, Be32(A.Data, 4));
  A = Run(cdb::ReadFormatCapacities(), 252);
  ASSERT_GOOD(A);
  ASSERT_EQ(12u, A.Data.size());
  EXPECT_EQ(4096u, Be32(A.Data, 4));
  EXPECT_EQ(2, A.Data[8] & 3) << "formatted";

  A = Run({0x1A, 0, 0x08, 0, 255, 0}, 255);
  ASSERT_GOOD(A);
  ASSERT_EQ(4u + 8 + 20, A.Data.size());
  EXPECT_EQ(0x10, A.Data[2]) << "DPO and FUA, not write-protected";
  EXPECT_EQ(4096u, Be32(A.Data, 4));
  EXPECT_EQ(0x08, A.Data[12]);
  EXPECT_EQ(0x04, A.Data[14]) << "write cache";
  Drive->WithMedium([](DiskMedium* M) { M->State().WriteProtected = true; });
  A = Run(cdb::ModeSense10(0x08, 28), 28);
  ASSERT_GOOD(A);
  EXPECT_EQ(0x90, A.Data[3]) << "write-protected";
  EXPECT_EQ(0, A.Data[7]) << "no block descriptor asked";
}

TEST_F(DiskTest, BlocksGoToTheImageAndBadRequestsAreRefused) {
  Load(512, 64);
  ASSERT_GOOD(Send(cdb::Write10(10, 3), Blocks(10, 3, 512)));
  Answer A = Run(cdb::Read10(10, 3), 3 * 512);
  ASSERT_GOOD(A);
  EXPECT_EQ(Blocks(10, 3, 512), A.Data);
  std::ifstream Image(Dir + "/disk.img", std::ios::binary);
  std::vector<uint8_t> Raw(512);
  Image.seekg(11 * 512);
  Image.read(reinterpret_cast<char*>(Raw.data()), 512);
  EXPECT_EQ(std::vector<uint8_t>(A.Data.begin() + 512, A.Data.begin() + 1024), Raw)
      << "the image holds the blocks where other tools look";

  EXPECT_SENSE(Run(cdb::Read10(63, 2), 1024), 5, 0x21, 0);
  EXPECT_SENSE(Run(cdb::Read10(0xFFFFFFFF, 1), 512), 5, 0x21, 0);
  EXPECT_SENSE(Run(cdb::Read10(0, 2), 512), 5, 0x24, 0) << "buffer smaller than the blocks";
  EXPECT_SENSE(Run({0x28, 0, 0, 0, 0, 0, 0x80, 0, 1, 0}, 512), 5, 0x24, 0) << "reserved byte";

  Drive->InjectMediumError(12);
  A = Run(cdb::Read10(10, 3), 3 * 512);
  EXPECT_SENSE(A, 3, 0x11, 0);
  EXPECT_EQ(12u, SenseInformation(A));
  EXPECT_EQ(2u * 512, A.Transferred);
  EXPECT_SENSE(Send(cdb::Write10(12, 1), Blocks(0, 1, 512)), 3, 0x0C, 0);

  Drive->WithMedium([](DiskMedium* M) { M->State().WriteProtected = true; });
  EXPECT_SENSE(Send(cdb::Write10(0, 1), Blocks(0, 1, 512)), 7, 0x27, 0);
}

TEST_F(DiskTest, PreventionHoldsTheMediumAgainstEjectAndTheButton) {
  Load();
  ASSERT_GOOD(Run(cdb::PreventAllow(true)));
  EXPECT_SENSE(Run(cdb::StartStop(false, true)), 5, 0x53, 0x02);
  Drive->PressEjectButton();
  EXPECT_TRUE(Drive->HasMedium());
  ASSERT_GOOD(Run(cdb::PreventAllow(false)));
  ASSERT_GOOD(Run(cdb::StartStop(false, true)));
  EXPECT_FALSE(Drive->HasMedium());
  EXPECT_SENSE(Run(kTur), 2, 0x3A, 0);
  ASSERT_GOOD(Run(cdb::StartStop(true, true)));
  EXPECT_SENSE(Run(kTur), 2, 0x04, 0x01);
  NtClockAdvance(2000);
  EXPECT_GOOD(Run(kTur));

  Drive->PressEjectButton();
  EXPECT_SENSE(Run(kTur), 6, 0x28, 0);
  EXPECT_SENSE(Run(kTur), 2, 0x3A, 0);
  std::unique_ptr<DiskMedium> M = Drive->RemoveMedium();
  ASSERT_TRUE(M);
  EXPECT_FALSE(Drive->RemoveMedium());
}

TEST_F(DiskTest, AFixedDiskIsReadyAtOnceAndCannotBeEjected) {
  Drive = std::make_unique<DiskDrive>(DiskModel::FixedDisk({0, false, "ZEV", "FIXED DISK", "1.00"}));
  std::string Error;
  Drive->InsertMedium(DiskMedium::CreateBlank(Dir + "/fixed", {512, 128, false}, &Error));
  Answer A = Run(cdb::Inquiry(), 36);
  EXPECT_EQ(0, A.Data[1]) << "not removable";
  EXPECT_SENSE(Run(kTur), 6, 0x29, 0) << "power on, and no medium change";
  EXPECT_GOOD(Run(kTur));
  EXPECT_SENSE(Run(cdb::StartStop(false, true)), 5, 0x24, 0);
  Drive->PressEjectButton();
  EXPECT_GOOD(Run(kTur));
}

TEST_F(DiskTest, TheWriteCacheIsSetThroughThePageAndOtherChangesAreRefused) {
  Load();
  Answer A = Run(cdb::ModeSense10(0x08, 36), 36);
  ASSERT_GOOD(A);
  std::vector<uint8_t> M = A.Data;
  M[0] = M[1] = 0;
  M[8 + 2] &= ~0x04;
  ASSERT_GOOD(Send(cdb::ModeSelect10(uint16_t(M.size())), M));
  EXPECT_EQ(0, Run(cdb::ModeSense10(0x08, 36), 36).Data[10] & 0x04);

  std::vector<uint8_t> Six = Run({0x1A, 0, 0x08, 0, 32, 0}, 32).Data;
  Six[0] = 0;
  struct {
    const char* What;
    size_t At;
    uint8_t Value;
  } Cases[] = {{"block length", 10, 0x08}, {"block count", 7, 0x01}, {"unchangeable bit", 14, 0x01}};
  for (const auto& C : Cases) {
    std::vector<uint8_t> L = Six;
    L[C.At] ^= C.Value;
    EXPECT_SENSE(Send({0x15, 0x10, 0, 0, uint8_t(L.size()), 0}, L), 5, 0x26, 0) << C.What;
  }
}

TEST_F(DiskTest, RandomCommandsGetAnswersAndLeaveASoundMedium) {
  Load(2048, 64);
  CommandStorm(*Drive, {0x00, 0x03, 0x12, 0x15, 0x1A, 0x1B, 0x1E, 0x23, 0x25, 0x28, 0x2A, 0x35, 0x55, 0x5A, 0xFF}, 777,
               [&] {
                 if (!Drive->HasMedium()) Drive->PressEjectButton();
               });
  Drive.reset();
  std::string Error;
  auto M = DiskMedium::Load(Dir + "/disk", &Error);
  ASSERT_TRUE(M) << Error;
  EXPECT_EQ(64u, M->State().Blocks);
}

TEST(DiskMediumFiles, StateFilesAndNewMediumNamesAreReadStrictly) {
  DiskMediumState S;
  std::string Error;
  ASSERT_TRUE(ParseDiskState("disk 1\nblocksize 2048\nblocks 99\nprotected yes\n", &S, &Error)) << Error;
  EXPECT_EQ(2048u, S.BlockSize);
  EXPECT_TRUE(S.WriteProtected);
  EXPECT_EQ("disk 1\nblocksize 2048\nblocks 99\nprotected yes\n", FormatDiskState(S));
  struct {
    const char* Text;
    const char* Error;
  } Bad[] = {
      {"tape 1\n", "line 1: not a disk state file"},
      {"disk 2\n", "line 1: unsupported state file version"},
      {"disk 1\nblocksize 512\nblocksize 512\n", "line 3: bad blocksize line"},
      {"disk 1\nblocks 0x10\n", "line 2: bad blocks line"},
      {"disk 1\nblocks 10 20\n", "line 2: bad blocks line"},
      {"disk 1\nsize 10\n", "line 2: unknown entry 'size'"},
      {"disk 1\nblocksize 512\nblocks 10\n", "line 3: missing entries"},
      {"disk 1\nblocksize 1024\nblocks 10\nprotected no\n", "inconsistent state: block size is neither 512 nor 2048"},
      {"disk 1\nblocksize 512\nblocks 0\nprotected no\n", "inconsistent state: block count out of range"},
  };
  for (const auto& B : Bad) {
    EXPECT_FALSE(ParseDiskState(B.Text, &S, &Error)) << B.Error;
    EXPECT_EQ(B.Error, Error);
  }
  struct {
    const char* Name;
    uint32_t BlockSize, Blocks;  // 0: refused
  } Kinds[] = {{"64MB", 512, 131072}, {"640MB/2048", 2048, 327680}, {"1MB/512", 512, 2048},
               {"0MB", 0, 0}, {"64mb", 0, 0}, {"64MB/1024", 0, 0}, {"064MB", 0, 0}, {"MB", 0, 0},
               {"99999999MB", 0, 0}, {"CD-RW", 0, 0}};
  for (const auto& K : Kinds) {
    DiskMediumState M;
    EXPECT_EQ(K.Blocks != 0, ParseDiskMediumKind(K.Name, &M)) << K.Name;
    if (K.Blocks) {
      EXPECT_EQ(K.BlockSize, M.BlockSize) << K.Name;
      EXPECT_EQ(K.Blocks, M.Blocks) << K.Name;
    }
  }
}

}  // namespace
}  // namespace storage::test
