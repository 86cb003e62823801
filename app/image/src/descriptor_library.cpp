/*
 * Builds and checks the common parts of UDF descriptors: tags, compressed strings, entity
 * identifiers, timestamps, ICB tags and signed bit fields. A tag is sealed in a fixed order: the
 * body is filled in, the CRC is taken over the bytes after the tag, and the checksum comes last
 * because it covers the CRC fields. CheckDescriptorTag undoes this in reverse, checksum before
 * CRC.
 */
#include "image/descriptor_library.h"

#include <udf/primitives.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>

namespace image {

// Shared by the whole program: MakeUdfRegid stores its current value in each identifier it makes,
// so a change affects only later ones.
uint8_t OsClass = 0;

namespace {
constexpr uint16_t kVersion2Only[] = {udf::TAG_FILE_IDENTIFIER, udf::TAG_ALLOCATION_EXTENT, udf::TAG_INDIRECT_ENTRY,
                                      udf::TAG_FILE_ENTRY, udf::TAG_EXTENDED_ATTRIBUTE_HEADER};
constexpr char kDomainIdentifier[] = "*OSTA UDF Compliant";
constexpr uint8_t kDomainHardWriteProtect = 0x01;
constexpr uint8_t kDomainSoftWriteProtect = 0x02;
constexpr uint16_t kTimestampLocal = 0x1000;
constexpr uint16_t kZoneMask = 0x0FFF;
constexpr int kNoZoneOffset = -2047;
constexpr int kIsoOffsetMin = -48, kIsoOffsetMax = 52, kIsoOffsetMinutes = 15;
constexpr uint32_t kFidFixedBytes = 38;

// The listed descriptors get tag version 2 whatever the caller asks for.
uint16_t TagVersion(uint16_t Identifier, uint16_t Version) {
  return std::ranges::find(kVersion2Only, Identifier) != std::end(kVersion2Only) ? 2 : Version;
}

uint8_t* AfterTag(udf::DescriptorTag* Tag) { return reinterpret_cast<uint8_t*>(Tag) + sizeof(*Tag); }

void WriteRevision(uint8_t* Suffix, uint16_t Revision) {
  Suffix[0] = uint8_t(Revision);
  Suffix[1] = uint8_t(Revision >> 8);
}

// A zone offset in minutes as the 12-bit field of the type-and-time-zone word.
uint16_t ZoneWord(int Minutes) { return uint16_t(kTimestampLocal | (uint16_t(Minutes) & kZoneMask)); }
}  // namespace

// A length beyond the available data answers 0xFFFF without reading any of it.
uint16_t BoundedCrc(const void* Data, size_t Available, size_t Length) {
  return Available < Length ? 0xFFFF : udf::UdfCrc16(Data, ULONG(Length));
}

// Overwrites the whole tag and leaves CRC and CRC length at 0, so old values worth keeping must be
// read out first.
void InitDescriptorTag(udf::DescriptorTag* Tag, uint16_t Identifier, uint16_t Version, uint16_t SerialNumber,
                       uint32_t Location) {
  *Tag = {};
  Tag->TagIdentifier = Identifier;
  Tag->DescriptorVersion = TagVersion(Identifier, Version);
  Tag->TagSerialNumber = SerialNumber;
  Tag->TagLocation = Location;
  SetTagChecksum(Tag);
}

// The body must already be complete, since its CRC is taken here.
void FinishDescriptorTag(udf::DescriptorTag* Tag, uint32_t Location, uint16_t CrcLength, uint16_t Identifier,
                         uint16_t Version, uint16_t SerialNumber) {
  InitDescriptorTag(Tag, Identifier, Version, SerialNumber, Location);
  Tag->DescriptorCrcLength = CrcLength;
  Tag->DescriptorCrc = udf::UdfCrc16(AfterTag(Tag), CrcLength);
  SetTagChecksum(Tag);
}

// For a body edited in place: the CRC length stored in the tag is reused, so the size must not
// have changed.
void RefreshDescriptorTag(udf::DescriptorTag* Tag) {
  Tag->DescriptorCrc = udf::UdfCrc16(AfterTag(Tag), Tag->DescriptorCrcLength);
  SetTagChecksum(Tag);
}

// TotalLength includes the 16-byte tag, so 512 stores a CRC length of 496; less than 16 would
// wrap. The checksum is out of date until SetTagChecksum runs.
void SetTagCrc(udf::DescriptorTag* Tag, uint32_t TotalLength) {
  Tag->DescriptorCrcLength = uint16_t(TotalLength - sizeof(*Tag));
  Tag->DescriptorCrc = udf::UdfCrc16(AfterTag(Tag), Tag->DescriptorCrcLength);
}

void FinishTagWithLength(udf::DescriptorTag* Tag, uint32_t TotalLength) {
  SetTagCrc(Tag, TotalLength);
  SetTagChecksum(Tag);
}

void SetTagChecksum(udf::DescriptorTag* Tag) { Tag->TagChecksum = udf::DescriptorChecksum(Tag); }

bool CheckDescriptorTag(const void* Descriptor, size_t BufferLength, uint32_t ExpectedLocation,
                        uint16_t ExpectedIdentifier) {
  if (!Descriptor || BufferLength < sizeof(udf::DescriptorTag)) return false;
  udf::DescriptorTag tag;
  // Copied out, so the descriptor may lie at an unaligned address.
  std::memcpy(&tag, Descriptor, sizeof tag);
  // Tested before the CRC, whose length field is only meaningful in an intact tag.
  if (udf::DescriptorChecksum(&tag) != tag.TagChecksum) return false;
  // A stored CRC of 0xFFFF once passed here for any CRC length past the buffer, unchecked.
  if (BufferLength - sizeof tag < tag.DescriptorCrcLength) return false;
  const uint8_t* body = static_cast<const uint8_t*>(Descriptor) + sizeof tag;
  if (udf::UdfCrc16(body, tag.DescriptorCrcLength) != tag.DescriptorCrc) return false;
  // An intact descriptor found at a block other than its recorded one is refused.
  return tag.TagLocation == ExpectedLocation && tag.TagIdentifier == ExpectedIdentifier;
}

int EncodeCs0(size_t Count, uint8_t CompressionId, const char16_t* Text, uint8_t* Out) {
  return udf::CompressUnicode(ULONG(Count), CompressionId, Text, Out);
}

// Answers the number of characters, without a terminator, or -1 for empty data or an unknown
// compression byte. With 16-bit text a lone last byte is dropped: 6 bytes give 2 characters.
int DecodeCs0(size_t Length, const uint8_t* Data, char16_t* Out) {
  if (Length == 0 || (Data[0] != udf::kCompression8 && Data[0] != udf::kCompression16)) return -1;
  const size_t step = Data[0] == udf::kCompression16 ? 2 : 1;
  size_t n = 0;
  for (size_t at = 1; at + step <= Length; at += step)
    Out[n++] = step == 2 ? char16_t((Data[at] << 8) | Data[at + 1]) : char16_t(Data[at]);
  return int(n);
}

void MakeDstring(uint8_t CompressionId, const char16_t* Text, uint8_t* Field, size_t FieldLength) {
  std::memset(Field, 0, FieldLength);
  if (FieldLength < 2) return;
  size_t length = 0;
  while (Text[length]) ++length;
  // The first byte holds the compression ID and the last the used length, so 32 bytes take 30
  // characters of 8 bits or 15 of 16 bits; longer text is cut.
  const size_t fits = (FieldLength - 2) / (CompressionId == udf::kCompression16 ? 2 : 1);
  const int written = EncodeCs0(std::min(length, fits), CompressionId, Text, Field);
  Field[FieldLength - 1] = written > 0 ? uint8_t(written) : 0;
}

void MakeAnsiDstring(const char* Text, uint8_t* Field, size_t FieldLength) {
  std::memset(Field, 0, FieldLength);
  if (FieldLength < 2) return;
  const size_t n = std::min(std::strlen(Text), FieldLength - 2);
  Field[0] = udf::kCompression8;
  std::memcpy(Field + 1, Text, n);
  // The length counts the compression byte: "ABC" stores 4.
  Field[FieldLength - 1] = uint8_t(n + 1);
}

// Out needs room for FieldLength - 2 characters; an unknown compression byte gives 0.
size_t DecodeDstring(const uint8_t* Field, char16_t* Out, size_t FieldLength) {
  if (FieldLength < 2) return 0;
  const int n = DecodeCs0(FieldLength - 1, Field, Out);
  return n < 0 ? 0 : size_t(n);
}

// Levels other than 102 and 200 count as 1.50.
uint16_t UdfRevisionOfLevel(int Level) { return Level == 102 ? 0x0102 : Level == 200 ? 0x0200 : 0x0150; }

void MakeDomainRegid(udf::EntityId* Regid, int Level, bool HardProtect, bool SoftProtect) {
  *Regid = {};
  // The terminating zero is not copied. The revision follows low byte first, so 0x0150 is stored
  // as 50 01.
  std::memcpy(Regid->Identifier, kDomainIdentifier, sizeof kDomainIdentifier - 1);
  WriteRevision(Regid->IdentifierSuffix, UdfRevisionOfLevel(Level));
  Regid->IdentifierSuffix[2] =
      (HardProtect ? kDomainHardWriteProtect : 0) | (SoftProtect ? kDomainSoftWriteProtect : 0);
}

void MakeUdfRegid(udf::EntityId* Regid, const char* Text, int Level) {
  *Regid = {};
  // Longer text is cut, and text that fills the identifier has no terminator.
  std::memcpy(Regid->Identifier, Text, std::min(std::strlen(Text), sizeof Regid->Identifier));
  WriteRevision(Regid->IdentifierSuffix, UdfRevisionOfLevel(Level));
  Regid->IdentifierSuffix[2] = OsClass;
}

void TimestampFromIsoDate(udf::Timestamp* Out, const IsoDate& Date) {
  *Out = {};
  const bool zoned = Date.GmtOffset >= kIsoOffsetMin && Date.GmtOffset <= kIsoOffsetMax;
  // ISO offsets count quarter hours: 4 becomes 60 minutes and the word 0x103C, -20 becomes -300
  // and 0x1ED4. Outside -48 to 52 the zone is stored as -2047, UDF's value for none given.
  Out->TypeAndTimezone = ZoneWord(zoned ? Date.GmtOffset * kIsoOffsetMinutes : kNoZoneOffset);
  Out->Year = SHORT(1900 + Date.YearsSince1900);
  Out->Month = Date.Month;
  Out->Day = Date.Day;
  Out->Hour = Date.Hour;
  Out->Minute = Date.Minute;
  Out->Second = Date.Second;
}

void MakeTimestampNow(udf::Timestamp* Out, bool Standard) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  long offsetSeconds = local.tm_gmtoff;
  if (Standard && local.tm_isdst > 0) offsetSeconds -= 3600;
  *Out = {};
  Out->TypeAndTimezone = ZoneWord(int(offsetSeconds / 60));
  Out->Year = SHORT(local.tm_year + 1900);
  Out->Month = UCHAR(local.tm_mon + 1);
  Out->Day = UCHAR(local.tm_mday);
  Out->Hour = UCHAR(local.tm_hour);
  Out->Minute = UCHAR(local.tm_min);
  Out->Second = UCHAR(local.tm_sec);
  // Nanoseconds to hundredths, rounded down: 987654321 gives 98.
  Out->Centiseconds = UCHAR(now.tv_nsec / 10000000);
}

