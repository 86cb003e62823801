// Doubly linked lists of buffers, each buffer knowing the list it is on.
#include "pool_internal.h"

VOID ListInit(BufferList* List) {
  List->Tag = POOL_LIST_TAG;
  List->First = List->Last = nullptr;
  List->Count = 0;
}

VOID ListAppend(BufferList* List, PoolBuffer* Buffer) {
  Buffer->List = List;
  Buffer->Next = nullptr;
  Buffer->Previous = List->Last;
  if (List->Last) List->Last->Next = Buffer;
  else List->First = Buffer;
  List->Last = Buffer;
  ++List->Count;
}

VOID ListRemove(PoolBuffer* Buffer) {
  BufferList* list = Buffer->List;
  if (!list) return;
  if (Buffer->Previous) Buffer->Previous->Next = Buffer->Next;
  else list->First = Buffer->Next;
  if (Buffer->Next) Buffer->Next->Previous = Buffer->Previous;
  else list->Last = Buffer->Previous;
  --list->Count;
  Buffer->List = nullptr;
  Buffer->Next = Buffer->Previous = nullptr;
}

PoolBuffer* ListTakeFirst(BufferList* List) {
  PoolBuffer* first = List->First;
  if (first) ListRemove(first);
  return first;
}
