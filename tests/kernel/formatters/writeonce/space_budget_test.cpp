// The space budget of a write-once medium: what a plan keeps back, who may take which blocks,
// and how a full medium is reported while the formatter's own writes still find room.
#include <gtest/gtest.h>

#include "space_fixture.h"

namespace {

using namespace udfa;
using udfa::test::kBlock;

class SpaceBudgetTest : public udfa::test::SpaceFixture {};

constexpr ULONG kDvdCapacity = 2295104;

TEST_F(SpaceBudgetTest, FullPlanOnALargeMediumKeepsTheFixedReservesAndTwoPercentForGrowth) {
  Bind(kDvdCapacity, 300, 272);
  ASSERT_TRUE(Budget->Plan(true, false, PlanState{}));
  EXPECT_EQ(768u, Budget->Held(SPACE_GENERAL));
  EXPECT_EQ(11402u, Budget->Held(SPACE_SESSION_CLOSE));
  EXPECT_EQ(256u, Budget->Held(SPACE_ANCHORS));
  EXPECT_EQ(103279u + 512u, Budget->Held(SPACE_SAFETY));  // 4.5% of the capacity and 512
  EXPECT_EQ(1u + 2 * 16, Budget->Held(SPACE_VAT));  // an empty table, two packets of margin
  // What was left after those, 2294804 - 116250 blocks, gives 2% to the growth reserve.
  EXPECT_EQ((2178554u + 15) / 50, Budget->Held(SPACE_METADATA));
  EXPECT_EQ(2178554u - 43571u, Budget->Unreserved());
  EXPECT_EQ(ULONGLONG(Budget->Unreserved()) * kBlock, Budget->FreeBytes());
  EXPECT_EQ(ULONG(RESULT_SUCCESS), TakeResult());
  EXPECT_EQ(0u, Layout.State & (STATE_OUT_OF_SPACE | STATE_OUT_OF_PROTECTED_SPACE));
}

TEST_F(SpaceBudgetTest, SmallMediumLeavesNothingForUsersButTheFormatterStillWrites) {
  Bind(20000, 100, 0);
  EXPECT_FALSE(Budget->Plan(true, false, PlanState{}));
  // Packet writing keeps at least 10016 blocks of margin; they are not there, so the rest of
  // the space went where user data cannot reach it.
  EXPECT_EQ(ULONG(RESULT_MEDIAFULL), TakeResult());
  EXPECT_EQ(0u, Budget->Unreserved());
  EXPECT_EQ(0ull, Budget->FreeBytes());
  EXPECT_NE(0u, Layout.State & STATE_OUT_OF_SPACE);
  EXPECT_NE(0u, Layout.State & STATE_OUT_OF_PROTECTED_SPACE);
  EXPECT_GE(Budget->Held(SPACE_VAT), Table().Blocks()) << "the next table must stay writable";

  EXPECT_FALSE(Budget->CheckWriteSpace(1, false));
  EXPECT_EQ(ULONG(RESULT_MEDIAFULL), TakeResult());
  ULONG first = 0;
  EXPECT_FALSE(Budget->Allocate(1, &first, SPACE_FREE, false));
  ASSERT_TRUE(Budget->Allocate(Table().Blocks(), &first, SPACE_VAT, false));
  EXPECT_EQ(100u, first);
  ASSERT_TRUE(Budget->Allocate(5, &first, SPACE_GENERAL, false));
  EXPECT_EQ(101u, first);
  EXPECT_EQ(106u, Layout.NextWritable);
}

TEST_F(SpaceBudgetTest, SafetyMarginFollowsThePacketSize) {
  Bind(20000, 0, 0, 1);
  Budget->Plan(true, false, PlanState{});
  EXPECT_EQ(1412u, Budget->Held(SPACE_SAFETY)) << "single-block packets: 4.5% and 512, at least 1000";
  Bind(30000, 0, 0, 16);
  Budget->Plan(true, false, PlanState{});
  EXPECT_EQ(10016u, Budget->Held(SPACE_SAFETY));
}

TEST_F(SpaceBudgetTest, PlanWithKeepHoldsWhatIsPendingAndClearsTheFullStateWhenSpaceIsBack) {
  Bind(kDvdCapacity, 0, 0);
  ASSERT_TRUE(Budget->Reserve(40, SPACE_NODES));
  ASSERT_TRUE(Budget->Reserve(30, SPACE_ALLOCATED));
  Layout.State |= STATE_OUT_OF_SPACE;

  // Not clean: only the growth reserve moves, to a sixteenth of what it could take.
  ULONG unreserved = Budget->Unreserved();
  ASSERT_TRUE(Budget->Plan(true, true, PlanState{false}));
  EXPECT_EQ(40u, Budget->Held(SPACE_NODES));
  EXPECT_EQ((unreserved + 40 + 30 + 15) / 16, Budget->Held(SPACE_METADATA));
  EXPECT_EQ(0u, Layout.State & STATE_OUT_OF_SPACE);

  // Clean: a full plan keeps the promised blocks, not the node reserve.
  ASSERT_TRUE(Budget->Plan(true, true, PlanState{true}));
  EXPECT_EQ(30u, Budget->Held(SPACE_ALLOCATED));
  EXPECT_EQ(0u, Budget->Held(SPACE_NODES));
  EXPECT_EQ(768u, Budget->Held(SPACE_GENERAL));
}

// A file grown and closed before its data came, then a session's close with its full plans:
// the blocks promised to its not-allocated extents stay held (no user write may take them), and
// a write into them later still finds them.
TEST_F(SpaceBudgetTest, PromisedBlocksOutliveTheCloseOfTheirFileAndOfTheSession) {
  Bind(40000, 0, 0);
  ASSERT_TRUE(Budget->Plan(true, false, PlanState{}));
  const ULONG promised = Budget->Unreserved() / 2;
  ASSERT_TRUE(Budget->Reserve(promised, SPACE_ALLOCATED));
  for (int plan = 0; plan < 2; plan++) {
    ASSERT_TRUE(Budget->Plan(true, true, PlanState{true}));
    EXPECT_EQ(promised, Budget->Held(SPACE_ALLOCATED)) << "plan " << plan;
  }
  // User data takes all that is left to it; the promised blocks are still there for the file.
  ULONG first = 0;
  ASSERT_TRUE(Budget->Allocate(Budget->Unreserved(), &first, SPACE_FREE, false));
  EXPECT_EQ(0u, Budget->Unreserved());
  EXPECT_TRUE(Budget->Allocate(promised, &first, SPACE_ALLOCATED, false));
}

TEST_F(SpaceBudgetTest, AllocationOfNothingFails) {
  Bind(10000, 0, 0);
  ULONG first = 7;
  for (ULONG category : {ULONG(SPACE_FREE), ULONG(SPACE_GENERAL), ULONG(SPACE_ANY_RESERVED)}) {
    EXPECT_FALSE(Budget->Allocate(0, &first, category, true)) << std::hex << category;
  }
  EXPECT_FALSE(Budget->ReserveAppend(0, &first));
  EXPECT_EQ(0u, Layout.NextWritable);
}

TEST_F(SpaceBudgetTest, EmergencyTakesTheCategoryThenUserSpaceThenReservesInTheirOrder) {
  Bind(20, 0, 0);
  const ULONG order[] = {SPACE_GENERAL,   SPACE_METADATA, SPACE_SAFETY, SPACE_SESSION_CLOSE, SPACE_CLOSE_GAP,
                         SPACE_ANCHORS, SPACE_ALLOCATED, SPACE_NODES,  SPACE_VAT};
  for (ULONG c : order) ASSERT_TRUE(Budget->Reserve(2, c));
  ASSERT_EQ(2u, Budget->Unreserved());

  ULONG first = 0;
  EXPECT_FALSE(Budget->Allocate(3, &first, SPACE_NODES, false)) << "without emergency a category keeps to itself";
  EXPECT_FALSE(Budget->Allocate(21, &first, SPACE_NODES, true)) << "more than the medium holds";
  ASSERT_TRUE(Budget->Allocate(13, &first, SPACE_NODES, true));
  EXPECT_EQ(0u, first);
  // Nodes 2, user space 2, then general, metadata, safety, session close 2 each, close gap 1.
  EXPECT_EQ(0u, Budget->Held(SPACE_NODES));
  EXPECT_EQ(0u, Budget->Unreserved());
  for (ULONG c : {SPACE_GENERAL, SPACE_METADATA, SPACE_SAFETY, SPACE_SESSION_CLOSE})
    EXPECT_EQ(0u, Budget->Held(c)) << std::hex << c;
  EXPECT_EQ(1u, Budget->Held(SPACE_CLOSE_GAP));
  for (ULONG c : {SPACE_ANCHORS, SPACE_ALLOCATED, SPACE_VAT}) EXPECT_EQ(2u, Budget->Held(c)) << std::hex << c;
  EXPECT_EQ(7u, Budget->Free());
  EXPECT_EQ(7u, Budget->TotalReserved());
}

TEST_F(SpaceBudgetTest, ReservationsRefuseWhatTheyCannotHold) {
  Bind(100, 0, 0);
  EXPECT_FALSE(Budget->Reserve(1, SPACE_FREE));
  EXPECT_FALSE(Budget->Reserve(1, SPACE_ANY_RESERVED));
  ASSERT_TRUE(Budget->Reserve(60, SPACE_NODES));
  EXPECT_FALSE(Budget->Release(61, SPACE_NODES));
  EXPECT_EQ(ULONG(RESULT_SUCCESS), TakeResult());

  // An unprotected reserve only marks the medium full; a protected one also takes what is left.
  EXPECT_FALSE(Budget->Reserve(50, SPACE_METADATA));
  EXPECT_EQ(ULONG(RESULT_MEDIAFULL), TakeResult());
  EXPECT_EQ(40u, Budget->Unreserved());
  EXPECT_EQ(ULONG(STATE_OUT_OF_SPACE), Layout.State);
  EXPECT_FALSE(Budget->Reserve(50, SPACE_ANCHORS));
  EXPECT_EQ(0u, Budget->Unreserved());
  EXPECT_EQ(40u, Budget->Held(SPACE_CLOSE_GAP));
  EXPECT_NE(0u, Layout.State & STATE_OUT_OF_PROTECTED_SPACE);
  EXPECT_EQ(60u, Budget->Amount(SPACE_NODES, true));
  EXPECT_EQ(ULONG(SPACE_NODES), Budget->Current());
  EXPECT_EQ(60u, Budget->Amount(SPACE_NODES, false));
  EXPECT_EQ(100u, Budget->Amount(SPACE_ANY_RESERVED, false));
}

TEST_F(SpaceBudgetTest, AppendOnAFullMediumTakesReservesInStagesThenStopsWriting) {
  Bind(30, 0, 0);
  ASSERT_TRUE(Budget->Reserve(3, SPACE_METADATA));
  ASSERT_TRUE(Budget->Reserve(5, SPACE_GENERAL));
  ASSERT_TRUE(Budget->Reserve(20, SPACE_SAFETY));
  ULONG first = 0;
  ASSERT_TRUE(Budget->ReserveAppend(1, &first));
  EXPECT_EQ(0u, Layout.State);
  EXPECT_EQ(ULONG(RESULT_SUCCESS), TakeResult());

  ASSERT_TRUE(Budget->ReserveAppend(7, &first));  // 1 unreserved, 3 metadata, 3 general
  EXPECT_EQ(1u, first);
  EXPECT_EQ(0u, Budget->Held(SPACE_METADATA));
  EXPECT_EQ(2u, Budget->Held(SPACE_GENERAL));
  EXPECT_EQ(20u, Budget->Held(SPACE_SAFETY));
  EXPECT_EQ(ULONG(RESULT_MEDIAFULL), TakeResult());
  EXPECT_EQ(ULONG(STATE_OUT_OF_SPACE), Layout.State);

  ASSERT_TRUE(Budget->ReserveAppend(10, &first)) << "any reservation as the last resort";
  EXPECT_EQ(8u, first);
  EXPECT_FALSE(Budget->ReserveAppend(13, &first));
  EXPECT_NE(0u, Layout.State & STATE_WRITING_STOPPED);
  EXPECT_EQ(18u, Layout.NextWritable);
}

TEST_F(SpaceBudgetTest, RecorderGapIsCharged) {
  Bind(1000, 50, 0);
  ASSERT_TRUE(Budget->ChargeRecorderGap(57));
  EXPECT_EQ(57u, Layout.NextWritable);
  EXPECT_EQ(943u, Budget->Free());
  ASSERT_TRUE(Budget->ChargeRecorderGap(40)) << "the device behind the formatter charges nothing";
  EXPECT_EQ(57u, Layout.NextWritable);
}

// A reservation that failed marks the medium full with blocks still unreserved: user writes are
// refused then, and the free space reported says so, until a plan clears the mark.
TEST_F(SpaceBudgetTest, FreeSpaceReportedAgreesWithTheFullMark) {
  Bind(kDvdCapacity, 0, 0);
  ASSERT_TRUE(Budget->Reserve(kDvdCapacity - 100, SPACE_NODES));
  EXPECT_FALSE(Budget->Reserve(200, SPACE_METADATA));
  ASSERT_EQ(100u, Budget->Unreserved());
  EXPECT_EQ(0ull, Budget->FreeBytes());
  EXPECT_FALSE(Budget->CheckWriteSpace(kBlock, false));
  ASSERT_TRUE(Budget->Release(kDvdCapacity - 100, SPACE_NODES));
  Budget->Plan(true, false, PlanState{});
  EXPECT_GT(Budget->FreeBytes(), 0ull);
  EXPECT_TRUE(Budget->CheckWriteSpace(kBlock, false));
  TakeResult();
}

TEST_F(SpaceBudgetTest, UserWritesNeedAnAppendableWritableVolume) {
  Bind(1000, 0, 0);
  EXPECT_TRUE(Budget->CheckWriteSpace(1000ull * kBlock, false));
  EXPECT_FALSE(Budget->CheckWriteSpace(1000ull * kBlock + 1, false));
  EXPECT_FALSE(Budget->CheckWriteSpace(1, true)) << "read-only";
  Layout.Flags &= ~LAYOUT_APPENDABLE;
  EXPECT_EQ(0ull, Budget->FreeBytes());
  EXPECT_FALSE(Budget->CheckWriteSpace(1, false));
  EXPECT_EQ(ULONG(RESULT_MEDIAFULL), TakeResult());
}

}  // namespace
