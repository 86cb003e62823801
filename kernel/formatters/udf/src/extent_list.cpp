// Singly linked lists of extents, one heap node per extent.
#include <udf/primitives.h>

#include <runtime/memory.h>

#include <new>

namespace udf {

// The tail is found by walking from Head, so each call costs the length of the list. Without
// memory the list stays unchanged.
bool ExtentList::PushBack(const Extent& E) {
  void* memory = Rtl::malloc(sizeof(ExtentNode));
  if (!memory) return false;
  auto* node = new (memory) ExtentNode;
  node->Value = E;
  ExtentNode** link = &Head;
  while (*link) link = &(*link)->Next;
  *link = node;
  return true;
}

// Moves the nodes without copying, so it cannot fail. Other ends up empty and must be a different
// list.
void ExtentList::Append(ExtentList& Other) {
  ExtentNode** link = &Head;
  while (*link) link = &(*link)->Next;
  *link = Other.Head;
  Other.Head = nullptr;
}

// Returns the head of the list, not the first inserted node. An empty With simply removes Node. If
// Node is not found, With keeps its nodes.
ExtentNode* ExtentList::Replace(ExtentNode* Node, ExtentList& With) {
  ExtentNode** link = &Head;
  while (*link && *link != Node) link = &(*link)->Next;
  if (!*link) return Head;  // not in this list: nothing to replace
  ExtentNode* rest = Node->Next;
  ExtentNode* inserted = With.Head;
  With.Head = nullptr;
  if (inserted) {
    *link = inserted;
    ExtentNode* last = inserted;
    while (last->Next) last = last->Next;
    last->Next = rest;
  } else {
    *link = rest;
  }
  Rtl::free(Node);
  return Head;
}

// After itself stays; a null After frees nothing, not the whole list.
void ExtentList::FreeTail(ExtentNode* After) {
  if (!After) return;
  ExtentNode* node = After->Next;
  After->Next = nullptr;
  while (node) {
    ExtentNode* next = node->Next;
    Rtl::free(node);
    node = next;
  }
}

void ExtentList::Clear() {
  while (Head) {
    ExtentNode* next = Head->Next;
    Rtl::free(Head);
    Head = next;
  }
}

// Each extent is rounded up by itself: two of 100 bytes with 2048-byte blocks give 4096, and
// CountBlocks gives 2.
ULONGLONG ExtentList::RoundedLength(ULONG BlockSize) const {
  ULONGLONG sum = 0;
  for (ExtentNode* n = Head; n; n = n->Next) sum += RoundUpToBlock64(n->Value.Length(), BlockSize);
  return sum;
}

ULONGLONG ExtentList::CountBlocks(ULONG BlockSize) const {
  ULONGLONG sum = 0;
  for (ExtentNode* n = Head; n; n = n->Next) sum += DivideByBlockRoundUp(n->Value.Length(), BlockSize);
  return sum;
}

ULONG ExtentList::Count() const {
  ULONG n = 0;
  for (ExtentNode* e = Head; e; e = e->Next) n++;
  return n;
}

void FreeEmbeddedCopies(EmbeddedCopy** List) {
  while (*List) {
    EmbeddedCopy* next = (*List)->Next;
    Rtl::free((*List)->Bytes);
    Rtl::free(*List);
    *List = next;
  }
}

}  // namespace udf
