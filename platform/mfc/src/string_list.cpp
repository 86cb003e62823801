/*
 * Keeps strings in a doubly linked list whose ends are Head_ and Tail_ and whose size is Count_. A
 * POSITION stands for a node, PositionOf and NodeOf convert between the two, and null means past
 * either end. Inserting or removing patches the neighbour's link or, where there is no neighbour,
 * the end pointer on that side, so an emptied list has both ends null.
 */
#include "mfc/string_list.h"

#include <cstdlib>

POSITION CStringList::AddHead(LPCTSTR Text) {
  Node* n = new Node{Head_, nullptr, CString(Text)};
  (Head_ ? Head_->Prev : Tail_) = n;
  Head_ = n;
  ++Count_;
  return PositionOf(n);
}

POSITION CStringList::AddTail(LPCTSTR Text) {
  Node* n = new Node{nullptr, Tail_, CString(Text)};
  (Tail_ ? Tail_->Next : Head_) = n;
  Tail_ = n;
  ++Count_;
  return PositionOf(n);
}

// An empty list has no head: asking for it is a program error, stopped before it reads nothing.
CString& CStringList::GetHead() {
  if (!Head_) std::abort();
  return Head_->Data;
}
CString& CStringList::GetTail() {
  if (!Tail_) std::abort();
  return Tail_->Data;
}

CString CStringList::RemoveHead() {
  // Copied before RemoveAt deletes the node that the reference points into; an empty list aborts
  // in GetHead.
  CString text = GetHead();
  RemoveAt(PositionOf(Head_));
  return text;
}
CString CStringList::RemoveTail() {
  CString text = GetTail();
  RemoveAt(PositionOf(Tail_));
  return text;
}

void CStringList::RemoveAll() {
  while (Head_) {
    Node* next = Head_->Next;
    delete Head_;
    Head_ = next;
  }
  Tail_ = nullptr;
  Count_ = 0;
}

POSITION CStringList::GetHeadPosition() const { return PositionOf(Head_); }
POSITION CStringList::GetTailPosition() const { return PositionOf(Tail_); }

CString& CStringList::GetNext(POSITION& Position) {
  Node* n = NodeOf(Position);
  if (!n) std::abort();
  // Moves on before returning, so a loop that kept the old position may remove that node and
  // continue.
  Position = PositionOf(n->Next);
  return n->Data;
}
CString& CStringList::GetPrev(POSITION& Position) {
  Node* n = NodeOf(Position);
  if (!n) std::abort();
  Position = PositionOf(n->Prev);
  return n->Data;
}
CString& CStringList::GetAt(POSITION Position) {
  if (!Position) std::abort();
  return NodeOf(Position)->Data;
}

void CStringList::RemoveAt(POSITION Position) {
  Node* n = NodeOf(Position);
  if (!n) return;
  (n->Prev ? n->Prev->Next : Head_) = n->Next;
  (n->Next ? n->Next->Prev : Tail_) = n->Prev;
  delete n;
  --Count_;
}

POSITION CStringList::InsertAfter(POSITION Position, LPCTSTR Text) {
  Node* at = NodeOf(Position);
  // A null position appends.
  if (!at) return AddTail(Text);
  Node* n = new Node{at->Next, at, CString(Text)};
  (at->Next ? at->Next->Prev : Tail_) = n;
  at->Next = n;
  ++Count_;
  return PositionOf(n);
}

POSITION CStringList::Find(LPCTSTR Text, POSITION StartAfter) const {
  // The search begins behind StartAfter, so passing the last hit finds the next duplicate.
  for (Node* n = StartAfter ? NodeOf(StartAfter)->Next : Head_; n; n = n->Next)
    if (n->Data == Text) return PositionOf(n);
  return nullptr;
}
