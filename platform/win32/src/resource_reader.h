// Reading a resource's bytes field by field, each length checked before it is read: a damaged
// resource makes the reader fail, never read past the resource's end.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace win32 {

class ResourceReader {
 public:
  ResourceReader(const void* Data, size_t Size) : Data_(static_cast<const uint8_t*>(Data)), Size_(Data ? Size : 0) {}

  bool Ok() const { return Ok_; }
  size_t Offset() const { return At_; }
  bool AtEnd() const { return At_ >= Size_; }

  // False (and the reader failed) when fewer than Size bytes are left.
  bool Read(void* Out, size_t Size) {
    if (!Ok_ || Size > Size_ - At_) {
      Ok_ = false;
      std::memset(Out, 0, Size);
      return false;
    }
    std::memcpy(Out, Data_ + At_, Size);
    At_ += Size;
    return true;
  }
  void Skip(size_t Size) {
    if (!Ok_ || Size > Size_ - At_) Ok_ = false;
    else At_ += Size;
  }
  uint16_t Word() {
    uint16_t v = 0;
    Read(&v, sizeof v);
    return v;
  }
  uint32_t Dword() {
    uint32_t v = 0;
    Read(&v, sizeof v);
    return v;
  }
  // UTF-16 characters up to a 0 word (not kept).
  std::u16string Text() {
    std::u16string text;
    while (Ok_) {
      const char16_t c = static_cast<char16_t>(Word());
      if (!Ok_ || c == 0) break;
      text += c;
    }
    return text;
  }
  // Count UTF-16 characters without an end.
  std::u16string CountedText(size_t Count) {
    std::u16string text;
    if (Count > (Size_ - At_) / sizeof(char16_t)) Ok_ = false;
    while (Ok_ && text.size() < Count) text += static_cast<char16_t>(Word());
    return text;
  }
  // Skips to the next multiple of Boundary from the resource's start (the end may come first).
  void AlignTo(size_t Boundary) {
    At_ = std::min(Size_, (At_ + Boundary - 1) / Boundary * Boundary);
  }

 private:
  const uint8_t* Data_;
  size_t Size_;
  size_t At_ = 0;
  bool Ok_ = true;
};

}  // namespace win32
