// The blank-media formatter's mount entry on a drive of the emulated machine: which media and
// requests it takes, the image it then serves through the drive's optical interface and
// status, and the hooks it takes back at dismount.
#include <fscore/config_values.h>
#include <fscore/status.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <mkudffs_media.h>
#include <storage/disc_images.h>

#include <filesystem>

#include "block_machine.h"
#include "driver/blank_volume.h"
#include "driver/disc_probe.h"
#include "driver/drive_hooks.h"
#include "driver/media_key.h"
#include "driver/mount_entry.h"
#include "driver/optical_hooks.h"
#include "image/blank_image.h"

namespace bmfs::test {
namespace {

// The switches a test turns on, put back as they were after it.
const ULONG kSwitches[] = {PC_BLANKMOUNT,        PC_MOUNTBLANKDVDPR, PC_MOUNTBLANKDVDPRW, PC_MOUNTBLANKCDR,
                           PC_MOUNTBLANKCDRW,    PC_MOUNTBLANKBDRE,  PC_MOUNTBLANKDDCDR,  PC_ALLOWEASYWRITE,
                           PC_MOUNTBLANKHDDVDRW, PC_MOUNTBLANKHDDVDRAM, PC_USEUDF15,
                           PC_MOUNTBLANKBDR,     PC_MOUNTBLANKDVDDRW,  PC_MOUNTBLANKDVDRAM};

class BlankMount : public BlockMachine {
 protected:
  void TearDown() override {
    if (Hardware) {
      InCore([&] {
        UnhookBlankVolume(Drive());
        for (size_t i = 0; i < std::size(kSwitches); i++) SetPCLongValue(kSwitches[i], saved_[i]);
      });
    }
    BlockMachine::TearDown();
  }

