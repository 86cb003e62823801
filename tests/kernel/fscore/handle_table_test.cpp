// Operation and callback handles: generation and slot arithmetic, growth and cursors.
#include <gtest/gtest.h>

#include "control/drive.h"

namespace {

// Only the addresses are used: each allocation stores a different one, so a lookup shows which
// entry it reached.
int dummy[64];

TEST(HandleTable, GenerationMakesStaleHandlesMiss) {
  OperationHandleTable* t = HandleTableCreate();
  ULONG first = HandleTableAllocate(t, &dummy[0]);
  // The low 16 bits are a slot counted from 1 and the high 16 bits its generation. Reusing slot 1
  // after the free raises the generation, so the next handle is 0x00010001.
  EXPECT_EQ(0x00000001u, first);
  EXPECT_EQ(&dummy[0], HandleTableLookup(t, first));
  HandleTableFree(t, first);
  EXPECT_EQ(nullptr, HandleTableLookup(t, first));
  ULONG again = HandleTableAllocate(t, &dummy[1]);
  EXPECT_EQ(0x00010001u, again);
  EXPECT_EQ(nullptr, HandleTableLookup(t, first)) << "the freed handle does not reach the new entry";
  EXPECT_EQ(&dummy[1], HandleTableLookup(t, again));
  // In turn: slot 0, slot 0 with the live generation, a slot far past the table's end, and a
  // generation of slot 1 not yet handed out.
  for (ULONG bad : {0u, 0x00010000u, 0x0001FFFFu, 0x00020001u}) EXPECT_EQ(nullptr, HandleTableLookup(t, bad)) << bad;
  HandleTableFree(t, 0x12345);  // nothing happens
  EXPECT_EQ(&dummy[1], HandleTableLookup(t, again));
  HandleTableDestroy(t);
}

TEST(HandleTable, GrowsByTheRuleAndKeepsValues) {
  OperationHandleTable* t = HandleTableCreate();
  // 0 -> 10 -> 21 -> 33 entries: the 34th allocation needs the fourth growth.
  for (ULONG i = 0; i < 34; ++i) {
    ULONG h = HandleTableAllocate(t, &dummy[i]);
    ASSERT_EQ(i + 1, h);
    HandleTableSet(t, h, &dummy[i], i * 7);
  }
  // Read back only after the last growth, so entries made at the smaller sizes must have kept both
  // pointer and value.
  for (ULONG i = 0; i < 34; ++i) {
    ULONG value = 0;
    EXPECT_EQ(&dummy[i], HandleTableLookup(t, i + 1, &value));
    EXPECT_EQ(i * 7, value);
  }
  HandleTableDestroy(t);
}

TEST(HandleTable, CursorWalksInUseEntriesAndFollowsNewOnes) {
  OperationHandleTable* t = HandleTableCreate();
  ULONG a = HandleTableAllocate(t, &dummy[0]);
  ULONG b = HandleTableAllocate(t, &dummy[1]);
  ULONG c = HandleTableAllocate(t, &dummy[2]);
  HandleTableFree(t, b);
  EXPECT_EQ(a, HandleTableFirstInUse(t));
  HandleCursor cursor;
  HandleCursorBegin(&cursor, t);
  PVOID p = nullptr;
  EXPECT_EQ(a, HandleCursorNext(&cursor, &p));
  EXPECT_EQ(&dummy[0], p);
  // Made during the walk, in the freed entry: the walk goes on from there.
  ULONG d = HandleTableAllocate(t, &dummy[3]);
  // The freed entry was slot 2, generation 0. Slot 2 lies ahead of the cursor, which stands at
  // slot 1, so the new entry comes before slot 3.
  EXPECT_EQ(0x00010002u, d);
  EXPECT_EQ(d, HandleCursorNext(&cursor, &p));
  EXPECT_EQ(c, HandleCursorNext(&cursor, &p));
  EXPECT_EQ(0u, HandleCursorNext(&cursor, &p));
  EXPECT_EQ(nullptr, cursor.Table) << "the walk's end unlinks the cursor";
  HandleTableDestroy(t);
}

}  // namespace
