// Counted-string routines of the run-time library.
#include <nt/ex.h>
#include <nt/rtl.h>

#include <cstring>

namespace {

// Implements copying, appending, comparing, case mapping and conversion for strings that carry
// their length in bytes and need no terminator. Small helpers do the shared work: the case tables
// serve the comparisons, and one helper adds a NUL wherever the buffer has room for it. Routines
// that write into a caller's buffer check MaximumLength, and some cut the text while others
// refuse. Buffers allocated here carry one pool tag, and the two free routines pass the same tag
// back.
constexpr ULONG kStringTag = TAG4('R', 't', 'l', 'S');
constexpr USHORT kMaxUnicodeBytes = 0xFFFC;  // largest even length that leaves room for a NUL
constexpr USHORT kMaxAnsiBytes = 0xFFFE;

// Windows-1252 in 0x80..0x9F; the other bytes are Latin-1. Zero marks the five unused bytes.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Byte 0x80 becomes 0x20AC from the table, while 0x81, a zero in the table, stays 0x81.
WCHAR AnsiToWide(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) {
    char16_t w = kCp1252High[c - 0x80];
    return w ? w : c;  // unused bytes map to the control characters of the same value
  }
  return c;
}

// Reverses AnsiToWide, so each byte value survives the trip to wide and back. The loop finds
// 0x20AC at index 0 and gives 0x80. A character with no byte of its own becomes '?', and that
// includes 0x80 itself, whose slot is taken.
char WideToAnsi(WCHAR w) {
  if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) return static_cast<char>(w);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == w || (!kCp1252High[i] && w == 0x80 + i)) return static_cast<char>(0x80 + i);
  return '?';
}

// Counts units, not bytes, and reads up to the NUL with no limit, so the text must be terminated.
SIZE_T WideLength(PCWSTR s) {
  SIZE_T n = 0;
  while (s[n]) ++n;
  return n;
}

// A string that fills its buffer exactly is still valid and just gets no NUL, so readers must go
// by Length.
void Terminate(PUNICODE_STRING s) {
  if (s->Length + sizeof(WCHAR) <= s->MaximumLength) s->Buffer[s->Length / sizeof(WCHAR)] = 0;
}

}  // namespace

// Returns how many leading bytes are equal, unlike memcmp: full equality is a result of Length,
// and 0 means that the first byte differs or Length is 0.
NTKERNELAPI SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
  auto a = static_cast<const UCHAR*>(Source1);
  auto b = static_cast<const UCHAR*>(Source2);
  SIZE_T i = 0;
  while (i < Length && a[i] == b[i]) ++i;
  return i;
}

// Nothing is copied: the result points into SourceString, which must live as long as the result is
// used. For "abc" Length is 6 and MaximumLength is 8.
NTKERNELAPI VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
  if (!SourceString) {
    DestinationString->Length = DestinationString->MaximumLength = 0;
    return;
  }
  SIZE_T bytes = WideLength(SourceString) * sizeof(WCHAR);
  // Longer text is cut without notice at 32766 characters, so that MaximumLength, two bytes more,
  // still fits in a USHORT.
  if (bytes > kMaxUnicodeBytes) bytes = kMaxUnicodeBytes;
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

NTKERNELAPI VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
  if (!SourceString) {
    DestinationString->Length = DestinationString->MaximumLength = 0;
    return;
  }
  SIZE_T bytes = std::strlen(SourceString);
  // Leaves room for the NUL: at most 0xFFFD bytes of text, with a MaximumLength of 0xFFFE.
  if (bytes > kMaxAnsiBytes - 1) bytes = kMaxAnsiBytes - 1;
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(bytes + 1);
}