  void Boot(const char* Medium, bool Formatted = false) {
    if (Formatted) {
      MountFormatted(Medium);
    } else {
      Mount(Medium);
    }
    InCore([&] {
      ASSERT_EQ(STATUS_SUCCESS, BmfsDriverEntry(nullptr, nullptr));
      for (size_t i = 0; i < std::size(kSwitches); i++) GetPCLongValue(kSwitches[i], &saved_[i]);
    });
  }
  void Switch(ULONG Item, ULONG Value) {
    InCore([&] { ASSERT_TRUE(SetPCLongValue(Item, Value)); });
  }
  ULONG Offer(ULONG Flags = 0) {
    return InCore([&] { return g_BmfsFormatterRecord.Mount(Drive(), nullptr, nullptr, &Flags, 0, nullptr); });
  }
  ULONG saved_[std::size(kSwitches)] = {};
};

TEST_F(BlankMount, ABlankDiscIsServedAsTheImageUntilDismount) {
  Boot("DVD+R");
  Switch(PC_BLANKMOUNT, 1);
  Switch(PC_MOUNTBLANKDVDPR, 1);
  auto* optical = InCore([&] { return reinterpret_cast<OpticalIoTable*>(GetOpticalHandle(Drive())); });
  const auto realRead = optical->Read;
  const ULONGLONG before = InCore([&] {
    ULONG s2 = 0;
    return Drive()->GetDriveStatus(Drive(), &s2);
  });
  ASSERT_EQ(FORMATTER_ATTACHED, Offer());
  InCore([&] {
    BlankVolume* v = BlankVolumeOf(Drive());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(BmfsRead, optical->Read);
    ULONG s2 = 0;
    const ULONGLONG s1 = Drive()->GetDriveStatus(Drive(), &s2);
    EXPECT_EQ(S1_APPENDONLY | S1_SESSIONOPEN | S1_PHYSFORMATTED,
              s1 & (S1_APPENDONLY | S1_SESSIONOPEN | S1_PHYSFORMATTED));
    // The optical interface answers with the image: the anchor at 512, zeros past the end.
    std::vector<UCHAR> blocks(2 * kImageBlockBytes, 0xAA);
    ULONG done = 0;
    optical->Read(v->OpticalContext, 512, 1, blocks.data(), nullptr,
                  [](PVOID C, ULONG Count, BOOLEAN, BOOLEAN) { *static_cast<ULONG*>(C) = Count; }, &done);
    EXPECT_EQ(1u, done);
    EXPECT_EQ(2, blocks[0]) << "anchor tag";
    optical->Read(v->OpticalContext, v->Image->BlockCount, 2, blocks.data(), nullptr,
                  [](PVOID C, ULONG Count, BOOLEAN, BOOLEAN) { *static_cast<ULONG*>(C) = Count; }, &done);
    EXPECT_EQ(2u, done);
    EXPECT_TRUE(std::all_of(blocks.begin(), blocks.end(), [](UCHAR b) { return b == 0; }));
    ULONG first = 0, second = 0;
    EXPECT_TRUE(optical->GetAppendAddress(v->OpticalContext, &first, &second));
    EXPECT_EQ(v->Image->BlockCount, first);
  });
  // The second pass wraps nothing until a UDF formatter has recognised the image.
  EXPECT_EQ(FORMATTER_DECLINED, Offer());
  InCore([&] {
    EXPECT_NE(BmfsCreate, Drive()->Create);
    BmfsUnmount(Drive(), 0);
    EXPECT_EQ(nullptr, BlankVolumeOf(Drive()));
    EXPECT_EQ(realRead, optical->Read);
    ULONG s2 = 0;
    EXPECT_EQ(before, Drive()->GetDriveStatus(Drive(), &s2));
  });
}

// The write at the first create: the whole image goes to the disc, a write-once disc's first
// track from its first block with the recognition sequence and an anchor at 256 before the
// image's anchor at 512; reads come from the disc from then on; a disc removed mid-way or a
// block the disc refuses fails it. Either way the volume is presented no more.
struct FirstCreateCase {
  const char* Medium;
  ULONG Switch;
  bool WriteOnce;
  bool DriveSpares = false;  // the drive writes a block it cannot record to a spare of its own
};

enum class WriteFault { None, Removal, MediumError };

class FirstCreate : public BlankMount, public ::testing::WithParamInterface<FirstCreateCase> {
 protected:
  void WriteImage(WriteFault Fault) {
    const FirstCreateCase& c = GetParam();
    Boot(c.Medium);
    Switch(PC_BLANKMOUNT, 1);
    Switch(c.Switch, 1);
    Switch(PC_USEUDF15, 0);
    ASSERT_EQ(FORMATTER_ATTACHED, Offer());
    if (Fault == WriteFault::Removal) Recorder()->InjectRemovalDuringWrite(300);
    if (Fault == WriteFault::MediumError) Recorder()->InjectMediumError(300);
    const bool failed = Fault == WriteFault::Removal || (Fault == WriteFault::MediumError && !c.DriveSpares);
    std::vector<UCHAR> expected;
    InCore([&] {
      BlankVolume* v = BlankVolumeOf(Drive());
      ASSERT_NE(nullptr, v);
      v->BlockIo = reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive()));
      EXPECT_EQ(!failed, FormatBlankDisc(Drive()));
      // A disc that went while the drive formatted it got nothing of the image.
      if (!failed) {
        EXPECT_FALSE(v->Presented);
      }
      EXPECT_FALSE(v->WriteBegun);
      expected.resize(size_t(v->Image->BlockCount) * kImageBlockBytes);
      ReadImageBlocks(v->Image, 0, v->Image->BlockCount, expected.data());
    });
    if (Fault != WriteFault::None) return;
    const std::vector<UCHAR> disc = ImageBlocks(0, ULONG(expected.size() / kImageBlockBytes));
    ASSERT_EQ(expected.size(), disc.size());
    EXPECT_TRUE(expected == disc);
    if (c.WriteOnce) {
      EXPECT_EQ(0, std::memcmp(&disc[16 * kImageBlockBytes + 1], "BEA01", 5));
      EXPECT_EQ(0, std::memcmp(&disc[17 * kImageBlockBytes + 1], "NSR03", 5));
      EXPECT_EQ(2, disc[256 * kImageBlockBytes]) << "anchor tag at 256";
      EXPECT_EQ(256u, *reinterpret_cast<const ULONG*>(&disc[256 * kImageBlockBytes + 12]));
      EXPECT_EQ(2, disc[512 * kImageBlockBytes]) << "anchor tag at 512";
    }
  }
};

TEST_P(FirstCreate, WritesTheWholeImage) { WriteImage(WriteFault::None); }
TEST_P(FirstCreate, FailsWhenTheDiscGoesMidWay) { WriteImage(WriteFault::Removal); }
TEST_P(FirstCreate, FailsWhenABlockIsNotWritten) { WriteImage(WriteFault::MediumError); }

