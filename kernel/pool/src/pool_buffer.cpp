// Making and unmaking buffers and their reference records.
#include <nt/ex.h>
#include <trace_bridge.h>

#include "pool_data.h"
#include "pool_internal.h"

namespace {

// One line on the diagnostics channel's own window per buffer made or destroyed. It names the
// count of buffers after the change, never an address of kernel memory.
VOID TraceBufferCount(const CHAR* What) {
  if (!TraceWindow) TraceWindow = TraceCreateWindow(nullptr);
  if (!TraceWindow) return;
  TraceWriteText(TraceWindow, What);
  TraceWriteHexDword(TraceWindow, BufferCount);
  TraceWriteText(TraceWindow, "\n");
}

VOID FreeBufferParts(PoolBuffer* Buffer) {
  if (Buffer->Data) ExFreePoolWithTag(Buffer->Data, POOL_DATA_POOL_TAG);
  Rtl::free(Buffer->Private);
  Buffer->Tag = 0;
  Rtl::free(Buffer);
}

}  // namespace

PoolBuffer* CreateBuffer() {
  if (BufferCount >= kMaxPoolBuffers) return nullptr;
  PoolBuffer* buffer = NewRecord<PoolBuffer>();
  if (!buffer) return nullptr;
  buffer->Tag = POOL_BUFFER_TAG;
  buffer->Data = ExAllocatePoolWithTag(NonPagedPool, POOL_BUFFER_SIZE, POOL_DATA_POOL_TAG);
  buffer->Private = Rtl::malloc(POOL_PRIVATE_SIZE);
  if (!buffer->Data || !buffer->Private) {
    FreeBufferParts(buffer);
    return nullptr;
  }
  buffer->Key1 = buffer->Key2 = POOL_NO_KEY;
  ++BufferCount;
  TraceBufferCount("AllocateBuffer ");
  return buffer;
}

VOID DestroyBuffer(PoolBuffer* Buffer) {
  FreeBufferParts(Buffer);
  --BufferCount;
  TraceBufferCount("FreeBuffer ");
}

PoolBufferRef* AddReference(PoolBuffer* Buffer) {
  PoolBufferRef* ref = FreeRefs;
  if (ref) FreeRefs = ref->Next;
  else ref = NewRecord<PoolBufferRef>();
  if (!ref) return nullptr;
  ref->Tag = POOL_REF_TAG;
  ref->Buffer = Buffer;
  ref->Next = Buffer->References;
  Buffer->References = ref;
  return ref;
}

VOID DropReference(PoolBufferRef* Ref) {
  for (PoolBufferRef** link = &Ref->Buffer->References; *link; link = &(*link)->Next) {
    if (*link == Ref) {
      *link = Ref->Next;
      break;
    }
  }
  Ref->Tag = POOL_FREE_REF_TAG;
  Ref->Buffer = nullptr;
  Ref->Next = FreeRefs;
  FreeRefs = Ref;
}

VOID FreeReferenceRecords() {
  while (PoolBufferRef* ref = FreeRefs) {
    FreeRefs = ref->Next;
    ref->Tag = 0;
    Rtl::free(ref);
  }
}