// Cuts text that doesn't fit and has no status to tell so; a caller who cares must compare the
// lengths.
NTKERNELAPI VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString,
                                      PCUNICODE_STRING SourceString) {
  if (!SourceString || !SourceString->Buffer) {
    DestinationString->Length = 0;
    return;
  }
  USHORT n = SourceString->Length;
  // Clearing the low bit keeps whole characters: with an odd MaximumLength of 7, a source of 10
  // bytes is cut to 6.
  if (n > DestinationString->MaximumLength) n = DestinationString->MaximumLength & ~1;
  std::memmove(DestinationString->Buffer, SourceString->Buffer, n);
  DestinationString->Length = n;
  Terminate(DestinationString);
}

// Appends everything or nothing. With Length 6 and MaximumLength 10, 4 more bytes fit and leave no
// room for a NUL, while 6 more are refused and the string is unchanged.
static NTSTATUS AppendWide(PUNICODE_STRING Destination, const WCHAR* Source, SIZE_T Bytes) {
  if (Bytes == 0) return STATUS_SUCCESS;
  // The sum is computed in SIZE_T, so it can't wrap as a USHORT would, and passing the test means
  // the new Length fits its field.
  if (Destination->Length + Bytes > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  // memmove allows the source to overlap the destination, as when a string is appended to itself.
  std::memmove(reinterpret_cast<UCHAR*>(Destination->Buffer) + Destination->Length, Source, Bytes);
  Destination->Length = static_cast<USHORT>(Destination->Length + Bytes);
  Terminate(Destination);
  return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  if (!Source) return STATUS_SUCCESS;
  return AppendWide(Destination, Source, WideLength(Source) * sizeof(WCHAR));
}

NTKERNELAPI NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination,
                                                    PCUNICODE_STRING Source) {
  if (!Source || !Source->Buffer) return STATUS_SUCCESS;
  return AppendWide(Destination, Source->Buffer, Source->Length & ~1);
}

// Maps one unit to one unit, so lengths never change. The registry builds its subkey map keys with
// this, so a changed mapping also changes which key names count as the same.
NTKERNELAPI WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
  if (c < u'a') return c;
  if (c <= u'z') return c - 0x20;
  // Everything left below 0xE0 has no small letters to map except the micro sign 0xB5, whose
  // capital is the Greek 0x39C.
  if (c < 0xE0) return c == 0xB5 ? 0x39C : c;
  // 0xF7 is the division sign and sits among the small letters without being one.
  if (c <= 0xFE) return c == 0xF7 ? c : c - 0x20;
  // The capital of 0xFF lies outside Latin-1, so the usual step of 0x20 doesn't apply.
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs capital/small as even/odd, with a shift at 0x139..0x148 and 0x179..
  if (c >= 0x100 && c <= 0x137) return (c & 1) && c != 0x131 ? c - 1 : c;
  // Here the small letters are even: 0x13A becomes 0x139, and 0x139 stays as it is.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : c - 1;
  if (c >= 0x14A && c <= 0x177) return (c & 1) ? c - 1 : c;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : c - 1;
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 0x20;  // Greek
  // The final sigma shares its capital with the ordinary sigma 0x3C3. Subtracting 0x20 would give
  // 0x3A2, which is no letter.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;  // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // full-width Latin
  return c;
}

