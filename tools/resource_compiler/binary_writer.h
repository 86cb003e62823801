// Little-endian bytes of a resource, built field by field.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rc {

class BinaryWriter {
 public:
  void Word(uint16_t Value) { Append(&Value, sizeof Value); }
  void Dword(uint32_t Value) { Append(&Value, sizeof Value); }
  void Byte(uint8_t Value) { Bytes_.push_back(Value); }
  void Append(const void* Data, size_t Size) {
    const auto* bytes = static_cast<const uint8_t*>(Data);
    Bytes_.insert(Bytes_.end(), bytes, bytes + Size);
  }
  // UTF-16 characters, ended by a 0 word when Ended.
  void Text(const std::u16string& Text, bool Ended = true) {
    for (char16_t c : Text) Word(c);
    if (Ended) Word(0);
  }
  void AlignTo(size_t Boundary) {
    while (Bytes_.size() % Boundary) Bytes_.push_back(0);
  }
  size_t Size() const { return Bytes_.size(); }
  // Writes Value over the word at Offset (a count known only later).
  void PatchWord(size_t Offset, uint16_t Value) { std::memcpy(&Bytes_[Offset], &Value, sizeof Value); }
  std::vector<uint8_t> Take() { return std::move(Bytes_); }

 private:
  std::vector<uint8_t> Bytes_;
};

// UTF-8 text (checked when the script was read) as UTF-16.
inline std::u16string Utf16(const std::string& Utf8) {
  std::u16string out;
  for (size_t i = 0; i < Utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(Utf8[i]);
    const size_t more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t code = more == 0 ? c : c & (0x3F >> more);
    for (size_t k = 1; k <= more && i + k < Utf8.size(); ++k) code = (code << 6) | (Utf8[i + k] & 0x3F);
    i += more + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

}  // namespace rc
