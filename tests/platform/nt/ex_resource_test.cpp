// Executive resources and fast mutexes under contention.
#include <gtest/gtest.h>
#include <nt/ex.h>

#include <atomic>
#include <memory>
#include <vector>

#include "kernel_threads.h"

namespace {

using nttest::KernelThread;

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(STATUS_SUCCESS, ExInitializeResourceLite(&R)); }
  void TearDown() override { ExDeleteResourceLite(&R); }
  ERESOURCE R;
};

TEST_F(ResourceTest, SharedOwnersCoexistAndExclusiveWaitsForAllOfThem) {
  std::atomic<int> phase{0};
  std::atomic<bool> writerIn{false};
  KernelThread reader([&] {
    ExAcquireResourceSharedLite(&R, TRUE);
    phase = 1;
    EXPECT_TRUE(WaitUntil([&] { return phase == 2; }, "the test to let the reader go"));
    ExReleaseResourceLite(&R);
  });
  EXPECT_TRUE(WaitUntil([&] { return phase == 1; }, "the reader to hold the resource"));
  ASSERT_TRUE(ExAcquireResourceSharedLite(&R, FALSE));  // a second shared owner
  KernelThread writer([&] {
    ExAcquireResourceExclusiveLite(&R, TRUE);
    writerIn = true;
    ExReleaseResourceLite(&R);
  });
  EXPECT_TRUE(WaitUntil([&] { return ExGetExclusiveWaiterCount(&R) == 1; }, "the writer to queue"));
  ExReleaseResourceLite(&R);
  EXPECT_FALSE(writerIn);  // one shared owner is left
  phase = 2;
  reader.Join();
  writer.Join();
  EXPECT_TRUE(writerIn);
}

TEST_F(ResourceTest, WaitingWriterHoldsBackNewReadersButNotOwnersOrStarvers) {
  ASSERT_TRUE(ExAcquireResourceSharedLite(&R, TRUE));
  KernelThread writer([&] {
    ExAcquireResourceExclusiveLite(&R, TRUE);
    ExReleaseResourceLite(&R);
  });
  EXPECT_TRUE(WaitUntil([&] { return ExGetExclusiveWaiterCount(&R) == 1; }, "the writer to queue"));
  std::atomic<int> newReader{-1}, starver{-1};
  KernelThread other([&] {
    newReader = ExAcquireResourceSharedLite(&R, FALSE);
    starver = ExAcquireSharedStarveExclusive(&R, FALSE);
    if (starver) ExReleaseResourceLite(&R);
  });
  other.Join();
  EXPECT_EQ(FALSE, newReader);
  EXPECT_EQ(TRUE, starver);
  // The owner may recurse although a writer waits; it would deadlock otherwise.
  EXPECT_TRUE(ExAcquireResourceSharedLite(&R, FALSE));
  EXPECT_EQ(2u, ExIsResourceAcquiredSharedLite(&R));
  ExReleaseResourceLite(&R);
  ExReleaseResourceLite(&R);
  writer.Join();
}

TEST_F(ResourceTest, ReleaseGrantsAllSharedWaitersTogetherThenTheWriter) {
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&R, TRUE));
  std::vector<std::unique_ptr<KernelThread>> threads;
  std::atomic<int> readersIn{0};
  std::atomic<bool> release{false}, writerIn{false};
  auto reader = [&] {
    ExAcquireResourceSharedLite(&R, TRUE);
    ++readersIn;
    EXPECT_TRUE(WaitUntil([&] { return release.load(); }, "release of the readers"));
    ExReleaseResourceLite(&R);
  };
  threads.push_back(std::make_unique<KernelThread>(reader));
  EXPECT_TRUE(WaitUntil([&] { return ExGetSharedWaiterCount(&R) == 1; }, "the first reader to queue"));
  threads.push_back(std::make_unique<KernelThread>([&] {
    ExAcquireResourceExclusiveLite(&R, TRUE);
    writerIn = true;
    EXPECT_EQ(2, readersIn.load());  // both readers came before
    ExReleaseResourceLite(&R);
  }));
  EXPECT_TRUE(WaitUntil([&] { return ExGetExclusiveWaiterCount(&R) == 1; }, "the writer to queue"));
  threads.push_back(std::make_unique<KernelThread>(reader));
  EXPECT_TRUE(WaitUntil([&] { return ExGetSharedWaiterCount(&R) == 2; }, "the second reader to queue"));
  ExReleaseResourceLite(&R);
  EXPECT_TRUE(WaitUntil([&] { return readersIn == 2; }, "both readers to enter"));
  EXPECT_FALSE(writerIn);
  release = true;
  for (auto& t : threads) t->Join();
  EXPECT_TRUE(writerIn);
}