// Strategy 4 with a single entry; the parent's partition reference stays 0.
void MakeIcbTag(udf::IcbTag* Tag, uint32_t ParentBlock, uint8_t FileType, uint16_t Flags) {
  *Tag = {};
  Tag->StrategyType = 4;
  Tag->MaximumNumberOfEntries = 1;
  Tag->FileType = FileType;
  Tag->ParentIcbLocation.LogicalBlockNumber = ParentBlock;
  Tag->Flags = Flags;
}

uint32_t FidLength(const udf::FileIdentifierDescriptor* Fid) {
  // Rounded up to a multiple of 4: a 5-byte name without implementation use makes 43 bytes, so 44.
  return (kFidFixedBytes + Fid->LengthOfImplementationUse + Fid->LengthOfFileIdentifier + 3) & ~3u;
}

// Two's complement in Bits bits: with 8, -1 becomes 255. Values outside -128 to 127 give 0, the
// same as a real 0.
uint32_t EncodeSignedBits(int32_t Value, int Bits) {
  if (Bits < 1 || Bits > 16) return 0;
  const int32_t half = 1 << (Bits - 1);
  if (Value >= half || Value < -half) return 0;
  return Value < 0 ? uint32_t(Value + (1 << Bits)) : uint32_t(Value);
}

int32_t DecodeSignedBits(uint32_t Field, int Bits) {
  if (Bits < 1 || Bits > 16 || Field >= (1u << Bits)) return 0;
  // A set top bit means negative: 240 in 8 bits is 240 - 256 = -16.
  return Field & (1u << (Bits - 1)) ? int32_t(Field) - (1 << Bits) : int32_t(Field);
}

}  // namespace image
