// The operation-handle table: handle numbers, their reuse, and blocks that come and go.
#include <gtest/gtest.h>

#include "op_handle_table.h"

namespace {

constexpr uint64_t IdFor(uint32_t N) { return 0x1000 + N; }

TEST(OpHandleTable, HandlesFillBlocksAndAreReused) {
  OpHandleTable table;
  for (uint32_t n = 1; n <= 33; ++n) ASSERT_EQ(n, table.Alloc(IdFor(n)));  // 33: a second block, base 32
  EXPECT_EQ(IdFor(33), table.Lookup(33));
  EXPECT_TRUE(table.Free(5));
  EXPECT_EQ(0u, table.Lookup(5));
  EXPECT_EQ(5u, table.Alloc(IdFor(500))) << "the freed slot is taken again";
  EXPECT_EQ(IdFor(500), table.Lookup(5));

  // Emptying the first block leaves the second as head; its handles stay valid.
  for (uint32_t n = 1; n <= 32; ++n) ASSERT_TRUE(table.Free(n)) << n;
  EXPECT_EQ(IdFor(33), table.Lookup(33));
  EXPECT_EQ(34u, table.Alloc(IdFor(34)));
  EXPECT_EQ(IdFor(34), table.Lookup(34));
  EXPECT_TRUE(table.Free(33));
  EXPECT_TRUE(table.Free(34));
  // With every block gone, the next handle is 1 again.
  EXPECT_EQ(1u, table.Alloc(IdFor(1)));
}

TEST(OpHandleTable, UnknownHandlesAndIdZeroGiveNothing) {
  OpHandleTable table;
  EXPECT_EQ(0u, table.Alloc(0));
  EXPECT_FALSE(table.Free(1)) << "empty table";
  ASSERT_EQ(1u, table.Alloc(IdFor(1)));
  for (uint32_t handle : {0u, 2u, 32u, 33u, 0xFFFFFFFFu}) {
    EXPECT_EQ(0u, table.Lookup(handle)) << handle;
    EXPECT_FALSE(table.Free(handle)) << handle;
  }
  EXPECT_TRUE(table.Free(1));
  EXPECT_FALSE(table.Free(1)) << "a second free";
}

}  // namespace
