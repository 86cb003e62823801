// The content test's look at a disc: anchor and descriptor sequences, revisions, and the bridge
// volume at block 16.
#include <gtest/gtest.h>
#include <image/descriptor_library.h>
#include <image/memory_drive.h>
#include <image/volume_context.h>

#include <cstring>

#include "mkudffs_media.h"

namespace {

using namespace image;

// Checks the volume reading code against disc images held in memory, some made by mkudffs and some
// built byte by byte. ContextOn puts the image in a closed drive, opens a device on it and points
// a context at that device. Drive must stay declared before Device, which is built from it. Tests
// then damage blocks through Drive or alter Context, and expect the next read to notice.
struct ContextOn {
  MemoryDrive Drive;
  DiscDevice Device{Drive, 2};
  VolumeContext Context;
  explicit ContextOn(const std::vector<uint8_t>& Image, size_t Sessions = 1) : Drive(MemoryDrive::Closed(Image)) {
    EXPECT_EQ(0u, Device.Initialize());
    Context.Device = &Device;
    Context.Sessions.resize(Sessions);
    Context.Valid = true;
  }
};

TEST(VolumeContext, ReadsTheSequenceAndItsRevision) {
  for (const auto& medium : {testtools::MkudffsRewritableMedia().front(), testtools::MkudffsRewritableMedia().back()}) {
    const auto volume = testtools::MakeMkudffsMediaVolume(medium);
    ASSERT_TRUE(volume);
    ContextOn on(testtools::ReadWholeFile(volume->ImagePath));
    ASSERT_EQ(0u, ReadAnchorVolumeDescriptor(&on.Context)) << medium.Name();
    EXPECT_EQ(medium.RevisionNumber(), UdfRevisionOf(on.Context.Main));
    EXPECT_FALSE(on.Context.Main.Integrity.empty());
    // A main sequence that reads well leaves Second unfilled, and its revision reads as 0.
    EXPECT_EQ(0u, UdfRevisionOf(on.Context.Second));
    bool found = false;
    ASSERT_EQ(0u, FindPartitionMap(medium.RevisionNumber(), &on.Context, &found));
    EXPECT_TRUE(found);
    // A map that is absent is still a successful call; only the flag tells the two outcomes apart.
    ASSERT_EQ(0u, FindPartitionMap(0x0101, &on.Context, &found));
    EXPECT_FALSE(found);
  }
}

TEST(VolumeContext, StrictReadNeedsEveryDescriptor) {
  const auto volume = testtools::MakeMkudffsMediaVolume(testtools::MkudffsRewritableMedia().back());
  ASSERT_TRUE(volume);
  ContextOn on(testtools::ReadWholeFile(volume->ImagePath));
  udf::AnchorVolumeDescriptorPointer avdp;
  std::memcpy(&avdp, on.Drive.Block(256), sizeof avdp);
  // Location counts blocks but Length counts bytes: 32768 bytes would be 16 blocks. Flipping byte
  // 4 spoils the tag's checksum while its identifier stays readable.
  const auto& main = avdp.MainVolumeDescriptorSequence;
  // The implementation use descriptor no longer passes its checks.
  for (uint32_t b = main.Location; b < main.Location + main.Length / 2048; ++b)
    if (reinterpret_cast<udf::DescriptorTag*>(on.Drive.Block(b))->TagIdentifier == udf::TAG_IMPLEMENTATION_USE_VOLUME)
      on.Drive.Block(b)[4] ^= 0xFF;
  VolumeDescriptors v;
  EXPECT_EQ(kSequenceIncomplete, ReadVolumeDescriptorSequence(on.Device, main.Location, main.Length, &v, true));
  // Without the strict flag the damaged descriptor is passed over, leaving its field empty.
  EXPECT_EQ(0u, ReadVolumeDescriptorSequence(on.Device, main.Location, main.Length, &v, false));
  EXPECT_TRUE(v.ImplementationUse.empty());
  EXPECT_EQ(kSequenceIncomplete, ReadAnchorVolumeDescriptor(&on.Context));
}

TEST(VolumeContext, UnreadyContextsAndMissingAnchors) {
  // 600 blocks reach past 256 and 512, so the anchor is missing by content, not because the disc
  // is short.
  ContextOn on(std::vector<uint8_t>(size_t(600) * 2048, 0));
  EXPECT_EQ(kContextNotReady, ReadAnchorVolumeDescriptor(nullptr));
  on.Context.Valid = false;
  EXPECT_EQ(kContextNotReady, ReadAnchorVolumeDescriptor(&on.Context));
  bool found;
  EXPECT_EQ(kContextNotReady, FindPartitionMap(0x0150, &on.Context, &found));
  on.Context.Valid = true;
  EXPECT_EQ(kContextNoAnchor, ReadAnchorVolumeDescriptor(&on.Context));
  // With a previous session, the anchor at 512 answers.
  ContextOn two(std::vector<uint8_t>(size_t(100) * 2048, 0), 2);
  // 100 blocks end before block 256, so just a failure is expected, not a particular code.
  EXPECT_NE(0u, ReadAnchorVolumeDescriptor(&two.Context));
}

// Kind 3 accepts NSR03 and kind 1 NSR02, while kind 0 takes NSR03 too. The last row fails on its
// blank name alone.
TEST(VolumeContext, BridgeVolumeAtBlockSixteen) {
  struct Case {
    bool Named;
    const char* Nsr;
    int Kind;
    bool Detected;
  } cases[] = {
      {true, "NSR03", 0, true}, {true, "NSR03", 3, true},  {true, "NSR03", 1, false},
      {true, "NSR02", 1, true}, {true, "NSR02", 3, false}, {false, "NSR03", 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image(size_t(40) * 2048, 0);
    uint8_t* pvd = image.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The application identifier is 128 bytes padded with spaces, so an unnamed volume holds
    // spaces, not zeros.
    std::memset(pvd + 574, ' ', 128);
    if (c.Named) std::memcpy(pvd + 574, "Writer", 6);
    // The identifier follows the type byte of block 19; blocks 17 and 18 stay zero.
    std::memcpy(image.data() + 19 * 2048 + 1, c.Nsr, 5);
    ContextOn on(image);
    EXPECT_EQ(c.Detected, DetectDiscFormat(on.Device, c.Kind)) << c.Nsr << " kind " << c.Kind;
  }
}

}  // namespace
