// The pool's operations shared between its files. Callers hold the system lock.
#pragma once
#include <ntddk.h>

#include "pool_records.h"

// Beyond this many buffers (256 MB) a creation fails as if memory were short, so that a
// configured or requested size cannot take all the memory of the machine.
constexpr ULONG kMaxPoolBuffers = 4096;

// buffer_list.cpp
VOID ListInit(BufferList* List);
VOID ListAppend(BufferList* List, PoolBuffer* Buffer);
// Takes the buffer off the list it is on.
VOID ListRemove(PoolBuffer* Buffer);
// The first buffer, taken off the list, or null.
PoolBuffer* ListTakeFirst(BufferList* List);

// pool_buffer.cpp
// A new buffer on no list, or null when any of its parts cannot be had.
PoolBuffer* CreateBuffer();
// The buffer must be on no list and have no references.
VOID DestroyBuffer(PoolBuffer* Buffer);
// A new reference to the buffer (recycled when one is free), or null.
PoolBufferRef* AddReference(PoolBuffer* Buffer);
// Unlinks the reference from its buffer and keeps it for reuse.
VOID DropReference(PoolBufferRef* Ref);
VOID FreeReferenceRecords();

// pool_stock.cpp
// N from the configured PreallocSize.
ULONG PreallocationCount(ULONG PreallocSize);
// Existing buffers minus every client's MinReserve; negative while reserves are short.
LONG PoolSpare();
LONG PoolTarget();
ULONG LargestMinSpare();
// To the client's reserve while it holds fewer than its MinReserve, else to the free list.
VOID GiveBack(PoolClient* Client, PoolBuffer* Buffer);
// The oldest cached buffer of Client (may be null) or of a client holding more than its
// MinReserve, taken off the cached list with its keys forgotten; null when there is none.
PoolBuffer* ReclaimCached(PoolClient* Client);
// Destroys one buffer of the free list or, when it is empty, one reclaimed for nobody; false
// when there is none.
BOOLEAN DestroySpareBuffer();
// Whether every existing buffer is on exactly one list, in its owner's place, with references
// exactly while in use (for tests and the diagnostics line).
BOOLEAN PoolBuffersAccountedFor();

// pool_access.cpp
VOID WakeAllWaiters();

// pool_clients.cpp
// Takes the client off the client list and frees its record.
VOID ForgetClient(PoolClient* Client);
// Forgets a departed client once nothing of it is left: no buffer held, no acquirer waiting.
VOID ForgetClientIfDone(PoolClient* Client);

// pool_driver.cpp
// Gives back everything the pool holds; safe to call again.
VOID PoolTeardown();

// The driver's entry point; the loader's own lives with the image.
extern "C" NTSTATUS PoolDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