INSTANTIATE_TEST_SUITE_P(Media, FirstCreate,
                         ::testing::Values(FirstCreateCase{"DVD+RW", PC_MOUNTBLANKDVDPRW, false},
                                           FirstCreateCase{"CD-RW", PC_MOUNTBLANKCDRW, false},
                                           FirstCreateCase{"BD-RE", PC_MOUNTBLANKBDRE, false, true},
                                           FirstCreateCase{"DVD-RAM", PC_MOUNTBLANKDVDRAM, false, true},
                                           FirstCreateCase{"DVD+R", PC_MOUNTBLANKDVDPR, true},
                                           FirstCreateCase{"CD-R", PC_MOUNTBLANKCDR, true},
                                           FirstCreateCase{"BD-R", PC_MOUNTBLANKBDR, true}),
                         [](const ::testing::TestParamInfo<FirstCreateCase>& I) {
                           std::string name = I.param.Medium;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A format that leaves less than the image was built for gets none of the image: a volume
// reaching past the disc's end would not be mounted again.
TEST_F(BlankMount, AnImageLargerThanTheFormattedDiscIsNotWritten) {
  Boot("CD-RW");
  Switch(PC_BLANKMOUNT, 1);
  Switch(PC_MOUNTBLANKCDRW, 1);
  ASSERT_EQ(FORMATTER_ATTACHED, Offer());
  InCore([&] {
    BlankVolume* v = BlankVolumeOf(Drive());
    ASSERT_NE(nullptr, v);
    EXPECT_LT(v->ImageCapacity, v->Capacity) << "packets lose their link blocks";
    v->ImageCapacity = v->Capacity;
    v->BlockIo = reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive()));
    EXPECT_FALSE(FormatBlankDisc(Drive()));
    EXPECT_FALSE(v->WriteBegun);
  });
  const std::vector<UCHAR> anchor = ImageBlocks(256, 1);
  EXPECT_TRUE(anchor.empty() || anchor[0] != 2) << "no anchor on the disc";
}

ULONGLONG WrappingStatus(DRIVE, ULONG* Status2) {
  *Status2 = 0;
  return 0;
}

// A slot another layer wrapped after the hook keeps its wrapper; the rest go back.
TEST_F(BlankMount, DismountLeavesASlotWrappedSinceAlone) {
  Boot("DVD+R");
  Switch(PC_BLANKMOUNT, 1);
  Switch(PC_MOUNTBLANKDVDPR, 1);
  const auto realUnmount = InCore([&] { return Drive()->Unmount; });
  ASSERT_EQ(FORMATTER_ATTACHED, Offer());
  InCore([&] {
    const auto saved = BlankVolumeOf(Drive())->SavedGetDriveStatus;
    Drive()->GetDriveStatus = WrappingStatus;
    UnhookBlankVolume(Drive());
    EXPECT_EQ(WrappingStatus, Drive()->GetDriveStatus);
    EXPECT_EQ(realUnmount, Drive()->Unmount);
    Drive()->GetDriveStatus = saved;
  });
}

TEST_F(BlankMount, RequestsAndMediaItDoesNotTakeAreDeclinedQuietly) {
  Boot("DVD+R");
  Switch(PC_BLANKMOUNT, 1);
  Switch(PC_MOUNTBLANKDVDPR, 1);
  EXPECT_EQ(FORMATTER_DECLINED, Offer(0x1)) << "a format request";
  EXPECT_EQ(FORMATTER_DECLINED, Offer(0x2000));
  Switch(PC_MOUNTBLANKDVDPR, 0);
  EXPECT_EQ(FORMATTER_DECLINED, Offer()) << "a medium the configuration does not allow";
  InCore([&] { EXPECT_EQ(nullptr, BlankVolumeOf(Drive())); });
}

