// CStringList: a doubly linked list of strings walked by POSITION, as the framework's lists are.
#pragma once
#include "mfc/string_class.h"

typedef struct __POSITION* POSITION;

class CStringList {
 public:
  CStringList() = default;
  ~CStringList() { RemoveAll(); }
  CStringList(const CStringList&) = delete;
  CStringList& operator=(const CStringList&) = delete;

  int GetCount() const { return Count_; }
  bool IsEmpty() const { return Count_ == 0; }
  POSITION AddHead(LPCTSTR Text);
  POSITION AddTail(LPCTSTR Text);
  // The head or tail; the list must not be empty.
  CString& GetHead();
  CString& GetTail();
  CString RemoveHead();
  CString RemoveTail();
  void RemoveAll();
  POSITION GetHeadPosition() const;
  POSITION GetTailPosition() const;
  // The string at Position, moving Position on (to null after the last).
  CString& GetNext(POSITION& Position);
  CString& GetPrev(POSITION& Position);
  CString& GetAt(POSITION Position);
  void RemoveAt(POSITION Position);
  POSITION InsertAfter(POSITION Position, LPCTSTR Text);
  // The first position at or after StartAfter's next holding Text (exact), null when none.
  POSITION Find(LPCTSTR Text, POSITION StartAfter = nullptr) const;

 private:
  struct Node {
    Node* Next;
    Node* Prev;
    CString Data;
  };
  static Node* NodeOf(POSITION Position) { return reinterpret_cast<Node*>(Position); }
  static POSITION PositionOf(Node* N) { return reinterpret_cast<POSITION>(N); }

  Node* Head_ = nullptr;
  Node* Tail_ = nullptr;
  int Count_ = 0;
};
