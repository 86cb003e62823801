// The pool's in-memory records. All of them live on the runtime heap except the 64 KB data
// blocks, which are non-paged pool; all are guarded by the system lock.
#pragma once
#include <pool/pool.h>
#include <runtime/memory.h>
#include <runtime/thread.h>

#include <new>

struct PoolBuffer;

constexpr ULONG POOL_BUFFER_TAG = TAG4('B', 'U', 'F', 'F');
constexpr ULONG POOL_REF_TAG = TAG4('B', 'F', 'R', 'F');
constexpr ULONG POOL_FREE_REF_TAG = TAG4('F', 'R', 'E', 'E');
constexpr ULONG POOL_LIST_TAG = TAG4('B', 'L', 'S', 'T');
constexpr ULONG POOL_CLIENT_TAG = TAG4('P', 'O', 'O', 'L');
constexpr ULONG POOL_DATA_POOL_TAG = TAG4('P', 'o', 'L', 'd');

// A list of buffers: appends at the end, removals anywhere.
struct BufferList {
  ULONG Tag;  // POOL_LIST_TAG
  PoolBuffer* First;
  PoolBuffer* Last;
  ULONG Count;
};

struct PoolBufferRef {
  ULONG Tag;  // POOL_REF_TAG while live, POOL_FREE_REF_TAG on the free list of references
  PoolBuffer* Buffer;
  PoolBufferRef* Next;  // the next reference of the same buffer, or the next free one
};

// A buffer is on exactly one list: the free list, a client's Reserve or InUse, or the cached list.
struct PoolBuffer {
  ULONG Tag;  // POOL_BUFFER_TAG
  PVOID Data;     // POOL_BUFFER_SIZE bytes
  PVOID Private;  // POOL_PRIVATE_SIZE bytes, zero when made, never cleared afterwards
  PoolClient* Owner;  // holds or last held it; null on the free list
  ULONG Key1, Key2;   // POOL_NO_KEY while merely acquired
  ULONG Word1, Word2;
  BufferList* List;
  PoolBufferRef* References;
  PoolBuffer* Next;
  PoolBuffer* Previous;
};

struct PoolClient {
  ULONG Tag;  // POOL_CLIENT_TAG
  BufferList Reserve;  // kept for this client alone
  BufferList InUse;    // held by the client, each with at least one reference
  ULONG CachedCount;   // its buffers on the cached list
  ULONG MinReserve, MinSpare, Limit, LimitMinusSpare;
  POOL_RECLAIM_CALLBACK ReclaimCallback;
  PVOID ReclaimContext;
  PoolClient* Next;  // the client list, newest first
  // Unregistered while it still held buffers or had acquirers waiting: it stays on the client
  // list, with no needs and no callback, until the last buffer is released and the last of
  // those acquirers has left.
  BOOLEAN Departed;
  ULONG Acquirers;  // threads waiting in PoolAcquireBuffer for this client
};

// A thread waiting in PoolAcquireBuffer; the record lives on the waiter's stack.
struct PoolWaiter {
  PoolWaiter* Next;
  SystemContext* Context;
  BOOLEAN Linked;  // still on the waiter list
};

// A zeroed record from the runtime heap, or null.
template <typename Record>
Record* NewRecord() {
  void* block = Rtl::malloc(sizeof(Record));
  return block ? new (block) Record() : nullptr;
}