TEST_F(BlankMount, ADiscThatIsNotBlankIsLeftToTheOtherFormatters) {
  MountAppendable("DVD+R");
  InCore([&] {
    ASSERT_EQ(STATUS_SUCCESS, BmfsDriverEntry(nullptr, nullptr));
    for (size_t i = 0; i < std::size(kSwitches); i++) GetPCLongValue(kSwitches[i], &saved_[i]);
    ThreadSetProperty(ThreadActive(), "ERRCODE", 0);
  });
  Switch(PC_BLANKMOUNT, 1);
  Switch(PC_MOUNTBLANKDVDPR, 1);
  InCore([&] {
    ULONG flags = 0;
    EXPECT_EQ(FORMATTER_DECLINED, g_BmfsFormatterRecord.Mount(Drive(), nullptr, nullptr, &flags, 0, nullptr));
    EXPECT_EQ(0u, ThreadGetProperty(ThreadActive(), "ERRCODE")) << "no error reported for the walk";
    EXPECT_EQ(nullptr, BlankVolumeOf(Drive()));
  });
}

// A rewritable disc written in place holds no session, and its drive may call it blank with a
// volume on it: the mount entry looks for the volume's anchor before it shows an empty image
// that would be written over that volume.
TEST_F(BlankMount, TheAnchorOfAVolumeIsFoundOnAFormattedDisc) {
  Boot("DVD+RW", true);
  auto holds = [&] {
    return InCore([&] {
      return DiscHoldsVolume(reinterpret_cast<OpticalIoTable*>(GetOpticalHandle(Drive())),
                             reinterpret_cast<OpioDrive*>(GetDriveHandle(Drive())), kImageBlockBytes);
    });
  };
  EXPECT_FALSE(holds()) << "nothing written yet";
  {
    // The image file holds only what was written: a new disc may have none yet.
    std::fstream image(ImagePath(), std::ios::binary | std::ios::in | std::ios::out);
    if (!image) image.open(ImagePath(), std::ios::binary | std::ios::out);
    ASSERT_TRUE(image);
    const UCHAR tag[2] = {2, 0};
    image.seekp(std::streamoff{256} * kImageBlockBytes);
    image.write(reinterpret_cast<const char*>(tag), sizeof(tag));
  }
  EXPECT_TRUE(holds());
}

// Rewritable discs holding a volume another tool made, put in as a closed disc of their kind:
// each is left to the UDF formatters with nothing hooked, and not one byte of it changes.
struct ForeignCase {
  testtools::MkudffsMedium Medium;
  ULONG Switch;
};

void PrintTo(const ForeignCase& C, std::ostream* Out) { *Out << C.Medium.Name(); }

class ForeignVolumeOnRewritable : public BlankMount, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignVolumeOnRewritable, IsLeftAsItIs) {
  const ForeignCase& c = GetParam();
  const auto volume = testtools::MakeMkudffsMediaVolume(c.Medium);
  ASSERT_TRUE(volume);
  std::filesystem::create_directories(Folder + "/media");
  std::filesystem::copy_file(volume->ImagePath, ImagePath(), std::filesystem::copy_options::overwrite_existing);
  std::string refused;
  ASSERT_TRUE(storage::AdoptDiscImage(Folder + "/media/E", c.Medium.Profile.c_str(), storage::AdoptedSession::Closed,
                                      &refused))
      << refused;
  const std::vector<uint8_t> before = testtools::ReadWholeFile(ImagePath());
  Boot(c.Medium.Profile.c_str());
  Switch(PC_BLANKMOUNT, 1);
  Switch(c.Switch, 1);
  auto* optical = InCore([&] { return reinterpret_cast<OpticalIoTable*>(GetOpticalHandle(Drive())); });
  const auto realRead = optical->Read;
  // A DVD-RW formatted in place is reported blank all the same: the anchor tells.
  EXPECT_TRUE(InCore([&] {
    return DiscHoldsVolume(optical, reinterpret_cast<OpioDrive*>(GetDriveHandle(Drive())), kImageBlockBytes);
  }));
  EXPECT_EQ(FORMATTER_DECLINED, Offer());
  EXPECT_EQ(FORMATTER_DECLINED, Offer()) << "the second pass of the walk";
  InCore([&] {
    EXPECT_EQ(nullptr, BlankVolumeOf(Drive()));
    EXPECT_EQ(realRead, optical->Read);
    EXPECT_NE(BmfsGetDriveStatus, Drive()->GetDriveStatus);
    EXPECT_NE(BmfsCreate, Drive()->Create);
  });
  EXPECT_TRUE(testtools::ReadWholeFile(ImagePath()) == before) << "the volume on the disc changed";
}

