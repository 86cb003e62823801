// OSTA compressed Unicode: ID 8 keeps the low byte of each character, ID 16 both bytes, high
// byte first. Every conversion keeps to the lengths it is given.
#include <udf/primitives.h>

namespace udf {

namespace {

bool KnownCompression(UCHAR Id) { return Id == kCompression8 || Id == kCompression16; }

ULONG TextLength(const WCHAR* Text) {
  ULONG n = 0;
  while (Text[n]) n++;
  return n;
}

}  // namespace

LONG CompressUnicode(ULONG Count, UCHAR CompressionId, const WCHAR* Text, UCHAR* Out) {
  if (!KnownCompression(CompressionId)) return -1;
  ULONG at = 0;
  Out[at++] = CompressionId;
  for (ULONG i = 0; i < Count; i++) {
    if (CompressionId == kCompression16) Out[at++] = UCHAR(Text[i] >> 8);
    Out[at++] = UCHAR(Text[i]);
  }
  return LONG(at);
}

LONG CompressUnicodeString(UCHAR* Out, const WCHAR* Text, UCHAR CompressionId) {
  return CompressUnicode(TextLength(Text), CompressionId, Text, Out);
}

bool NeedsUnicode16(const WCHAR* Text) {
  for (; *Text; Text++)
    if (*Text > 0xFF) return true;
  return false;
}

ULONG UncompressUnicode(WCHAR* Out, const UCHAR* Bytes, UCHAR CompressionId, ULONG ByteLength) {
  if (!KnownCompression(CompressionId)) {
    // The output holds one character per input byte at most; clear what the caller sized.
    for (ULONG i = 0; i < ByteLength / sizeof(WCHAR); i++) Out[i] = 0;
    if (ByteLength % sizeof(WCHAR)) reinterpret_cast<UCHAR*>(Out)[ByteLength - 1] = 0;
    return 0;
  }
  ULONG step = CompressionId == kCompression16 ? 2 : 1;
  ULONG usable = ByteLength - ByteLength % step;
  ULONG produced = 0;
  for (ULONG at = 0; at < usable; at += step) {
    WCHAR c = step == 2 ? WCHAR((Bytes[at] << 8) | Bytes[at + 1]) : WCHAR(Bytes[at]);
    Out[produced++] = c;
    if (c == 0) {
      // Clear the rest of the first ByteLength bytes of the output after the zero.
      UCHAR* raw = reinterpret_cast<UCHAR*>(Out);
      for (ULONG b = produced * sizeof(WCHAR); b < ByteLength; b++) raw[b] = 0;
      break;
    }
  }
  return produced;
}

ULONG CompressUnicodeField(UCHAR* Out, const WCHAR* Text, UCHAR CompressionId, ULONG FieldLength) {
  if (!KnownCompression(CompressionId)) return 0;
  ULONG step = CompressionId == kCompression16 ? 2 : 1;
  ULONG at = 0;
  bool ended = Text == nullptr;
  for (ULONG i = 0; !ended && at + step <= FieldLength; i++) {
    WCHAR c = Text[i];
    if (step == 2) Out[at++] = UCHAR(c >> 8);
    Out[at++] = UCHAR(c);
    ended = c == 0;
  }
  if (ended) {
    for (; at < FieldLength; at++) Out[at] = 0;
  }
  return at;
}

ULONG CompressedToNarrow(char* Out, const UCHAR* BigEndianChars, ULONG Count) {
  ULONG i = 0;
  while (i < Count) {
    char c = char(BigEndianChars[2 * i + 1]);
    Out[i++] = c;
    if (c == 0) break;
  }
  return i;
}

ULONG AsciiToUnicode(WCHAR* Out, const char* Text, ULONG OutBytes) {
  ULONG room = OutBytes / sizeof(WCHAR);
  ULONG i = 0;
  while (i < room) {
    WCHAR c = WCHAR(UCHAR(Text[i]));
    Out[i++] = c;
    if (c == 0) break;
  }
  return i;
}

ULONG AsciiToUnicodeUnbounded(WCHAR* Out, const char* Text) {
  ULONG i = 0;
  do {
    Out[i] = WCHAR(UCHAR(Text[i]));
  } while (Out[i++]);
  return i;
}

namespace {

// Byte 0 the ID, the characters, zeros, and the used count in the last byte.
template <typename Char>
void MakeDstring(UCHAR* Field, ULONG FieldLength, const Char* Text, UCHAR CompressionId) {
  for (ULONG i = 0; i < FieldLength; i++) Field[i] = 0;
  if (!Text || !Text[0] || FieldLength <= 2) return;
  ULONG step = CompressionId == kCompression16 ? 2 : 1;
  ULONG limit = (FieldLength - 2) / step;
  ULONG at = 1;
  Field[0] = CompressionId;
  for (ULONG i = 0; i < limit && Text[i]; i++) {
    WCHAR c = WCHAR(Text[i]);
    if (step == 2) Field[at++] = UCHAR(c >> 8);
    Field[at++] = UCHAR(c);
  }
  Field[FieldLength - 1] = UCHAR(at);
}

}  // namespace

void MakeDstringFromText(UCHAR* Field, ULONG FieldLength, const char* Text) {
  MakeDstring(Field, FieldLength, reinterpret_cast<const UCHAR*>(Text), kCompression8);
}

void MakeDstringFromUnicode(UCHAR* Field, ULONG FieldLength, const WCHAR* Text) {
  MakeDstring(Field, FieldLength, Text, kCompression16);
}

void MakeCharspec(Charspec* Out, UCHAR Type, const char* Text) {
  Out->CharacterSetType = Type;
  ULONG i = 0;
  for (; Text && i < sizeof(Out->CharacterSetInfo) && Text[i]; i++) Out->CharacterSetInfo[i] = UCHAR(Text[i]);
  for (; i < sizeof(Out->CharacterSetInfo); i++) Out->CharacterSetInfo[i] = 0;
}

bool DecodeCompressedName(const UCHAR* Bytes, ULONG Length, WCHAR* Out, ULONG OutCharacters) {
  if (OutCharacters == 0) return false;
  Out[0] = 0;
  if (Length == 0) return true;
  if (!KnownCompression(Bytes[0])) return false;
  ULONG step = Bytes[0] == kCompression16 ? 2 : 1;
  ULONG count = (Length - 1) / step;
  if (count > OutCharacters - 1) count = OutCharacters - 1;
  for (ULONG i = 0; i < count; i++)
    Out[i] = step == 2 ? WCHAR((Bytes[1 + 2 * i] << 8) | Bytes[2 + 2 * i]) : WCHAR(Bytes[1 + i]);
  Out[count] = 0;
  return true;
}

bool ReadDstring(const UCHAR* Field, ULONG FieldLength, WCHAR* Out, ULONG OutCharacters) {
  if (OutCharacters == 0) return false;
  Out[0] = 0;
  if (FieldLength < 2) return FieldLength == 0;
  ULONG used = Field[FieldLength - 1];
  // The used count covers the ID byte and must leave the length byte alone.
  if (used > FieldLength - 1) return false;
  return DecodeCompressedName(Field, used, Out, OutCharacters);
}

}  // namespace udf