// Mostly the reverse of the upcasing, but where two small letters share a capital just one comes
// back: 0xB5 goes up to 0x39C and comes down as 0x3BC.
NTKERNELAPI WCHAR RtlDowncaseUnicodeChar(WCHAR c) {
  if (c < u'A') return c;
  if (c <= u'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // Has to precede the range below, where 0x178 would be tried against 0x179 and stay unchanged.
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17E) {
    WCHAR lower = c + 1;
    // Takes the next code as the small letter only if upcasing leads back to c, so the shifts
    // between even and odd are kept in one place. 0x139 gives 0x13A, while 0x13A tries 0x13B,
    // which doesn't map back, and stays.
    return RtlUpcaseUnicodeChar(lower) == c ? lower : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

// Orders by code unit, with no regard for language. Only the sign of the result matters: "a"
// against "B" gives 31 with case and -1 without.
NTKERNELAPI LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                         BOOLEAN CaseInSensitive) {
  SIZE_T n1 = String1->Length / sizeof(WCHAR), n2 = String2->Length / sizeof(WCHAR);
  SIZE_T n = n1 < n2 ? n1 : n2;
  for (SIZE_T i = 0; i < n; ++i) {
    WCHAR a = String1->Buffer[i], b = String2->Buffer[i];
    if (CaseInSensitive) {
      a = RtlUpcaseUnicodeChar(a);
      b = RtlUpcaseUnicodeChar(b);
    }
    if (a != b) return static_cast<LONG>(a) - static_cast<LONG>(b);
  }
  // With all shared units equal, the shorter string sorts first.
  return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

NTKERNELAPI BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                          BOOLEAN CaseInSensitive) {
  if (String1->Length / sizeof(WCHAR) != String2->Length / sizeof(WCHAR)) return FALSE;
  return RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

// String1 is the prefix being looked for in String2. An empty String1 matches any string.
NTKERNELAPI BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                           BOOLEAN CaseInSensitive) {
  if (String1->Length > String2->Length) return FALSE;
  // Copies just the descriptor, so head shares String2's buffer and String2 keeps its own Length.
  UNICODE_STRING head = *String2;
  head.Length = String1->Length;
  return RtlEqualUnicodeString(String1, &head, CaseInSensitive);
}

// Source and destination may be the same string, since each unit is read before its own slot is
// written. An allocated result goes back through RtlFreeUnicodeString.
NTKERNELAPI NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING DestinationString,
                                            PCUNICODE_STRING SourceString,
                                            BOOLEAN AllocateDestinationString) {
  USHORT n = SourceString->Length & ~1;
  if (AllocateDestinationString) {
    DestinationString->Buffer =
        static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, n ? n : sizeof(WCHAR), kStringTag));
    if (!DestinationString->Buffer) return STATUS_NO_MEMORY;
    DestinationString->MaximumLength = n;
  } else if (DestinationString->MaximumLength < n) {
    return STATUS_BUFFER_OVERFLOW;
  }
  for (USHORT i = 0; i < n / sizeof(WCHAR); ++i)
    DestinationString->Buffer[i] = RtlUpcaseUnicodeChar(SourceString->Buffer[i]);
  DestinationString->Length = n;
  return STATUS_SUCCESS;
}

// Each byte gives one character, so the result takes twice the bytes. A caller's buffer needs room
// for the text alone, and the NUL is added if there is space left.
NTKERNELAPI NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString,
                                                  const ANSI_STRING* SourceString,
                                                  BOOLEAN AllocateDestinationString) {
  ULONG chars = SourceString->Length;
  ULONG bytes = chars * sizeof(WCHAR);
  // The size is held in a ULONG so that this test sees the true value: 40000 characters need 80000
  // bytes, too many for a USHORT length.
  if (bytes > kMaxUnicodeBytes) return STATUS_INVALID_PARAMETER;
  if (AllocateDestinationString) {
    auto* b = static_cast<PWSTR>(
        ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
    if (!b) return STATUS_NO_MEMORY;
    DestinationString->Buffer = b;
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (bytes > DestinationString->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  for (ULONG i = 0; i < chars; ++i)
    DestinationString->Buffer[i] = AnsiToWide(static_cast<unsigned char>(SourceString->Buffer[i]));
  DestinationString->Length = static_cast<USHORT>(bytes);
  Terminate(DestinationString);
  return STATUS_SUCCESS;
}

// The NUL is required here, so a caller's buffer must be at least one byte larger than the text.
// With 6 characters and a MaximumLength of 4, three characters and the NUL are written and
// STATUS_BUFFER_OVERFLOW is returned.
NTKERNELAPI NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString,
                                                  PCUNICODE_STRING SourceString,
                                                  BOOLEAN AllocateDestinationString) {
  ULONG chars = SourceString->Length / sizeof(WCHAR);
  NTSTATUS status = STATUS_SUCCESS;
  if (AllocateDestinationString) {
    auto* b = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, chars + 1, kStringTag));
    if (!b) return STATUS_NO_MEMORY;
    DestinationString->Buffer = b;
    DestinationString->MaximumLength = static_cast<USHORT>(chars + 1);
  } else if (chars >= DestinationString->MaximumLength) {
    // As much as fits is converted, and the caller learns it was cut.
    if (DestinationString->MaximumLength == 0) return STATUS_BUFFER_OVERFLOW;
    chars = DestinationString->MaximumLength - 1;
    status = STATUS_BUFFER_OVERFLOW;
  }
  for (ULONG i = 0; i < chars; ++i) DestinationString->Buffer[i] = WideToAnsi(SourceString->Buffer[i]);
  DestinationString->Buffer[chars] = 0;
  DestinationString->Length = static_cast<USHORT>(chars);
  return status;
}