TEST_F(ResourceTest, ExclusiveOwnerRecursesAndConvertsToShared) {
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&R, TRUE));
  ASSERT_TRUE(ExAcquireResourceSharedLite(&R, TRUE));  // counts as exclusive recursion
  EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(&R));
  EXPECT_EQ(2u, ExIsResourceAcquiredSharedLite(&R));
  ExReleaseResourceLite(&R);
  std::atomic<bool> readerIn{false};
  KernelThread reader([&] {
    ExAcquireResourceSharedLite(&R, TRUE);
    readerIn = true;
    ExReleaseResourceLite(&R);
  });
  EXPECT_TRUE(WaitUntil([&] { return ExGetSharedWaiterCount(&R) == 1; }, "the reader to queue"));
  ExConvertExclusiveToSharedLite(&R);
  reader.Join();
  EXPECT_TRUE(readerIn);
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&R));
  ExReleaseResourceLite(&R);
}

TEST_F(ResourceTest, OwnerPointerLetsAnotherThreadRelease) {
  ASSERT_TRUE(ExAcquireResourceExclusiveLite(&R, TRUE));
  static int request;
  PVOID owner = reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(&request) | 3);
  ExSetResourceOwnerPointer(&R, owner);
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&R));
  KernelThread completion([&] { ExReleaseResourceForThreadLite(&R, reinterpret_cast<ERESOURCE_THREAD>(owner)); });
  completion.Join();
  EXPECT_TRUE(ExAcquireResourceExclusiveLite(&R, FALSE));
  ExReleaseResourceLite(&R);
}

// Readers and writers hammer one resource; no writer ever shares it with anyone.
TEST_F(ResourceTest, ManyThreadsNeverBreakExclusion) {
  constexpr int kThreads = 6, kRounds = 300;
  std::atomic<int> readers{0}, writers{0}, violations{0};
  std::vector<std::unique_ptr<KernelThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<KernelThread>([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 3 == 0) {
          ExAcquireResourceExclusiveLite(&R, TRUE);
          if (++writers != 1 || readers != 0) ++violations;
          --writers;
        } else {
          ExAcquireResourceSharedLite(&R, TRUE);
          ++readers;
          if (writers != 0) ++violations;
          --readers;
        }
        ExReleaseResourceLite(&R);
      }
    }));
  }
  for (auto& t : threads) t->Join();
  EXPECT_EQ(0, violations.load());
}

TEST(FastMutex, SerialisesOwnersAndRefusesTryWhileOwned) {
  FAST_MUTEX m;
  ExInitializeFastMutex(&m);
  ExAcquireFastMutex(&m);
  EXPECT_EQ(KeGetCurrentThread(), m.Owner);
  std::atomic<int> tried{-1};
  KernelThread other([&] { tried = ExTryToAcquireFastMutex(&m); });
  other.Join();
  EXPECT_EQ(FALSE, tried);
  ExReleaseFastMutex(&m);

  constexpr int kThreads = 4, kRounds = 500;
  int counter = 0;  // guarded by m
  std::vector<std::unique_ptr<KernelThread>> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(std::make_unique<KernelThread>([&] {
      for (int i = 0; i < kRounds; ++i) {
        ExAcquireFastMutex(&m);
        int seen = counter;
        counter = seen + 1;
        ExReleaseFastMutex(&m);
      }
    }));
  for (auto& t : threads) t->Join();
  EXPECT_EQ(kThreads * kRounds, counter);
  EXPECT_EQ(1, m.Count);
}

}  // namespace
