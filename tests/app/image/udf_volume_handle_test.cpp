// The volume handle: its open flags, states, the volume lock it holds and the callback told
// of discs without a UDF volume.
#include <gtest/gtest.h>
#include <image/directory_layout.h>
#include <image/memory_drive.h>
#include <image/udf_volume.h>
#include <image/udf_image_writer.h>
#include <image/udf_volume_handle.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "mkudffs_media.h"

namespace {

using namespace image;

// Stands in for the application's volume locking: records each call.
struct StandInLock : VolumeLock {
  // 0 grants the lock; a test sets a nonzero value to have it refused.
  uint32_t Answer = 0;
  // In call order, 'L' or 'U' with the drive number. A refused lock is recorded too, since the
  // entry is added before the answer is returned.
  std::vector<std::pair<char, int>> Calls;
  uint32_t LockVolume(int Drive) override {
    Calls.push_back({'L', Drive});
    return Answer;
  }
  uint32_t UnlockVolume(int Drive, uint32_t Mode) override {
    EXPECT_EQ(kUnlockAndRemount, Mode);
    Calls.push_back({'U', Drive});
    return 0;
  }
};

struct HandleFixture : ::testing::Test {
  // Built on the first call and then shared, so a test that alters the bytes works on a copy. A
  // failed build is kept as an empty vector, which SetUp turns into a failure before the test body
  // runs.
  static const std::vector<uint8_t>& Volume() {
    static const std::vector<uint8_t> bytes = [] {
      const auto v = testtools::MakeMkudffsMediaVolume(testtools::MkudffsRewritableMedia().back());
      return v ? testtools::ReadWholeFile(v->ImagePath) : std::vector<uint8_t>();
    }();
    return bytes;
  }
  void SetUp() override { ASSERT_FALSE(Volume().empty()); }
  MemoryDrive Drive = MemoryDrive::Closed(Volume());
  StandInLock Lock;
  DriveAccess Access{Drive, &Lock};
};

TEST_F(HandleFixture, OpenReadCloseWithTheLock) {
  UdfVolumeHandle* h = OpenUdfVolume(Access, 3, {}, nullptr, kOpenLockVolume);
  ASSERT_TRUE(IsValidHandle(h));
  EXPECT_EQ(HandleState::Opened, StateOf(h));
  EXPECT_EQ(nullptr, GetTree(h)) << "no tree before it is read";
  EXPECT_NE(GetTempFile1(h), GetTempFile2(h));
  ASSERT_EQ(0, ReadUdfTree(h));
  EXPECT_TRUE(IsUdfVolumeRead(h));
  uint32_t files = 0, folders = 0;
  ASSERT_TRUE(GetNodeCounts(h, &files, &folders));
  EXPECT_EQ(GetTree(h)->FileCount(), files);
  EXPECT_EQ(GetTree(h)->DirectoryCount(), folders);
  // The root counts as a folder, so more than one means the read found at least one below it.
  EXPECT_GT(folders, 1u);
  EXPECT_FALSE(GetNodeCounts(h, &files, nullptr));
  // A second read leaves the handle read.
  EXPECT_EQ(kUdfWrongState, ReadUdfTree(h));
  EXPECT_TRUE(IsUdfVolumeRead(h));
  EXPECT_EQ((std::vector<std::pair<char, int>>{{'L', 3}}), Lock.Calls);
  CloseUdfVolume(h);
  EXPECT_EQ((std::vector<std::pair<char, int>>{{'L', 3}, {'U', 3}}), Lock.Calls);
}

TEST_F(HandleFixture, RefusedLockOpensNothing) {
  Lock.Answer = 5;
  EXPECT_EQ(nullptr, OpenUdfVolume(Access, 3, {}, nullptr, kOpenLockVolume));
  // Asking for the lock without a lock object is refused as well. This call can record nothing, so
  // the single entry counted below is the 'L' of the call before.
  EXPECT_EQ(nullptr, OpenUdfVolume(DriveAccess{Drive, nullptr}, 3, {}, nullptr, kOpenLockVolume));
  EXPECT_EQ(1u, Lock.Calls.size()) << "a refused lock is not released";
}

TEST_F(HandleFixture, CallersDeviceIsUsedAndKept) {
  // Lives on the test's stack, so a handle that deleted it on closing would break the
  // RefreshMediaInfo call at the end.
  DiscDevice device(Drive, 3);
  // Not initialised: the handle initialises it only when told to.
  UdfVolumeHandle* h = OpenUdfVolume(Access, 3, {}, &device, kOpenCallersDevice | kOpenInitialiseDevice);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(&device, GetDevice(h));
  ASSERT_EQ(0, ReadUdfTree(h));
  CloseUdfVolume(h);
  EXPECT_EQ(0u, device.RefreshMediaInfo()) << "the device outlives the handle";
}

TEST_F(HandleFixture, FailedReadLeavesAHandleTheCallerCloses) {
  // 600 zeroed blocks reach past block 256, where UDF places an anchor, so that block can be read
  // but holds no descriptor.
  MemoryDrive blank = MemoryDrive::Closed(std::vector<uint8_t>(size_t(600) * 2048, 0));
  std::vector<RecognitionFailure> told;
  std::vector<int> severities;
  UdfVolumeHandle* h = OpenUdfVolume(DriveAccess{blank, &Lock}, 2,
                                     [&](int Severity, const RecognitionFailure& F) {
                                       severities.push_back(Severity);
                                       told.push_back(F);
                                     },
                                     nullptr, kOpenLockVolume);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(kUdfNoAnchor, ReadUdfTree(h));
  EXPECT_EQ(HandleState::Failed, StateOf(h));
  EXPECT_EQ(nullptr, GetTree(h));
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(12u, told[0].Size);
  EXPECT_EQ(uint32_t(kUdfNoAnchor), told[0].Code);
  EXPECT_EQ(2, told[0].Drive);
  EXPECT_EQ(std::vector<int>{1}, severities);
  // Closing once frees everything and gives the lock back (the sanitizers watch for a second
  // free).
  CloseUdfVolume(h);
  EXPECT_EQ('U', Lock.Calls.back().first);
}

TEST_F(HandleFixture, InvalidHandlesAreRefusedEverywhere) {
  // Neither value points at an object, so each function has to check the pointer before reading
  // through it, closing included.
  for (UdfVolumeHandle* bad : {static_cast<UdfVolumeHandle*>(nullptr), reinterpret_cast<UdfVolumeHandle*>(intptr_t(-1))}) {
    EXPECT_FALSE(IsValidHandle(bad));
    EXPECT_EQ(kUdfWrongState, ReadUdfTree(bad));
    EXPECT_EQ(nullptr, GetTree(bad));
    EXPECT_FALSE(SetVolumeLabel(bad, "x"));
    CloseUdfVolume(bad);
  }
}

TEST_F(HandleFixture, SortFlagOrdersEveryFolderByShortName) {
  UdfVolumeHandle* h = OpenUdfVolume(Access, 3, {}, nullptr, kOpenSortByShortName);
  ASSERT_EQ(0, ReadUdfTree(h));
  const DirectoryTree& t = *GetTree(h);
  for (uint32_t i = 0; i < t.Size(); ++i) {
    const TreeNode& n = t.Node(i);
    if (!n.Directory) continue;
    EXPECT_EQ(kSortShortName, n.SortMode);
    ASSERT_EQ(n.Children.size(), n.Sorted.size());
    // Starts at 1 to compare each entry with the one before, so folders with fewer than two
    // children pass. The comparison is strict: two equal short names in one folder would fail.
    for (size_t k = 1; k < n.Sorted.size(); ++k)
      EXPECT_LT(t.Node(n.Sorted[k - 1]).ShortName, t.Node(n.Sorted[k]).ShortName) << t.PathOf(i);
  }
  CloseUdfVolume(h);
}

TEST_F(HandleFixture, VolumeLabelIsKeptToItsLimit) {
  UdfVolumeHandle* h = OpenUdfVolume(Access, 3, {}, nullptr, 0);
  ASSERT_TRUE(SetVolumeLabel(h, "Holiday 2026"));
  EXPECT_EQ(u"Holiday 2026", *GetVolumeLabel(h));
  // Too long a label is cut, not refused: of 300 characters 260 are kept and the call still
  // returns true.
  ASSERT_TRUE(SetVolumeLabel(h, std::string(300, 'a').c_str()));
  EXPECT_EQ(std::u16string(260, u'a'), *GetVolumeLabel(h));
  CloseUdfVolume(h);
}

TEST_F(HandleFixture, TreeHandleIsReadAtOnce) {
  auto tree = std::make_unique<DirectoryTree>();
  TreeNode file;
  file.Name = u"a.txt";
  tree->Add(DirectoryTree::kRoot, file);
  // Ownership of the tree moves into the call. Drive number -1 reaches the lock unchanged, as the
  // entries checked at the end show.
  UdfVolumeHandle* h = OpenUdfVolumeFromTree(Access, -1, std::move(tree), nullptr, kOpenLockVolume, {});
  ASSERT_NE(nullptr, h);
  EXPECT_TRUE(IsBuiltFromTree(h));
  EXPECT_TRUE(IsUdfVolumeRead(h));
  EXPECT_EQ(nullptr, GetDevice(h));
  EXPECT_NE(INVALID_HANDLE_VALUE, GetTempFile1(h));
  EXPECT_EQ(INVALID_HANDLE_VALUE, GetTempFile2(h));
  EXPECT_EQ(kUdfWrongState, ReadUdfTree(h));
  uint32_t files = 0, folders = 0;
  ASSERT_TRUE(GetNodeCounts(h, &files, &folders));
  EXPECT_EQ(1u, files);
  EXPECT_EQ(1u, folders);
  EXPECT_EQ(nullptr, GetSpaceBitmap(h, nullptr)) << "a scanned tree has no bitmap";
  CloseUdfVolume(h);
  EXPECT_EQ((std::vector<std::pair<char, int>>{{'L', -1}, {'U', -1}}), Lock.Calls);
}

// The space bitmap mkudffs and udfclient left: as many free blocks as udfinfo counts, read
// from the disc once.
TEST_F(HandleFixture, SpaceBitmapIsTheVolumesFreeSpace) {
  UdfVolumeHandle* h = OpenUdfVolume(Access, 3, {}, nullptr, 0);
  ASSERT_EQ(0, ReadUdfTree(h));
  uint32_t bytes = 0;
  const uint8_t* bits = GetSpaceBitmap(h, &bytes);
  ASSERT_NE(nullptr, bits);
  uint64_t free = 0;
  // A set bit marks a free block, so the set bits add up to the free block count; a byte of 0xF0
  // adds 4.
  for (uint32_t i = 0; i < bytes; ++i) free += uint32_t(__builtin_popcount(bits[i]));
  // The fixture keeps only the image's bytes, while UdfInfo takes a path, so a volume of the same
  // medium is made again.
  const auto volume = testtools::MakeMkudffsMediaVolume(testtools::MkudffsRewritableMedia().back());
  const testtools::UdfInfoReport info = testtools::UdfInfo(volume->ImagePath);
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(info.FreeBlocks, free) << info.Output;
  // Rounds up to whole bytes: 1001 blocks need (1001 + 7) / 8 = 126 bytes.
  EXPECT_EQ((info.Blocks + 7) / 8 >= bytes, true) << "no more bits than the disc has blocks";
  const size_t calls = Drive.Calls.size();
  EXPECT_EQ(bits, GetSpaceBitmap(h, &bytes));
  EXPECT_EQ(calls, Drive.Calls.size()) << "kept, not read again";
  CloseUdfVolume(h);
}

// The unallocated space descriptor's extents, the first large enough chosen.
TEST_F(HandleFixture, UnallocatedExtentLargeEnough) {
  std::vector<uint8_t> disc = Volume();
  uint32_t at = 0;
  // Ends at the first hit, when at becomes nonzero. 0 can stand for "not found" because the search
  // starts at block 16.
  for (uint32_t b = 16; b < 512 && !at; ++b) {
    udf::DescriptorTag tag;
    std::memcpy(&tag, disc.data() + size_t(b) * 2048, sizeof tag);
    // The location must match too, so a block whose first bytes merely resemble this identifier is
    // passed over.
    if (tag.TagIdentifier == udf::TAG_UNALLOCATED_SPACE && tag.TagLocation == b) at = b;
  }
  ASSERT_NE(0u, at) << "mkudffs's main sequence holds an unallocated space descriptor";
  uint8_t* usd = disc.data() + size_t(at) * 2048;
  // Lengths are in bytes, locations in blocks: 10 blocks at 100, then 64 blocks at 200.
  const udf::ExtentAd extents[] = {{10 * 2048, 100}, {64 * 2048, 200}};
  const uint32_t count = 2;
  std::memcpy(usd + offsetof(udf::UnallocatedSpaceDescriptor, NumberOfAllocationDescriptors), &count, 4);
  std::memcpy(usd + sizeof(udf::UnallocatedSpaceDescriptor), extents, sizeof extents);
  // The checksum covers what follows the tag, so its length has to take in the two extents.
  // Resealing comes last, because a later change to the covered bytes would no longer match the
  // seal.
  const uint16_t crcLength = sizeof(udf::UnallocatedSpaceDescriptor) + sizeof extents - sizeof(udf::DescriptorTag);
  std::memcpy(usd + offsetof(udf::DescriptorTag, DescriptorCrcLength), &crcLength, 2);
  testtools::ResealDescriptor(usd);
  // Replaces the contents of the drive that Access refers to, so it has to come before the open.
  Drive = MemoryDrive::Closed(disc);

  UdfVolumeHandle* h = OpenUdfVolume(Access, 3, {}, nullptr, 0);
  ASSERT_EQ(0, ReadUdfTree(h));
  // 10 blocks are 20480 bytes and fit the first extent exactly; 20481 bytes move on to the one at
  // 200. 65 blocks exceed both, and MustFind then decides between an error code and 0.
  struct Case {
    uint64_t Bytes;
    bool MustFind;
    int Code;
    uint32_t Location;  // 0: none found
  } cases[] = {{5 * 2048, true, 0, 100},     {10 * 2048, true, 0, 100}, {10 * 2048 + 1, true, 0, 200},
               {65 * 2048, true, kIdfTreeFailed, 0}, {65 * 2048, false, 0, 0}};
  for (const Case& c : cases) {
    // Starting from a non-null value shows that the function itself writes null when nothing fits.
    const udf::ExtentAd* found = reinterpret_cast<const udf::ExtentAd*>(1);
    EXPECT_EQ(c.Code, FindUnallocatedExtent(h, c.Bytes, c.MustFind, &found)) << c.Bytes;
    EXPECT_EQ(c.Location, found ? found->Location : 0) << c.Bytes;
  }
  CloseUdfVolume(h);
}

}  // namespace
