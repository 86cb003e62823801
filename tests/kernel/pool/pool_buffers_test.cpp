// Buffers moving between the lists: filing under keys and retrieving, several references,
// reclaim of the oldest cached buffer by another client, reserves refilled on release, and the
// calls a careless client may make.
#include <diag_service.h>
#include <runtime/notify.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pool_fixture.h"

namespace pool::test {
namespace {

struct Held {
  PoolBufferRef* Ref;
  PVOID Data;
};

Held Acquire(PoolClient* Client) {
  Held h = {};
  h.Ref = PoolAcquireBuffer(Client, &h.Data, nullptr, POOL_ACQUIRE_NO_WAIT);
  return h;
}

// Acquires, files under the keys with the words, and releases: the buffer is cached.
PVOID FileAndRelease(PoolClient* Client, ULONG Key1, ULONG Key2, ULONG Word1, ULONG Word2) {
  Held h = Acquire(Client);
  EXPECT_NE(nullptr, h.Ref);
  if (!h.Ref) return nullptr;
  PoolRegisterBuffer(h.Ref, Key1, Key2, Word1, Word2);
  PoolReleaseBuffer(h.Ref);
  return h.Data;
}

TEST_F(PoolTest, KeyedBuffer_ReleasedThenRetrievedGivesTheSameDataAndWords) {
  StartPool();
  PoolClient* client = Register(kBlockReserve, kBlockSpare, kBlockLimit);
  ASSERT_NE(nullptr, client);
  Held h = {};
  PVOID priv = nullptr;
  h.Ref = PoolAcquireBuffer(client, &h.Data, &priv, POOL_ACQUIRE_NO_WAIT);
  ASSERT_NE(nullptr, h.Ref);
  ASSERT_NE(nullptr, priv);
  std::memset(h.Data, 0x5A, POOL_BUFFER_SIZE);
  std::memset(priv, 0xA5, POOL_PRIVATE_SIZE);
  PoolRegisterBuffer(h.Ref, 0, 1234, 16, 32);
  PoolReleaseBuffer(h.Ref);
  EXPECT_EQ(1u, client->CachedCount);

  PVOID data = nullptr;
  ULONG w1 = 0, w2 = 0;
  PoolBufferRef* again = PoolRetrieveBuffer(client, 0, 1234, &data, &w1, &w2);
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(h.Data, data);
  EXPECT_EQ(16u, w1);
  EXPECT_EQ(32u, w2);
  EXPECT_EQ(0x5A, static_cast<UCHAR*>(data)[POOL_BUFFER_SIZE - 1]);
  EXPECT_EQ(0u, client->CachedCount);
  EXPECT_EQ(nullptr, PoolRetrieveBuffer(client, 0, 1235, &data, &w1, &w2)) << "other keys";
  EXPECT_EQ(nullptr, PoolRetrieveBuffer(client, POOL_NO_KEY, POOL_NO_KEY, &data, &w1, &w2))
      << "no keys name no filed buffer";
  PoolReleaseBuffer(again);

  PoolReset(client);
  EXPECT_EQ(nullptr, PoolRetrieveBuffer(client, 0, 1234, &data, &w1, &w2)) << "reset forgets the cache";
  EXPECT_TRUE(Consistent());
  PoolUnregisterClient(client);
}

TEST_F(PoolTest, RetrieveWhileInUse_AddsAReferenceAndCachesOnlyAfterTheLastRelease) {
  StartPool();
  PoolClient* client = Register(0, 0, 10);
  ASSERT_NE(nullptr, client);
  Held first = Acquire(client);
  ASSERT_NE(nullptr, first.Ref);
  PoolRegisterBuffer(first.Ref, 7, 8, 1, 2);
  PVOID data = nullptr;
  PoolBufferRef* second = PoolRetrieveBuffer(client, 7, 8, &data, nullptr, nullptr);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first.Ref, second);
  EXPECT_EQ(first.Data, data);

