// Number-to-text and text-to-number conversions of the runtime library.
#include <runtime/text.h>

namespace Rtl {

// Converts unsigned numbers to text in base 16 or 10 and parses such text back. Hex output carries
// the 0x prefix that switches atol to base 16, except that values up to 9 become one plain digit,
// so both forms read back unchanged. A radix other than 16 or 10 leaves an empty string and
// returns null.
char* ltoa(ULONG value, char* buffer, ULONG radix) {
  if (buffer == nullptr) return nullptr;
  char* out = buffer;
  if (radix == 16) {
    static const char Digits[] = "0123456789ABCDEF";
    *out++ = '0';
    *out++ = 'x';
    int written = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
      ULONG nibble = (value >> shift) & 0xF;
      if (nibble == 0 && written == 0) continue;
      *out++ = Digits[nibble];
      written++;
    }
    if (written == 0) {
      buffer[0] = '0';
      out = buffer + 1;
    } else if (written == 1 && value <= 9) {
      // For 7 the buffer holds 0x7; the digit moves to the front and the terminator cuts off the
      // rest.
      buffer[0] = buffer[2];
      out = buffer + 1;
    }
    *out = '\0';
    return buffer;
  }
  if (radix == 10) {
    char reversed[10];
    int n = 0;
    // The body runs at least once, so 0 gives one digit; 4294967295 fills all ten places.
    do {
      reversed[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = reversed[--n];
    *out = '\0';
    return buffer;
  }
  buffer[0] = '\0';
  return nullptr;
}

ULONG atol(const char* text) {
  if (text == nullptr) return 0;
  ULONG value = 0;
  ULONG base = 10;
  for (; *text != '\0'; text++) {
    char c = *text;
    if (c >= '0' && c <= '9') {
      value = value * base + static_cast<ULONG>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<ULONG>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      value = value * 16 + static_cast<ULONG>(c - 'A' + 10);
    } else if ((c == 'x' || c == 'X') && value == 0 && base == 10) {
      // The value must still be 0 here, so 0x1F gives 31 but 1x5 gives 0.
      base = 16;
    } else {
      return 0;
    }
  }
  return value;
}

}  // namespace Rtl
