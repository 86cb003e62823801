// Path records: the component table, the size limits and the fixed-block allocator under them.
#include <gtest/gtest.h>
#include <fscore/fixed_allocator.h>
#include <fscore/path_record.h>

#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

// The pointer table ends with a null entry, and the walk relies on that rather than on the count.
// Comparing the two here means a test that lists components also checks that terminator and count
// agree.
std::vector<std::u16string> Components(const PathRecord* P) {
  std::vector<std::u16string> out;
  for (ULONG i = 0; P->Components[i]; ++i) out.emplace_back(P->Components[i]);
  EXPECT_EQ(out.size(), P->ComponentCount);
  return out;
}

// The record takes its length in bytes, so the character count is multiplied by the size of a
// WCHAR.
PathRecord* Make(const std::u16string& name) {
  return CreatePathRecord(name.data(), static_cast<ULONG>(name.size() * sizeof(WCHAR)));
}

using PathTest = CoreFixture;

TEST_F(PathTest, NamesSplitIntoComponents) {
  // Backslash and colon both separate, and a leading backslash is optional. A doubled backslash
  // leaves an empty component, while a backslash followed by a colon does not. A part after a
  // second colon is dropped, as x:y:z shows, and a name ending in a backslash has components but
  // names no file.
  struct {
    std::u16string name;
    std::vector<std::u16string> components;
    bool namesFile;
  } rows[] = {
      {u"", {}, false},
      {u"\\", {}, false},
      {u"\\dir\\", {u"dir"}, false},
      {u"\\dir\\file", {u"dir", u"file"}, true},
      {u"dir\\file", {u"dir", u"file"}, true},
      {u"\\dir\\file:str", {u"dir", u"file", u"str"}, true},
      {u"\\a\\:b", {u"a", u"b"}, true},
      {u"x:y:z", {u"x", u"y"}, true},
      {u"\\a\\\\b", {u"a", u"", u"b"}, true},
      {u"\\a\\b\\", {u"a", u"b"}, false},
  };
  for (auto& r : rows) {
    PathRecord* p = Make(r.name);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(PATH_RECORD_TAG, p->Tag);
    EXPECT_EQ(r.components, Components(p)) << std::string(r.name.begin(), r.name.end());
    EXPECT_EQ(r.namesFile, p->NamesFile != 0) << std::string(r.name.begin(), r.name.end());
    EXPECT_EQ(r.components.empty(), PathRecordIsEmpty(p) != 0);
    FreePathRecord(p);
  }
}

TEST_F(PathTest, LimitsOfLengthAndComponents) {
  // One separator and 262 letters make 263 characters, the longest name accepted; one more letter
  // is refused.
  std::u16string longest = u"\\" + std::u16string(262, u'n');
  PathRecord* p = Make(longest);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(std::u16string(262, u'n'), Components(p)[0]);
  FreePathRecord(p);
  EXPECT_EQ(nullptr, Make(longest + u"n"));
  EXPECT_EQ(nullptr, Make(std::u16string(300, u'n')));

  // 130 components take 260 characters and 131 take 262, both within the length limit, so the
  // refusal below can only come from the component count.
  std::u16string many;
  for (int i = 0; i < 130; ++i) many += u"\\a";
  p = Make(many);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(130u, p->ComponentCount);
  FreePathRecord(p);
  EXPECT_EQ(nullptr, Make(many + u"\\a"));
  // Separators count against the component limit even when the name ends early after them.
  EXPECT_EQ(nullptr, Make(std::u16string(200, u'\\')));
  EXPECT_EQ(nullptr, CreatePathRecord(nullptr, 4));
}

TEST_F(PathTest, ComponentWalkSeesEachComponentOnce) {
  PathRecord* p = Make(u"\\one\\two");
  std::vector<std::u16string> seen;
  PathRecordForEachComponent(
      p,
      [](const WCHAR* c, const WCHAR* same, PVOID ctx) {
        EXPECT_EQ(c, same);
        static_cast<std::vector<std::u16string>*>(ctx)->emplace_back(c);
      },
      &seen);
  EXPECT_EQ((std::vector<std::u16string>{u"one", u"two"}), seen);
  FreePathRecord(p);
}

TEST(FixedAllocatorTest, BlocksAreReusedZeroedAndChunksGrowOnDemand) {
  FixedAllocator* a = CreateFixedAllocator(3, 2);  // raised to two words
  ASSERT_NE(nullptr, a);
  auto* b1 = static_cast<ULONG*>(FixedAllocate(a));
  auto* b2 = static_cast<ULONG*>(FixedAllocate(a));
  // Chunks hold two blocks, so the third allocation cannot be met from the first chunk.
  auto* b3 = static_cast<ULONG*>(FixedAllocate(a));  // a second chunk
  ASSERT_TRUE(b1 && b2 && b3);
  EXPECT_EQ(static_cast<ptrdiff_t>(2 * sizeof(PVOID)), reinterpret_cast<char*>(b2) - reinterpret_cast<char*>(b1));
  EXPECT_EQ(3u, FixedAllocatorInUse(a));
  // Both words are dirtied first, so the zeros read after reuse prove that allocation cleared the
  // mark and the old data.
  b2[0] = 0x12345678;
  b2[1] = 0x9ABCDEF0;
  FixedFree(a, b2);
  EXPECT_EQ(TAG4('F', 'R', 'E', 'E'), b2[0]) << "a free block carries the mark";
  auto* again = static_cast<ULONG*>(FixedAllocate(a));
  EXPECT_EQ(b2, again);
  EXPECT_EQ(0u, again[0]);
  EXPECT_EQ(0u, again[1]);
  FixedFree(a, nullptr);
  EXPECT_EQ(3u, FixedAllocatorInUse(a));
  // Creation holds one reference and this adds a second, so the first destroy only drops a count
  // and the allocator still hands out blocks.
  ReferenceFixedAllocator(a);
  DestroyFixedAllocator(a);
  EXPECT_NE(nullptr, FixedAllocate(a)) << "still referenced";
  DestroyFixedAllocator(a);
}

TEST(FixedAllocatorTest, BlockSizesThatCannotBeCountedAreRefused) {
  // With a single block per chunk, the block size alone causes the refusal.
  EXPECT_EQ(nullptr, CreateFixedAllocator(0xFFFFFFFF, 1));
  EXPECT_EQ(nullptr, CreateFixedAllocator(0x7FFFFFFE, 1));
}

}  // namespace