  PoolReleaseBuffer(first.Ref);
  EXPECT_EQ(1u, client->InUse.Count) << "still referenced";
  EXPECT_EQ(0u, CachedList->Count);
  PoolReleaseBuffer(first.Ref);  // released twice: ignored
  EXPECT_EQ(1u, client->InUse.Count);
  PoolReleaseBuffer(second);
  EXPECT_EQ(0u, client->InUse.Count);
  EXPECT_EQ(1u, CachedList->Count);
  EXPECT_TRUE(Consistent());
  PoolUnregisterClient(client);
}

TEST_F(PoolTest, Reclaim_AnotherClientTakesTheOldestCachedBufferFirst) {
  NtSetSystemSize(MmSmallSystem);  // the pool stays at its 8 buffers
  StartPool();
  PoolClient* owner = Register(0, 0, 10);
  PoolClient* other = Register(0, 0, 10);
  ASSERT_NE(nullptr, owner);
  ASSERT_NE(nullptr, other);
  ASSERT_EQ(8u, FreeList->Count);
  FileAndRelease(owner, 1, 100, 0, 0);
  FileAndRelease(owner, 1, 200, 0, 0);
  ASSERT_EQ(2u, CachedList->Count);

  std::vector<Held> taken;
  for (Held h; (h = Acquire(other)).Ref;) taken.push_back(h);
  EXPECT_EQ(0u, CachedList->Count);
  EXPECT_EQ(8u, taken.size()) << "six free buffers and both cached ones";
  EXPECT_EQ(nullptr, PoolRetrieveBuffer(owner, 1, 100, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, owner->CachedCount);
  for (const Held& h : taken) PoolReleaseBuffer(h.Ref);

  // With one buffer short, only the oldest goes.
  FileAndRelease(owner, 1, 100, 0, 0);
  FileAndRelease(owner, 1, 200, 0, 0);
  taken.clear();
  for (int i = 0; i < 7; ++i) taken.push_back(Acquire(other));
  EXPECT_EQ(nullptr, PoolRetrieveBuffer(owner, 1, 100, nullptr, nullptr, nullptr)) << "the oldest is reclaimed";
  PoolBufferRef* kept = PoolRetrieveBuffer(owner, 1, 200, nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, kept) << "the newer one stays";
  PoolReleaseBuffer(kept);
  for (const Held& h : taken) PoolReleaseBuffer(h.Ref);
  EXPECT_TRUE(Consistent());
  PoolUnregisterClient(other);
  PoolUnregisterClient(owner);
}

TEST_F(PoolTest, Reclaim_SparesTheCachedBuffersAClientNeedsForItsReserve) {
  NtSetSystemSize(MmSmallSystem);
  StartPool();
  PoolClient* owner = Register(1, 0, 10);
  PoolClient* other = Register(0, 0, 10);
  ASSERT_NE(nullptr, owner);
  ASSERT_NE(nullptr, other);
  FileAndRelease(owner, 1, 100, 0, 0);  // its one reserve buffer, now cached
  std::vector<Held> taken;
  for (Held h; (h = Acquire(other)).Ref;) taken.push_back(h);
  PoolBufferRef* kept = PoolRetrieveBuffer(owner, 1, 100, nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, kept) << "the owner holds no more than its MinReserve";
  PoolReleaseBuffer(kept);
  for (const Held& h : taken) PoolReleaseBuffer(h.Ref);
  PoolUnregisterClient(other);
  PoolUnregisterClient(owner);
}

TEST_F(PoolTest, UnkeyedRelease_RefillsTheReserveBeforeTheFreeList) {
  StartPool();
  PoolClient* client = Register(1, 0, 10);
  ASSERT_NE(nullptr, client);
  ULONG freeAtStart = FreeList->Count;
  Held a = Acquire(client);  // the reserve's buffer
  Held b = Acquire(client);  // a free one
  EXPECT_EQ(0u, client->Reserve.Count);
  EXPECT_EQ(freeAtStart - 1, FreeList->Count);
  PoolReleaseBuffer(a.Ref);  // Reserve + InUse (0 + 1) is not below MinReserve
  EXPECT_EQ(0u, client->Reserve.Count);
  EXPECT_EQ(freeAtStart, FreeList->Count);
  PoolReleaseBuffer(b.Ref);  // 0 + 0 is below it
  EXPECT_EQ(1u, client->Reserve.Count);
  EXPECT_EQ(freeAtStart, FreeList->Count);
  EXPECT_TRUE(Consistent());
  PoolUnregisterClient(client);
}

TEST_F(PoolTest, Unregister_WhileHoldingBuffersKeepsThemValidUntilReleased) {
  StartPool();
  PoolClient* client = Register(2, 0, 10);
  ASSERT_NE(nullptr, client);
  Held held = Acquire(client);
  ASSERT_NE(nullptr, held.Ref);
  PoolRegisterBuffer(held.Ref, 3, 4, 0, 0);
  FileAndRelease(client, 5, 6, 0, 0);
  PoolUnregisterClient(client);
  EXPECT_EQ(nullptr, PoolAcquireBuffer(client, nullptr, nullptr, POOL_ACQUIRE_NO_WAIT)) << "gone for new calls";
  std::memset(held.Data, 1, POOL_BUFFER_SIZE);
  PoolReleaseBuffer(held.Ref);
  EXPECT_EQ(nullptr, Clients) << "the record goes with its last buffer";
  EXPECT_EQ(0u, CachedList->Count) << "nobody can retrieve its buffers";
  EXPECT_TRUE(Consistent());
}

TEST_F(PoolTest, CallsWithoutAClientOrReference_DoNothing) {
  StartPool();
  PVOID data = nullptr;
  EXPECT_EQ(nullptr, PoolAcquireBuffer(nullptr, &data, nullptr, 0));
  EXPECT_EQ(nullptr, PoolRetrieveBuffer(nullptr, 1, 2, &data, nullptr, nullptr));
  PoolRegisterBuffer(nullptr, 1, 2, 3, 4);
  PoolReleaseBuffer(nullptr);
  PoolUnregisterClient(nullptr);
  PoolReset(nullptr);
  ULONG available = 0, inUse = 9;
  PoolGetStats(nullptr, &available, &inUse);
  EXPECT_EQ(8u, available);
  EXPECT_EQ(0u, inUse);
  EXPECT_TRUE(Consistent());
}

// A diagnostics channel that keeps the text written to its own window.
std::string channelText;
ULONG OwnWindow(const CHAR*) { return DIAG_OWN_WINDOW; }
VOID KeepText(ULONG, const CHAR* Text) { channelText += Text; }
VOID KeepHexDword(ULONG, ULONG Value) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", Value);
  channelText += digits;
}
VOID Ignore1(ULONG) {}
VOID Ignore2(ULONG, ULONG) {}
VOID Ignore3(ULONG, ULONG, ULONG) {}
VOID KeepPrintf(ULONG, const CHAR* Format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, Format);
  std::vsnprintf(text, sizeof text, Format, arguments);
  va_end(arguments);
  channelText += text;
}
VOID IgnoreWide(ULONG, const WCHAR*) {}
const DiagService recordingChannel = {DIAG_INTERFACE_VERSION, OwnWindow, Ignore1, Ignore2, KeepText,
                                      Ignore2, Ignore2, Ignore2, KeepHexDword, Ignore2, Ignore3, Ignore3,
                                      KeepPrintf, IgnoreWide, Ignore2};

TEST_F(PoolTest, Trace_NamesCountsNeverAddresses) {
  channelText.clear();
  {
    SystemLockScope lock;
    ASSERT_TRUE(SetSystemProperty(DIAG_SERVICE_PROPERTY, reinterpret_cast<ULONG_PTR>(&recordingChannel)));
  }
  StartPool();
  EXPECT_EQ(0u, channelText.find("AllocateBuffer 00000001\nAllocateBuffer 00000002\n"));
  PoolClient* client = Register(0, 0, 12);  // grows to 12 buffers on a large system
  PoolUnregisterClient(client);
  EXPECT_NE(std::string::npos, channelText.find("AllocateBuffer 0000000C\nFreeBuffer 0000000B\n"));
  PoolDiag(0);
  EXPECT_NE(std::string::npos, channelText.find("PoolDiag buffers 8 free 8 cached 0 spare 8 target 8\n"));
  StopPool();
  EXPECT_NE(std::string::npos, channelText.find("FreeBuffer 00000000\n"));
}

}  // namespace
}  // namespace pool::test
