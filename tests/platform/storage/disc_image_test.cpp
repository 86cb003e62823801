// Images made by other tools as discs: mkudffs volumes of every media type it offers and ISO
// 9660 images, adopted as discs of fitting kinds, answer READ DISC INFORMATION, READ TRACK
// INFORMATION and READ CAPACITY as real discs of those kinds do and read back as the file
// holds them; the image taken out again equals the file and the independent tools read it.
// Bad images and kinds are refused with their files untouched.
#include <sys/stat.h>

#include <fstream>

#include "mkudffs_volume.h"
#include "recorder_test_fixture.h"
#include "storage/disc_images.h"

namespace storage::test {
namespace {

namespace fs = std::filesystem;

// Disc information byte 2: erasable, state of the last session, disc status.
constexpr uint8_t kErasable = 0x10;
constexpr uint8_t kClosedDisc = 3 << 2 | 2;   // last session complete, disc complete
constexpr uint8_t kAppendable = 1 << 2 | 1;   // last session incomplete, disc appendable

constexpr uint32_t kVolumeBlocks = 4096;

bool AllZeroFrom(const std::vector<uint8_t>& Data, size_t From) {
  for (size_t i = From; i < Data.size(); ++i)
    if (Data[i]) return false;
  return true;
}

bool IsoToolsPresent() {
  return testtools::RunTool("command -v genisoimage") && testtools::RunTool("command -v xorriso") &&
         testtools::RunTool("command -v isoinfo");
}

class DiscImageTest : public RecorderTest {
 protected:
  // Puts the adopted disc at Disc into the drive and waits until it is ready.
  void InsertAdopted(const std::string& Disc) {
    std::string error;
    auto disc = Medium::Load(Disc, &error);
    ASSERT_TRUE(disc) << error;
    Drive->InsertMedium(std::move(disc));
    SettleReady();
  }
  uint16_t CurrentProfile() { return uint16_t(Be16(Run(cdb::GetConfiguration(1, 0, 8), 8).Data, 6)); }
  std::vector<uint8_t> ReadAllBlocks(uint32_t Blocks) {
    std::vector<uint8_t> all;
    for (uint32_t lba = 0; lba < Blocks; lba += 64) {
      Answer r = Read(lba, std::min<uint32_t>(64, Blocks - lba));
      EXPECT_GOOD(r) << "block " << lba;
      all.insert(all.end(), r.Data.begin(), r.Data.end());
    }
    return all;
  }
  // The file padded with zeros to Blocks: what a drive reads of a disc whose recording unit
  // rounds the image up.
  static std::vector<uint8_t> PaddedTo(std::vector<uint8_t> File, uint32_t Blocks) {
    File.resize(size_t(Blocks) * kBlockSize, 0);
    return File;
  }
  // Adopts the image Disc.img, checks the drive's account of the disc and its blocks,
  // takes the image out to Out and checks it equals what the drive reads.
  void AdoptReadAndTakeOut(const std::string& Disc, const std::string& Kind, AdoptedSession Session, uint16_t Profile, uint8_t DiscState,
                           uint32_t Blocks, const std::string& Out) {
    const std::vector<uint8_t> file = testtools::ReadWholeFile(Disc + ".img");
    ASSERT_FALSE(file.empty());
    const auto written = fs::last_write_time(Disc + ".img");
    std::string error;
    ASSERT_TRUE(AdoptDiscImage(Disc, Kind, Session, &error)) << error;
    InsertAdopted(Disc);

    EXPECT_EQ(Profile, CurrentProfile());
    Answer info = Run(cdb::DiscInfo(), 34);
    ASSERT_GOOD(info);
    EXPECT_EQ(DiscState, info.Data[2]) << "erasable bit, last session state and disc status";
    EXPECT_EQ(1, info.Data[4]) << "one session";
    EXPECT_EQ(1, info.Data[6]) << "one track in it";
    Track track = TrackInfo(1);
    EXPECT_EQ(0u, track.Start);
    if (Session == AdoptedSession::Open) {
      EXPECT_TRUE(track.NextValid);
      EXPECT_EQ(Blocks, track.Next) << "the session ends at the image's last block";
    } else {
      EXPECT_FALSE(track.NextValid);
      EXPECT_EQ(Blocks, track.Size);
    }
    EXPECT_EQ(Blocks - 1, Be32(Run(cdb::ReadCapacity(), 8).Data, 0));
    EXPECT_TRUE(ReadAllBlocks(Blocks) == PaddedTo(file, Blocks)) << "blocks read back differ from the file";

    ASSERT_TRUE(WriteDiscImage(*Drive.get(), Out, &error)) << error;
    EXPECT_TRUE(testtools::ReadWholeFile(Out) == PaddedTo(file, Blocks)) << "the image taken out differs";
    EXPECT_TRUE(Drive->HasMedium()) << "the disc stays in its drive";
    Drive.reset();  // saves the disc
    EXPECT_TRUE(testtools::ReadWholeFile(Disc + ".img") == file) << "adopting never writes the image";
    EXPECT_EQ(written, fs::last_write_time(Disc + ".img"));
  }
};

struct UdfCase {
  const char* Options;  // mkudffs's
  const char* Kind;
  AdoptedSession Session;
  uint16_t Profile;
  uint8_t DiscState;
};

// Each media type mkudffs offers that completes on an image file ("worm" and "mo" do not), as
// the disc kind it is made for; write-once volumes with an open VAT as appendable discs.
const UdfCase kUdfCases[] = {
    {"--media-type=cd", "CD-ROM", AdoptedSession::Closed, kProfileCdRom, kClosedDisc},
    {"--media-type=cdr", "CD-R", AdoptedSession::Open, kProfileCdR, kAppendable},
    {"--media-type=cdrw", "CD-RW", AdoptedSession::Closed, kProfileCdRw, kErasable | kClosedDisc},
    {"--media-type=dvd", "DVD-ROM", AdoptedSession::Closed, kProfileDvdRom, kClosedDisc},
    {"--media-type=dvdr", "DVD-R", AdoptedSession::Open, kProfileDvdR, kAppendable},
    {"--media-type=dvdr --closed", "DVD+R", AdoptedSession::Closed, kProfileDvdPlusR, kClosedDisc},
    {"--media-type=dvdrw", "DVD-RW", AdoptedSession::Closed, kProfileDvdRwRestricted, kErasable | kClosedDisc},
    {"--media-type=dvdram", "DVD-RAM", AdoptedSession::Closed, kProfileDvdRam, kErasable | kClosedDisc},
    {"--media-type=hd", "DVD+RW", AdoptedSession::Closed, kProfileDvdPlusRw, kErasable | kClosedDisc},
    {"--media-type=hd", "BD-RE", AdoptedSession::Closed, kProfileBdRe, kErasable | kClosedDisc},
    {"--media-type=bdr", "BD-R", AdoptedSession::Open, kProfileBdRSrm, kAppendable},
};

TEST_F(DiscImageTest, MkudffsVolumesOfEveryMediaTypeAreAdoptedAsDiscsOfTheirKinds) {
  for (const UdfCase& c : kUdfCases) {
    SCOPED_TRACE(std::string(c.Options) + " as " + c.Kind);
    MakeDrive(RecorderModel::AllMedia({5, true, "EMUL", "RECORDER", "1.00"}));
    const std::string disc = Dir + "/udf" + std::to_string(&c - kUdfCases), out = disc + "-out.img";
    ASSERT_FALSE(testtools::MkudffsVolume(disc + ".img", c.Options, kVolumeBlocks).empty());
    AdoptReadAndTakeOut(disc, c.Kind, c.Session, c.Profile, c.DiscState, kVolumeBlocks, out);
    EXPECT_TRUE(testtools::RunTool("udfinfo " + out)) << "udfinfo reads the image taken out";
  }
}

// ISO 9660 images as the two common makers write them (not always whole ECC blocks):
// a pressed CD as large as the image, and a finalised DVD+R whose track the drive padded to
// its last ECC block.
TEST_F(DiscImageTest, Iso9660ImagesAreAdoptedAsPressedAndFinalisedDiscs) {
  ASSERT_TRUE(IsoToolsPresent()) << "genisoimage, xorriso and isoinfo must be installed";
  fs::create_directories(Dir + "/tree/docs");
  std::ofstream(Dir + "/tree/README.TXT") << "read me\n";
  std::ofstream(Dir + "/tree/docs/NOTES.TXT") << std::string(100000, 'n');
  struct {
    const char* Maker;
    const char* Kind;
    uint16_t Profile;
    uint32_t Unit;
  } cases[] = {
      {"genisoimage -quiet -V ADOPTED -o ", "CD-ROM", kProfileCdRom, 1},
      {"xorriso -as mkisofs -quiet -V ADOPTED -o ", "DVD+R", kProfileDvdPlusR, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    MakeDrive(RecorderModel::AllMedia({5, true, "EMUL", "RECORDER", "1.00"}));
    const std::string disc = Dir + "/iso-" + std::to_string(c.Profile), out = disc + "-out.img";
    ASSERT_TRUE(testtools::RunTool(c.Maker + disc + ".img " + Dir + "/tree"));
    const uint32_t blocks = uint32_t(fs::file_size(disc + ".img") / kBlockSize);
    const uint32_t rounded = (blocks + c.Unit - 1) / c.Unit * c.Unit;
    AdoptReadAndTakeOut(disc, c.Kind, AdoptedSession::Closed, c.Profile, kClosedDisc, rounded, out);
    const std::string info = testtools::ToolOutput("isoinfo -d -i " + out);
    EXPECT_NE(std::string::npos, info.find("Volume id: ADOPTED")) << info;
    EXPECT_NE(std::string::npos, testtools::ToolOutput("isoinfo -f -i " + out).find("/DOCS/NOTES.TXT"));
  }
}

// Files an operator may offer that are no disc of the kind: each is refused with a reason,
// no state file appears and the image stays as it was.
TEST_F(DiscImageTest, ImagesAKindCannotHoldAreRefusedAndLeftUntouched) {
  const uint32_t cdRomBlocks = FindProfileByName("CD-ROM")->DefaultBlocks;
  const uint32_t cdRwFormatted = FindProfileByName("CD-RW")->DefaultBlocks / 39 * 32;
  struct {
    const char* What;
    int64_t Bytes;  // -1: no image at all
    const char* Kind;
    AdoptedSession Session;
    std::string Says;
  } cases[] = {
      {"a part of a block", 5 * kBlockSize + 512, "CD-ROM", AdoptedSession::Closed, "whole number"},
      {"an empty file", 0, "DVD+RW", AdoptedSession::Closed, "empty"},
      {"no image", -1, "DVD+RW", AdoptedSession::Closed, "No such file"},
      {"larger than a pressed CD", int64_t(cdRomBlocks + 1) * kBlockSize, "CD-ROM", AdoptedSession::Closed,
       std::to_string(cdRomBlocks)},
      {"larger than a formatted CD-RW", int64_t(cdRwFormatted + 1) * kBlockSize, "CD-RW", AdoptedSession::Closed,
       "holds at most"},
      {"an unknown kind", 16 * kBlockSize, "DVD-Q", AdoptedSession::Closed, "unknown disc kind"},
      {"a pressed disc left open", 16 * kBlockSize, "DVD-ROM", AdoptedSession::Open, "no open session"},
      {"a rewritable disc left open", 16 * kBlockSize, "BD-RE", AdoptedSession::Open, "no open session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string disc = Base("refused");
    fs::remove(disc + ".img");
    if (c.Bytes >= 0) {
      std::ofstream(disc + ".img") << "head";
      fs::resize_file(disc + ".img", uint64_t(c.Bytes));
    }
    const bool existed = fs::exists(disc + ".img");
    std::string error;
    EXPECT_FALSE(AdoptDiscImage(disc, c.Kind, c.Session, &error));
    EXPECT_NE(std::string::npos, error.find(c.Says)) << error;
    EXPECT_FALSE(fs::exists(disc + ".state"));
    EXPECT_EQ(existed, fs::exists(disc + ".img"));
    if (existed) {
      EXPECT_EQ(uint64_t(c.Bytes), fs::file_size(disc + ".img"));
    }
  }

  // An image that is a disc already keeps its state.
  Load(kProfileDvdPlusRw, 0, "known");
  Drive.reset();
  const std::string before = testtools::ToolOutput("cat " + Base("known") + ".state");
  std::ofstream(Base("known") + ".img") << std::string(kBlockSize, 'k');
  std::string error;
  EXPECT_FALSE(AdoptDiscImage(Base("known"), "CD-ROM", AdoptedSession::Closed, &error));
  EXPECT_NE(std::string::npos, error.find("without --as")) << error;
  EXPECT_EQ(before, testtools::ToolOutput("cat " + Base("known") + ".state"));
}

// The image is taken only of a disc at rest: not while written blocks wait for their flush,
// nor of a blank disc or an empty drive, nor over a file that exists. A refusal leaves no file.
TEST_F(DiscImageTest, AnImageIsTakenOnlyOfADiscAtRest) {
  const std::string out = Base("out") + ".img";
  std::string error;
  EXPECT_FALSE(WriteDiscImage(*Drive.get(), out, &error));
  EXPECT_NE(std::string::npos, error.find("no disc")) << error;
  Load(kProfileDvdPlusR);
  EXPECT_FALSE(WriteDiscImage(*Drive.get(), out, &error));
  EXPECT_NE(std::string::npos, error.find("blank")) << error;

  ASSERT_GOOD(Write(0, 32));
  EXPECT_TRUE(Drive->DiscBeingWritten());
  EXPECT_FALSE(WriteDiscImage(*Drive.get(), out, &error));
  EXPECT_NE(std::string::npos, error.find("being written")) << error;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out + ".part"));

  ASSERT_GOOD(Run(cdb::SyncCache()));
  EXPECT_FALSE(Drive->DiscBeingWritten());
  ASSERT_TRUE(WriteDiscImage(*Drive.get(), out, &error)) << error;
  EXPECT_TRUE(testtools::ReadWholeFile(out) == Pattern(0, 32));

  const auto written = fs::last_write_time(out);
  EXPECT_FALSE(WriteDiscImage(*Drive.get(), out, &error));
  EXPECT_NE(std::string::npos, error.find("exists")) << error;
  EXPECT_EQ(written, fs::last_write_time(out)) << "an existing file is never replaced";
}

// Blocks written in place are in the image at once, and a background format's unformatted part
// reads as zeros: an image of such a disc is taken without waiting for a flush or for the end
// of the format. A format the drive runs in the foreground is waited for, with its progress.
TEST_F(DiscImageTest, DiscsWrittenInPlaceImageAtOnce) {
  constexpr uint32_t kBlocks = 4096;
  std::string error;
  Load(kProfileDvdPlusRw, kBlocks, "plus");
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x26, 0xFFFFFFFF, 0, true)));
  ASSERT_GOOD(Write(64, 32));
  EXPECT_EQ("", Drive->WritingUnderWay()) << "a background format with written blocks";
  ASSERT_TRUE(WriteDiscImage(*Drive.get(), Base("plus-out") + ".img", &error)) << error;
  std::vector<uint8_t> expected(size_t(64) * kBlockSize, 0);
  const std::vector<uint8_t> written = Pattern(64, 32);
  expected.insert(expected.end(), written.begin(), written.end());
  std::vector<uint8_t> image = testtools::ReadWholeFile(Base("plus-out") + ".img");
  ASSERT_GE(image.size(), expected.size());
  EXPECT_TRUE(std::vector<uint8_t>(image.begin(), image.begin() + ptrdiff_t(expected.size())) == expected);
  EXPECT_TRUE(AllZeroFrom(image, expected.size())) << "the unformatted rest reads as zeros";

  Drive->RemoveMedium();
  Load(kProfileDvdRam, 20000, "ram");
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x00, 0xFFFFFFFF, kBlockSize, true)));
  const std::string formatting = Drive->WritingUnderWay();
  EXPECT_NE(std::string::npos, formatting.find("formatting the disc (")) << formatting;
  EXPECT_FALSE(WriteDiscImage(*Drive.get(), Base("ram-early") + ".img", &error));
  EXPECT_NE(std::string::npos, error.find("% done")) << error;
  NtClockAdvance(3600 * 1000);
  ASSERT_GOOD(Write(0, 32));
  EXPECT_EQ("", Drive->WritingUnderWay()) << "blocks written in place wait for no flush";
  ASSERT_TRUE(WriteDiscImage(*Drive.get(), Base("ram-out") + ".img", &error)) << error;
  image = testtools::ReadWholeFile(Base("ram-out") + ".img");
  ASSERT_GE(image.size(), size_t(32) * kBlockSize);
  EXPECT_TRUE(std::vector<uint8_t>(image.begin(), image.begin() + 32 * kBlockSize) == Pattern(0, 32));
}

}  // namespace
}  // namespace storage::test
