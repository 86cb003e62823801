// The exports of the buffer pool driver ZEVPoolM, as the drivers that link it include them.
//
// The pool keeps a shared stock of 64 KB buffers, each with a private area for its client. A
// client registers once, acquires buffers, may file a buffer under two keys so that it can find
// the data again after releasing it (the buffer is then "cached"), and releases it. Cached
// buffers are reclaimed, oldest first, when a buffer is needed and none is free.
//
// Every entry point is called with the system lock held; PoolAcquireBuffer may wait, and then
// releases the lock until a release wakes it.
#pragma once
#include <nt/types.h>

#define POOL_API extern "C" __attribute__((visibility("default")))

struct PoolClient;
struct PoolBufferRef;

// Every buffer has this much data and this much private area, whatever a client asks for.
constexpr ULONG POOL_BUFFER_SIZE = 0x10000;
constexpr ULONG POOL_PRIVATE_SIZE = 256;

// Flags of PoolAcquireBuffer.
constexpr ULONG POOL_ACQUIRE_NO_WAIT = 1;

// The key of a buffer that is merely acquired, not filed.
constexpr ULONG POOL_NO_KEY = 0xFFFFFFFF;

// Asked when a client needs a buffer and none can be had; nonzero when the client of Context
// has given buffers back (released or reset them).
typedef ULONG (*POOL_RECLAIM_CALLBACK)(PVOID Context);

// Null for a buffer size above POOL_BUFFER_SIZE or a private size above POOL_PRIVATE_SIZE, when
// memory is short, or when the pool cannot keep MinSpare buffers spare. A Limit below
// MinReserve + MinSpare is raised to that sum.
POOL_API PoolClient* PoolRegisterClient(ULONG BufferSize, ULONG PrivateSize, ULONG MinReserve,
                                        ULONG MinSpare, ULONG Limit, POOL_RECLAIM_CALLBACK Callback,
                                        PVOID Context);
// Gives the client's reserve and cached buffers back. Buffers the client still holds stay valid
// until it releases them. Null is ignored.
POOL_API VOID PoolUnregisterClient(PoolClient* Client);
// A buffer for the client: *Data and *Private (each optional) receive its areas. Waits for a
// release unless Flags has POOL_ACQUIRE_NO_WAIT; null when no buffer can be had without waiting.
POOL_API PoolBufferRef* PoolAcquireBuffer(PoolClient* Client, PVOID* Data, PVOID* Private, ULONG Flags);
// Files the buffer under the keys, with two words given back on retrieval. Keys both
// POOL_NO_KEY leave it unfiled.
POOL_API VOID PoolRegisterBuffer(PoolBufferRef* Ref, ULONG Key1, ULONG Key2, ULONG Word1, ULONG Word2);
// A new reference to the client's buffer filed under the keys (held or cached), or null.
POOL_API PoolBufferRef* PoolRetrieveBuffer(PoolClient* Client, ULONG Key1, ULONG Key2, PVOID* Data,
                                           PULONG Word1, PULONG Word2);
// Drops the reference. The last one files a keyed buffer in the cache and gives an unkeyed one
// back; either wakes every waiting acquirer.
POOL_API VOID PoolReleaseBuffer(PoolBufferRef* Ref);
// Forgets the cached buffers of the client (of every client for null).
POOL_API VOID PoolReset(PoolClient* Client);
// Available: the client's reserve plus the free and cached buffers; InUse: the buffers it holds.
POOL_API VOID PoolGetStats(PoolClient* Client, PULONG Available, PULONG InUse);
// Wakes every waiting acquirer.
POOL_API VOID PoolBuffersAvailable(ULONG Ignored);
// Writes the pool's counts to the diagnostics channel.
POOL_API VOID PoolDiag(ULONG Ignored);
