// CString: the class framework's 8-bit string, a value with the operations the programs use.
#pragma once
#include <windows.h>

#include <cstdarg>
#include <string>

typedef const char* LPCTSTR;
typedef char TCHAR;

class CString {
 public:
  CString() = default;
  CString(LPCTSTR Text) : Text_(Text ? Text : "") {}
  CString(LPCTSTR Text, int Length) : Text_(Text && Length > 0 ? std::string(Text, static_cast<size_t>(Length)) : "") {}
  CString(TCHAR Character, int Repeat = 1) : Text_(Repeat > 0 ? static_cast<size_t>(Repeat) : 0, Character) {}
  CString(const std::string& Text) : Text_(Text) {}

  int GetLength() const { return static_cast<int>(Text_.size()); }
  bool IsEmpty() const { return Text_.empty(); }
  void Empty() { Text_.clear(); }
  // Out of range gives the terminating zero, never memory past the text.
  TCHAR GetAt(int Index) const { return Index >= 0 && Index < GetLength() ? Text_[Index] : '\0'; }
  TCHAR operator[](int Index) const { return GetAt(Index); }
  void SetAt(int Index, TCHAR Character) {
    if (Index >= 0 && Index < GetLength()) Text_[Index] = Character;
  }
  operator LPCTSTR() const { return Text_.c_str(); }
  LPCTSTR GetString() const { return Text_.c_str(); }

  CString& operator=(LPCTSTR Text) { return Text_ = Text ? Text : "", *this; }
  CString& operator+=(const CString& Other) { return Text_ += Other.Text_, *this; }
  CString& operator+=(LPCTSTR Text) { return Text_ += Text ? Text : "", *this; }
  CString& operator+=(TCHAR Character) { return Text_ += Character, *this; }
  friend CString operator+(const CString& A, const CString& B) { return CString(A.Text_ + B.Text_); }
  friend CString operator+(const CString& A, LPCTSTR B) { return CString(A.Text_ + (B ? B : "")); }
  friend CString operator+(LPCTSTR A, const CString& B) { return CString((A ? A : "") + B.Text_); }
  friend CString operator+(const CString& A, TCHAR B) { return CString(A.Text_ + B); }
  friend bool operator==(const CString& A, const CString& B) { return A.Text_ == B.Text_; }
  friend bool operator==(const CString& A, LPCTSTR B) { return A.Text_ == (B ? B : ""); }
  friend bool operator!=(const CString& A, const CString& B) { return !(A == B); }
  friend bool operator!=(const CString& A, LPCTSTR B) { return !(A == B); }
  friend bool operator<(const CString& A, const CString& B) { return A.Text_ < B.Text_; }

  int Compare(LPCTSTR Other) const;
  int CompareNoCase(LPCTSTR Other) const;
  // Parts of the text; counts and starts are clamped to the text.
  CString Left(int Count) const;
  CString Right(int Count) const;
  CString Mid(int First, int Count = -1) const;
  // Index of the first match at or after Start, -1 when none.
  int Find(TCHAR Character, int Start = 0) const;
  int Find(LPCTSTR Text, int Start = 0) const;
  int ReverseFind(TCHAR Character) const;
  CString& MakeUpper();
  CString& MakeLower();
  CString& Trim();
  CString& TrimLeft();
  CString& TrimRight();
  int Replace(LPCTSTR Old, LPCTSTR New);
  // printf-style; the text is formatted to whatever length it needs.
  void Format(LPCTSTR Pattern, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(LPCTSTR Pattern, va_list Arguments);
  // A writable buffer of at least MinLength characters; ReleaseBuffer takes the text up to its
  // zero (or NewLength characters) back.
  LPSTR GetBuffer(int MinLength);
  void ReleaseBuffer(int NewLength = -1);

 private:
  std::string Text_;
};
