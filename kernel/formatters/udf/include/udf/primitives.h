// Value types and pure conversions that both UDF formatters share: compressed Unicode and the
// fixed-length strings built from it, timestamps, the tag checksum and CRC, extents and their
// allocation descriptors, block arithmetic and a few tests on names and bytes.
#pragma once
#include <udf/ecma167.h>

namespace udf {

// The two top bits of an extent's length word (ECMA-167 4/14.14.1.1).
enum ExtentKind : ULONG {
  ExtentRecorded = 0,
  ExtentAllocated = 1,
  ExtentUnallocated = 2,
  ExtentContinuation = 3,
};
constexpr ULONG kExtentLengthMask = 0x3FFFFFFF;
constexpr ULONG kExtentKindShift = 30;

// Partition references an Extent carries besides a real one.
constexpr SHORT kNoPartition = -1;
constexpr SHORT kEmbeddedPartition = -2;  // Block names the in-memory copy of embedded data

// An extent in memory. Its 16 bytes are also how node records and allocation records store it.
struct Extent {
  ULONG Block = 0;
  ULONG LengthAndKind = 0;
  SHORT Partition = kNoPartition;
  UCHAR Padding[6] = {};

  ULONG Length() const { return LengthAndKind & kExtentLengthMask; }
  ExtentKind Kind() const { return ExtentKind(LengthAndKind >> kExtentKindShift); }
  void SetLength(ULONG Bytes) { LengthAndKind = (LengthAndKind & ~kExtentLengthMask) | (Bytes & kExtentLengthMask); }
  void SetKind(ExtentKind K) { LengthAndKind = (LengthAndKind & kExtentLengthMask) | (ULONG(K) << kExtentKindShift); }
};
static_assert(sizeof(Extent) == 16);

// An in-memory copy of embedded file data: extents of kEmbeddedPartition name one by index.
struct EmbeddedCopy {
  UCHAR* Bytes;
  ULONG Length;
  EmbeddedCopy* Next;
};
// Frees every copy of the list and leaves it empty.
void FreeEmbeddedCopies(EmbeddedCopy** List);

struct ExtentNode {
  Extent Value;
  ExtentNode* Next = nullptr;
};

// A singly linked list owned by whoever holds the head; nodes come from the runtime heap.
struct ExtentList {
  ExtentNode* Head = nullptr;

  // Appends a node holding E at the end; false when no node could be had.
  bool PushBack(const Extent& E);
  // Links Other after the last node and leaves Other empty.
  void Append(ExtentList& Other);
  // Puts the whole of With where Node was (Node is freed, With left empty); returns the head.
  ExtentNode* Replace(ExtentNode* Node, ExtentList& With);
  void FreeTail(ExtentNode* After);
  void Clear();
  ULONGLONG RoundedLength(ULONG BlockSize) const;
  ULONGLONG CountBlocks(ULONG BlockSize) const;
  ULONG Count() const;
};

// --- compressed Unicode and fixed-length strings -------------------------------------------
constexpr UCHAR kCompression8 = 8;
constexpr UCHAR kCompression16 = 16;

LONG CompressUnicode(ULONG Count, UCHAR CompressionId, const WCHAR* Text, UCHAR* Out);
LONG CompressUnicodeString(UCHAR* Out, const WCHAR* Text, UCHAR CompressionId);
bool NeedsUnicode16(const WCHAR* Text);
ULONG UncompressUnicode(WCHAR* Out, const UCHAR* Bytes, UCHAR CompressionId, ULONG ByteLength);
ULONG CompressUnicodeField(UCHAR* Out, const WCHAR* Text, UCHAR CompressionId, ULONG FieldLength);
ULONG CompressedToNarrow(char* Out, const UCHAR* BigEndianChars, ULONG Count);
ULONG AsciiToUnicode(WCHAR* Out, const char* Text, ULONG OutBytes);
ULONG AsciiToUnicodeUnbounded(WCHAR* Out, const char* Text);
void MakeDstringFromText(UCHAR* Field, ULONG FieldLength, const char* Text);
void MakeDstringFromUnicode(UCHAR* Field, ULONG FieldLength, const WCHAR* Text);
void MakeCharspec(Charspec* Out, UCHAR Type, const char* Text);
// Compressed characters (the ID byte first, Length bytes in all) into UTF-16, terminated and
// cut to OutCharacters - 1; false for an unknown compression ID (the output is then empty).
bool DecodeCompressedName(const UCHAR* Bytes, ULONG Length, WCHAR* Out, ULONG OutCharacters);
// Reads a Dstring field into UTF-16 (at most OutCharacters - 1 characters, terminated); the
// length byte and compression ID are checked against the field. False for a malformed field
// (the output is then empty).
bool ReadDstring(const UCHAR* Field, ULONG FieldLength, WCHAR* Out, ULONG OutCharacters);

// --- timestamps ----------------------------------------------------------------------------
// Local Unix seconds, as the runtime's TimeLocalUnix answers.
typedef LONG LocalTime;
constexpr USHORT kTimestampTypeLocal = 0x1000;
constexpr USHORT kTimestampNoZone = 0x801;
void TimestampFromUnixTime(Timestamp* Out, LocalTime Time, LONG ZoneBiasSeconds);
LocalTime TimestampToUnixTime(const Timestamp* In);

// --- descriptor checks ---------------------------------------------------------------------
UCHAR DescriptorChecksum(const DescriptorTag* Tag);
USHORT UdfCrc16(const void* Bytes, ULONG Length);

// --- extents and allocation descriptors ----------------------------------------------------
enum AllocationDescriptorKind : ULONG { AD_SHORT = 0, AD_LONG = 1 };
Extent ExtentFromShortAd(const ShortAd& Ad);
Extent ExtentFromLongAd(const LongAd& Ad);
Extent ExtentFromExtAd(const ExtAd& Ad);
ShortAd ExtentToShortAd(const Extent& E);
LongAd ExtentToLongAd(const Extent& E);
void ExtentToAllocationDescriptor(void* Out, const Extent& E, ULONG* SizeOut, ULONG Kind);
ULONG AllocationDescriptorSize(ULONG Kind);

// --- block arithmetic ----------------------------------------------------------------------
// A block size of 0 answers 0 everywhere: it only comes from a malformed descriptor.
struct Quotient32 {
  ULONG Quotient, Remainder;
};
struct Quotient64 {
  ULONGLONG Quotient;
  ULONG Remainder;
};
ULONG RoundDownToBlock(ULONG Bytes, ULONG BlockSize);
ULONG RoundUpToBlock(ULONG Bytes, ULONG BlockSize);
Quotient32 DivideByBlock(ULONG Bytes, ULONG BlockSize);
ULONG DivideByBlockRoundUp(ULONG Bytes, ULONG BlockSize);
ULONGLONG RoundDownToBlock64(ULONGLONG Bytes, ULONG BlockSize);
ULONGLONG RoundUpToBlock64(ULONGLONG Bytes, ULONG BlockSize);
Quotient64 DivideByBlock64(ULONGLONG Bytes, ULONG BlockSize);
ULONGLONG DivideByBlockRoundUp64(ULONGLONG Bytes, ULONG BlockSize);

// --- small tests ---------------------------------------------------------------------------
ULONG CountBits(ULONG Word);
bool IsFilledWith(const void* Bytes, ULONG Length, UCHAR Value);
bool IsNonAllocatableName(const WCHAR* Name);
// Two null-terminated lists of zero-terminated components, equal ignoring case.
bool NameListsEqual(const WCHAR* const* A, const WCHAR* const* B);

}  // namespace udf
