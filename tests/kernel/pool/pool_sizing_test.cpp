// How many buffers the pool keeps: the preallocation from the component INI file, growth and
// trimming as clients come and go by the system's size, and the registrations it refuses.
#include "pool_fixture.h"

namespace pool::test {
namespace {

// Buffers that exist (each holds one data block).
LONG ExistingBuffers() { return NtPoolOutstanding(POOL_DATA_POOL_TAG); }

TEST_F(PoolTest, Preallocation_FollowsPreallocSizeWithAtLeastEight) {
  struct Case {
    const char* Ini;
    LONG Buffers;
  } cases[] = {
      {nullptr, 8},
      {"[CachePool]\r\nPreallocSize=1000000\r\n", 15},
      {"[CachePool]\r\nPreallocSize=0x100000\r\n", 16},
      {"[CachePool]\r\nPreallocSize=98303\r\n", 8},    // rounds to 1 buffer, then at least 8
      {"[CachePool]\r\nPreallocSize=4294967295\r\n", LONG(kMaxPoolBuffers)},  // no wrap-around
  };
  for (const Case& c : cases) {
    StopPool();
    StartPool(c.Ini);
    EXPECT_EQ(c.Buffers, ExistingBuffers()) << (c.Ini ? c.Ini : "no file");
    ULONG available = 0;
    PoolGetStats(nullptr, &available, nullptr);
    EXPECT_EQ(ULONG(c.Buffers), available) << "all on the free list";
  }
}

TEST_F(PoolTest, BlockLayerRegistration_GrowsToTheSystemSizeAndTrimsBackOnUnregister) {
  struct Case {
    MM_SYSTEMSIZE Size;
    LONG Buffers;
  } cases[] = {{MmLargeSystem, 82}, {MmMediumSystem, 28}, {MmSmallSystem, 12}};
  StartPool();
  for (const Case& c : cases) {
    NtSetSystemSize(c.Size);
    PoolClient* client = Register(kBlockReserve, kBlockSpare, kBlockLimit);
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(c.Buffers, ExistingBuffers()) << "system size " << c.Size;
    EXPECT_EQ(kBlockReserve, client->Reserve.Count);
    EXPECT_EQ(c.Buffers - LONG(kBlockReserve), PoolSpare());
    EXPECT_TRUE(Consistent());
    PoolUnregisterClient(client);
    EXPECT_EQ(8, ExistingBuffers()) << "back to the preallocation";
  }
}

TEST_F(PoolTest, Registration_RefusesSizesBeyondTheBufferAndNeedsItCannotMeet) {
  StartPool();
  struct Case {
    ULONG BufferSize, PrivateSize, Reserve, Spare;
    bool Accepted;
  } cases[] = {
      {POOL_BUFFER_SIZE, POOL_PRIVATE_SIZE, 0, 0, true},
      {1, 0, 0, 0, true},
      {POOL_BUFFER_SIZE, POOL_PRIVATE_SIZE + 1, 0, 0, false},
      {POOL_BUFFER_SIZE + 1, 0, 0, 0, false},
      {POOL_BUFFER_SIZE, 0, 0xFFFFFFFF, 2, false},  // the sum would wrap
      {POOL_BUFFER_SIZE, 0, 0, kMaxPoolBuffers + 1, false},
  };
  for (const Case& c : cases) {
    PoolClient* client = PoolRegisterClient(c.BufferSize, c.PrivateSize, c.Reserve, c.Spare, 0, nullptr, nullptr);
    EXPECT_EQ(c.Accepted, client != nullptr) << c.BufferSize << " " << c.PrivateSize << " " << c.Reserve;
    PoolUnregisterClient(client);
    EXPECT_EQ(8, ExistingBuffers());
    EXPECT_EQ(nullptr, Clients);
  }
}

TEST_F(PoolTest, Registration_LimitBelowReserveAndSpareIsRaisedToTheirSum) {
  StartPool();
  PoolClient* client = Register(3, 2, 1);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(5u, client->Limit);
  EXPECT_EQ(3u, client->LimitMinusSpare);
  PoolUnregisterClient(client);
}

TEST_F(PoolTest, Growth_AFailedCreationGivesBuffersBackButKeepsMinSpare) {
  StartPool();
  NtPoolFailAfter(POOL_DATA_POOL_TAG, 1);
  // The reserve comes from the 8 free buffers; the first new buffer fails, and the pool gives
  // back buffers while more than MinSpare are spare.
  PoolClient* client = Register(kBlockReserve, kBlockSpare, kBlockLimit);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(LONG(kBlockSpare), PoolSpare());
  EXPECT_EQ(LONG(kBlockReserve + kBlockSpare), ExistingBuffers());
  EXPECT_TRUE(Consistent());
  PoolUnregisterClient(client);
}

TEST_F(PoolTest, Growth_NeedsTheMemoryProbe) {
  StartPool();
  // The 512 KB probe is the first page allocation of the runtime heap during the registration.
  NtPoolFailAfter(TAG4('R', 't', 'L', 'd'), 1);
  PoolClient* client = Register(0, kBlockSpare, kBlockLimit);
  ASSERT_NE(nullptr, client) << "eight spare buffers still meet MinSpare";
  EXPECT_EQ(8, ExistingBuffers()) << "nothing added without the probe";
  PoolUnregisterClient(client);
}

TEST_F(PoolTest, Registration_FailsAndLeavesNothingWhenTheReserveCannotBeMade) {
  StartPool();
  NtPoolFailAfter(POOL_DATA_POOL_TAG, 1);
  // Twelve reserve buffers: eight free ones, then creations, the first of which fails.
  EXPECT_EQ(nullptr, Register(12, 0, 20));
  EXPECT_EQ(nullptr, Clients);
  EXPECT_EQ(8, ExistingBuffers());
  EXPECT_TRUE(Consistent());
}

}  // namespace
}  // namespace pool::test