// Only for buffers allocated by the routines here, not for a string set up by
// RtlInitUnicodeString, which points to the caller's text. Clearing the fields makes a second call
// on the same descriptor do nothing.
NTKERNELAPI VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  if (UnicodeString->Buffer) ExFreePoolWithTag(UnicodeString->Buffer, kStringTag);
  UnicodeString->Buffer = nullptr;
  UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

NTKERNELAPI VOID RtlFreeAnsiString(PANSI_STRING AnsiString) {
  if (AnsiString->Buffer) ExFreePoolWithTag(AnsiString->Buffer, kStringTag);
  AnsiString->Buffer = nullptr;
  AnsiString->Length = AnsiString->MaximumLength = 0;
}

NTKERNELAPI NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
  if (Base == 0) Base = 10;
  if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
  // The longest result is 32 digits, for a value with the top bit set in base 2.
  WCHAR digits[33];
  int n = 0;
  // Digits come out lowest first and are reversed when copied. The body runs once even for 0,
  // which gives "0"; 255 in base 16 gives "FF", with no prefix.
  do {
    ULONG d = Value % Base;
    digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + d - 10);
    Value /= Base;
  } while (Value);
  SIZE_T bytes = n * sizeof(WCHAR);
  if (bytes > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) String->Buffer[i] = digits[n - 1 - i];
  String->Length = static_cast<USHORT>(bytes);
  Terminate(String);
  return STATUS_SUCCESS;
}

// Skips blanks, takes one sign, then reads digits up to the first character that isn't one in this
// base. Text without digits gives 0 and still succeeds. With Base 0, "-0x1F" reads as 31 and is
// stored as 0xFFFFFFE1.
NTKERNELAPI NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
  if (Base != 0 && Base != 2 && Base != 8 && Base != 10 && Base != 16)
    return STATUS_INVALID_PARAMETER;
  const WCHAR* p = String->Buffer;
  SIZE_T n = p ? String->Length / sizeof(WCHAR) : 0, i = 0;
  while (i < n && (p[i] == u' ' || p[i] == u'\t')) ++i;
  bool negative = false;
  if (i < n && (p[i] == u'+' || p[i] == u'-')) negative = p[i++] == u'-';
  if (Base == 0) {
    Base = 10;
    // A prefix is recognized for Base 0 alone and in small letters. With Base 16 given, "0x1F"
    // stops at the x and yields 0.
    if (i + 1 < n && p[i] == u'0') {
      WCHAR x = p[i + 1];
      if (x == u'x') Base = 16;
      else if (x == u'o') Base = 8;
      else if (x == u'b') Base = 2;
      if (Base != 10) i += 2;
    }
  }
  ULONG v = 0;
  for (; i < n; ++i) {
    WCHAR c = p[i];
    ULONG d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else break;
    // Also ends the number at a digit too large for the base: "129" in base 8 stops at the 9 and
    // gives 10.
    if (d >= Base) break;
    v = v * Base + d;  // wraps as a ULONG would
  }
  *Value = negative ? 0u - v : v;
  return STATUS_SUCCESS;
}
