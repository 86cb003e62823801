// Acquirers that find no buffer: the reclaim callbacks, the waits at a client's limit that a
// release ends, and several threads sharing the pool.
#include <atomic>
#include <vector>

#include "pool_fixture.h"

namespace pool::test {
namespace {

struct Waiting {
  PoolClient* Client = nullptr;
  std::atomic<PoolBufferRef*> Got{nullptr};
};

// On a started thread: waits for a buffer, then gives it straight back.
void AcquireWaiting(LockedThread* T) {
  auto* w = static_cast<Waiting*>(T->Data);
  PoolBufferRef* ref = PoolAcquireBuffer(w->Client, nullptr, nullptr, 0);
  w->Got = ref;
  PoolReleaseBuffer(ref);
}

// Lets started threads run until Done holds (bounded).
template <typename Condition>
::testing::AssertionResult RunUntil(Condition Done, const char* What) {
  return WaitUntil(Done, What, [] { ThreadSleep(1); });
}

TEST_F(PoolTest, AcquireAtTheLimit_WaitsDespiteFreeBuffersUntilARelease) {
  StartPool();
  PoolClient* client = Register(0, 0, 1);
  ASSERT_NE(nullptr, client);
  PoolBufferRef* held = PoolAcquireBuffer(client, nullptr, nullptr, POOL_ACQUIRE_NO_WAIT);
  ASSERT_NE(nullptr, held);
  ASSERT_LT(0u, FreeList->Count);
  EXPECT_EQ(nullptr, PoolAcquireBuffer(client, nullptr, nullptr, POOL_ACQUIRE_NO_WAIT));

  Waiting w;
  w.Client = client;
  LockedThread thread;
  thread.Start(AcquireWaiting, &w);
  ASSERT_TRUE(RunUntil([] { return Waiters != nullptr; }, "the acquirer to wait"));
  // A wake-up without a free place under the limit sends it back to waiting.
  PoolBuffersAvailable(0);
  ASSERT_TRUE(RunUntil([] { return Waiters != nullptr; }, "the acquirer to wait again"));
  EXPECT_EQ(nullptr, w.Got.load());

  PoolReleaseBuffer(held);
  JoinLocked(thread);
  EXPECT_NE(nullptr, w.Got.load());
  EXPECT_EQ(nullptr, Waiters);
  EXPECT_TRUE(Consistent());
  PoolUnregisterClient(client);
}

TEST_F(PoolTest, AcquirerWaitingWhenItsClientIsUnregistered_LeavesWithNothingAndTheRecordOutlivesIt) {
  StartPool();
  PoolClient* client = Register(0, 0, 1);
  ASSERT_NE(nullptr, client);
  PoolBufferRef* held = PoolAcquireBuffer(client, nullptr, nullptr, POOL_ACQUIRE_NO_WAIT);
  ASSERT_NE(nullptr, held);

  Waiting w;
  w.Client = client;
  LockedThread thread;
  thread.Start(AcquireWaiting, &w);
  ASSERT_TRUE(RunUntil([] { return Waiters != nullptr; }, "the acquirer to wait"));
  PoolUnregisterClient(client);
  // The last buffer goes back before the waiter has run: the record it waits on stays for it.
  PoolReleaseBuffer(held);
  EXPECT_EQ(client, Clients) << "kept while its acquirer waits";
  JoinLocked(thread);
  EXPECT_EQ(nullptr, w.Got.load());
  EXPECT_EQ(nullptr, Waiters);
  EXPECT_EQ(nullptr, Clients) << "gone with its last acquirer";
  EXPECT_TRUE(Consistent());
}

struct Giver {
  std::vector<PoolBufferRef*> Held;
  ULONG Calls = 0;
  bool Giving = false;
};

// While giving, gives back one held buffer when it has one; always claims to have given back.
ULONG GiveOneBack(PVOID Context) {
  auto* g = static_cast<Giver*>(Context);
  ++g->Calls;
  if (g->Giving && !g->Held.empty()) {
    PoolReleaseBuffer(g->Held.back());
    g->Held.pop_back();
  }
  return 1;
}

TEST_F(PoolTest, ReclaimCallback_ThatGivesBackLetsTheAcquireGoOnWithoutWaiting) {
  NtSetSystemSize(MmSmallSystem);  // 8 buffers in all
  StartPool();
  Giver giver;
  PoolClient* holder = Register(0, 0, 10, GiveOneBack, &giver);
  PoolClient* asker = Register(0, 0, 10);
  ASSERT_NE(nullptr, holder);
  ASSERT_NE(nullptr, asker);
  for (PoolBufferRef* r; (r = PoolAcquireBuffer(holder, nullptr, nullptr, POOL_ACQUIRE_NO_WAIT));)
    giver.Held.push_back(r);
  ASSERT_EQ(8u, giver.Held.size());
  giver.Calls = 0;
  giver.Giving = true;

  PoolBufferRef* got = PoolAcquireBuffer(asker, nullptr, nullptr, POOL_ACQUIRE_NO_WAIT);
  EXPECT_NE(nullptr, got);
  EXPECT_EQ(1u, giver.Calls);
  PoolReleaseBuffer(got);

  // A callback that claims to give back but has nothing left: the no-wait acquire still ends.
  while (!giver.Held.empty()) {
    PoolBufferRef* r = giver.Held.back();
    giver.Held.pop_back();
    PoolReleaseBuffer(r);
  }
  std::vector<PoolBufferRef*> all;
  for (PoolBufferRef* r; (r = PoolAcquireBuffer(asker, nullptr, nullptr, POOL_ACQUIRE_NO_WAIT));) all.push_back(r);
  EXPECT_EQ(8u, all.size());
  EXPECT_LT(1u, giver.Calls);
  for (PoolBufferRef* r : all) PoolReleaseBuffer(r);
  EXPECT_TRUE(Consistent());
  PoolUnregisterClient(asker);
  PoolUnregisterClient(holder);
}

// Each stress thread works one client with its own keys: acquire (waiting), file, release,
// retrieve what it filed the round before, release again.
struct StressWork {
  PoolClient* Client;
  ULONG Key1;
  std::atomic<ULONG> Hits{0};
};
constexpr ULONG kStressRounds = 300;

void StressLoop(LockedThread* T) {
  auto* work = static_cast<StressWork*>(T->Data);
  for (ULONG round = 0; round < kStressRounds; ++round) {
    PVOID data = nullptr;
    PoolBufferRef* ref = PoolAcquireBuffer(work->Client, &data, nullptr, 0);
    if (!ref) continue;
    static_cast<ULONG*>(data)[0] = round;
    if (round % 2 == 0) ThreadSleep(0);  // let the others in while holding it
    PoolRegisterBuffer(ref, work->Key1, round, round, 0);
    PoolReleaseBuffer(ref);
    ULONG word = 0;
    PoolBufferRef* again = PoolRetrieveBuffer(work->Client, work->Key1, round, &data, &word, nullptr);
    if (again) {
      if (word == round && static_cast<ULONG*>(data)[0] == round) ++work->Hits;
      PoolReleaseBuffer(again);
    }
  }
}

TEST_F(PoolTest, SeveralThreads_LeaveEveryBufferInExactlyOnePlace) {
  NtSetSystemSize(MmSmallSystem);  // few buffers, so threads reclaim from each other and wait
  StartPool();
  constexpr ULONG kThreads = 4;
  // The second client's limit of one makes its two threads wait for each other.
  PoolClient* clients[2] = {Register(1, 0, 3), Register(0, 0, 1)};
  ASSERT_NE(nullptr, clients[0]);
  ASSERT_NE(nullptr, clients[1]);
  StressWork work[kThreads] = {{clients[0], 10}, {clients[0], 11}, {clients[1], 12}, {clients[1], 13}};
  LockedThread threads[kThreads];
  for (ULONG i = 0; i < kThreads; ++i) threads[i].Start(StressLoop, &work[i]);
  for (LockedThread& t : threads) JoinLocked(t);

  EXPECT_TRUE(Consistent());
  EXPECT_EQ(nullptr, Waiters);
  EXPECT_EQ(0u, clients[0]->InUse.Count);
  EXPECT_EQ(0u, clients[1]->InUse.Count);
  ULONG hits = 0;
  for (const StressWork& w : work) hits += w.Hits;
  EXPECT_LT(0u, hits) << "some filed buffers were found again, intact";
  PoolUnregisterClient(clients[1]);
  PoolUnregisterClient(clients[0]);
  EXPECT_EQ(8u, FreeList->Count);
}

}  // namespace
}  // namespace pool::test