INSTANTIATE_TEST_SUITE_P(Mkudffs, ForeignVolumeOnRewritable,
                         ::testing::Values(ForeignCase{{"cdrw", "CD-RW", "2.01", false}, PC_MOUNTBLANKCDRW},
                                           ForeignCase{{"cdrw", "CD-RW", "1.50", false}, PC_MOUNTBLANKCDRW},
                                           ForeignCase{{"dvdrw", "DVD+RW", "2.01", false}, PC_MOUNTBLANKDVDPRW},
                                           ForeignCase{{"dvdrw", "DVD-RW", "2.01", false}, PC_MOUNTBLANKDVDDRW},
                                           ForeignCase{{"hd", "BD-RE", "2.01", true}, PC_MOUNTBLANKBDRE}),
                         [](const ::testing::TestParamInfo<ForeignCase>& I) { return I.param.Medium.Name(); });

TEST_F(BlankMount, EachMediumNeedsItsOwnSwitch) {
  Boot("DVD+R");
  struct Case {
    const char* What;
    ULONGLONG Status1;
    std::vector<ULONG> Switches;
    ULONG Key;  // 0: none
  };
  const Case cases[] = {
      {"CD-RW", S1_OPTICAL_CD | S1_OPTICAL_REWRITABLE, {PC_MOUNTBLANKCDRW}, 0x10},
      {"CD-RW in an easy-write drive", S1_OPTICAL_REWRITABLE | S1_MOUNT_RAINER_DEVICE,
       {PC_MOUNTBLANKCDRW, PC_ALLOWEASYWRITE}, 0x12},
      {"CD-R without its switch", S1_OPTICAL_WRITEONCE, {PC_MOUNTBLANKCDRW}, 0},
      {"double-density CD-R without its second switch", S1_OPTICAL_WRITEONCE | S1_OPTICAL_DOUBLE_DENSITY,
       {PC_MOUNTBLANKCDR}, 0},
      {"double-density CD-R", S1_OPTICAL_WRITEONCE | S1_OPTICAL_DOUBLE_DENSITY,
       {PC_MOUNTBLANKCDR, PC_MOUNTBLANKDDCDR}, 0x18},
      {"DVD+RW before its DVD bit", S1_OPTICAL_DVD | S1_OPTICAL_PLUSR | S1_OPTICAL_REWRITABLE,
       {PC_MOUNTBLANKDVDPRW}, 0x20},
      {"BD-RE", S1_OPTICAL_BD | S1_OPTICAL_REWRITABLE, {PC_MOUNTBLANKBDRE}, 0x100},
      {"HD DVD-RAM", S1_OPTICAL_HD_DVD | S1_OPTICAL_REWRITABLE | S1_HARDWARE_DEFECT_MAPPING,
       {PC_MOUNTBLANKHDDVDRAM}, 0x800},
      {"HD DVD-RW", S1_OPTICAL_HD_DVD | S1_OPTICAL_REWRITABLE, {PC_MOUNTBLANKHDDVDRW}, 0x200},
  };
  for (const Case& c : cases) {
    InCore([&] {
      for (ULONG item : kSwitches) SetPCLongValue(item, 0);
      SetPCLongValue(PC_BLANKMOUNT, 1);
      for (ULONG item : c.Switches) SetPCLongValue(item, 1);
      ULONG key = 0;
      EXPECT_EQ(c.Key != 0, SelectBlankLayoutKey(ULONG(c.Status1), ULONG(c.Status1 >> 32), &key)) << c.What;
      if (c.Key) {
        EXPECT_EQ(c.Key, key) << c.What;
      }
      SetPCLongValue(PC_BLANKMOUNT, 0);
      EXPECT_FALSE(SelectBlankLayoutKey(ULONG(c.Status1), ULONG(c.Status1 >> 32), &key)) << c.What;
    });
  }
  InCore([&] {
    SetPCLongValue(PC_USEUDF15, 1);
    EXPECT_EQ(0x102u, BlankRevision(0x22));
    EXPECT_EQ(0x150u, BlankRevision(0x10));
    SetPCLongValue(PC_USEUDF15, 0);
    EXPECT_EQ(0x200u, BlankRevision(0x22));
  });
}

}  // namespace
}  // namespace bmfs::test
