/*
 * A string class of bytes over std::string. Positions and counts come in as int and are brought
 * into range before they reach std::string, so odd values give shorter or empty results instead of
 * exceptions.
 */
#include "mfc/string_class.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Forces Value into 0..Limit: with a limit of 5, -2 gives 0 and 9 gives 5.
size_t Clamp(int Value, size_t Limit) {
  if (Value < 0) return 0;
  return static_cast<size_t>(Value) > Limit ? Limit : static_cast<size_t>(Value);
}

// The cast matters: a negative char passed to isspace is undefined behaviour.
bool IsSpace(char C) { return std::isspace(static_cast<unsigned char>(C)) != 0; }

}  // namespace

int CString::Compare(LPCTSTR Other) const { return std::strcmp(Text_.c_str(), Other ? Other : ""); }
int CString::CompareNoCase(LPCTSTR Other) const { return strcasecmp(Text_.c_str(), Other ? Other : ""); }

CString CString::Left(int Count) const { return CString(Text_.substr(0, Clamp(Count, Text_.size()))); }
CString CString::Right(int Count) const {
  const size_t n = Clamp(Count, Text_.size());
  return CString(Text_.substr(Text_.size() - n));
}
CString CString::Mid(int First, int Count) const {
  const size_t start = Clamp(First, Text_.size());
  // A negative Count means up to the end. Mid(3, 10) of "abcde" has 2 characters left and gives
  // "de".
  const size_t n = Count < 0 ? Text_.size() - start : Clamp(Count, Text_.size() - start);
  return CString(Text_.substr(start, n));
}

int CString::Find(TCHAR Character, int Start) const {
  if (Start < 0 || Start > GetLength()) return -1;
  const size_t at = Text_.find(Character, static_cast<size_t>(Start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}
int CString::Find(LPCTSTR Text, int Start) const {
  // Start may equal the length, where an empty Text is still found.
  if (!Text || Start < 0 || Start > GetLength()) return -1;
  const size_t at = Text_.find(Text, static_cast<size_t>(Start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}
int CString::ReverseFind(TCHAR Character) const {
  const size_t at = Text_.rfind(Character);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString& CString::MakeUpper() {
  for (char& c : Text_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}
CString& CString::MakeLower() {
  for (char& c : Text_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}
CString& CString::TrimLeft() {
  size_t n = 0;
  while (n < Text_.size() && IsSpace(Text_[n])) ++n;
  Text_.erase(0, n);
  return *this;
}
CString& CString::TrimRight() {
  while (!Text_.empty() && IsSpace(Text_.back())) Text_.pop_back();
  return *this;
}
CString& CString::Trim() { return TrimRight().TrimLeft(); }

int CString::Replace(LPCTSTR Old, LPCTSTR New) {
  // An empty Old would match at every position, and with an empty New the loop would never end.
  if (!Old || !*Old) return 0;
  const std::string from = Old, to = New ? New : "";
  int count = 0;
  // The search goes on behind the inserted text, so replacing "a" with "aa" in "aba" gives "aabaa"
  // and 2, not an endless loop.
  for (size_t at = Text_.find(from); at != std::string::npos; at = Text_.find(from, at + to.size())) {
    Text_.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

void CString::Format(LPCTSTR Pattern, ...) {
  va_list arguments;
  va_start(arguments, Pattern);
  FormatV(Pattern, arguments);
  va_end(arguments);
}

void CString::FormatV(LPCTSTR Pattern, va_list Arguments) {
  if (!Pattern) return Empty();
  va_list measure;
  // The measuring pass uses up its argument list, so it works on a copy and leaves Arguments for
  // the real one.
  va_copy(measure, Arguments);
  const int length = std::vsnprintf(nullptr, 0, Pattern, measure);
  va_end(measure);
  if (length < 0) return Empty();
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), Pattern, Arguments);
  // Text_ changes only now, so an argument may point at this string's own text.
  Text_.assign(text.data(), static_cast<size_t>(length));
}

LPSTR CString::GetBuffer(int MinLength) {
  // MinLength characters and the zero after them, which the string always keeps.
  const size_t wanted = Clamp(MinLength, static_cast<size_t>(1) << 30);
  // The string takes on the full wanted length until ReleaseBuffer is called: GetBuffer(260) on
  // "abc" makes it 260 long.
  if (wanted > Text_.size()) Text_.resize(wanted, '\0');
  return Text_.data();
}

void CString::ReleaseBuffer(int NewLength) {
  // A negative length cuts at the first zero; any other is limited to the buffer's current size.
  const size_t length = NewLength < 0 ? std::strlen(Text_.c_str()) : Clamp(NewLength, Text_.size());
  Text_.resize(length);
}
