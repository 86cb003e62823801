// Stateless builders and checks of the recurring pieces of ECMA-167 and OSTA UDF structures
// for the engine's reader and writers: descriptor tags, d-strings, entity identifiers,
// timestamps, ICB tags and two's-complement fields of odd widths. The records are the UDF
// layer's (udf/ecma167.h, udf/osta_udf.h); this fixes how the engine fills them.
#pragma once
#include <udf/ecma167.h>

#include <cstddef>
#include <cstdint>

namespace image {

// The CRC of ECMA-167 (CRC-16/XMODEM) over Length bytes; 0xFFFF when fewer are Available.
uint16_t BoundedCrc(const void* Data, size_t Available, size_t Length);

// Tags. Identifiers 257, 258, 259, 261 and 262 are always written as version 2.
void InitDescriptorTag(udf::DescriptorTag* Tag, uint16_t Identifier, uint16_t Version, uint16_t SerialNumber,
                       uint32_t Location);
// Fills the tag and the CRC over CrcLength bytes after it (the tag heads that many more).
void FinishDescriptorTag(udf::DescriptorTag* Tag, uint32_t Location, uint16_t CrcLength, uint16_t Identifier,
                         uint16_t Version, uint16_t SerialNumber);
// CRC over the tag's own CRC length, then the checksum.
void RefreshDescriptorTag(udf::DescriptorTag* Tag);
void FinishTagWithLength(udf::DescriptorTag* Tag, uint32_t TotalLength);
void SetTagCrc(udf::DescriptorTag* Tag, uint32_t TotalLength);
void SetTagChecksum(udf::DescriptorTag* Tag);
// True when checksum, CRC, location and identifier all hold for a descriptor of which
// BufferLength bytes are at hand. A CRC length past the buffer never passes: the bytes it
// covers were not read.
bool CheckDescriptorTag(const void* Descriptor, size_t BufferLength, uint32_t ExpectedLocation,
                        uint16_t ExpectedIdentifier);

// OSTA compressed Unicode of Count characters; -1 for a compression ID other than 8 or 16.
int EncodeCs0(size_t Count, uint8_t CompressionId, const char16_t* Text, uint8_t* Out);
// Decodes Length bytes (ID byte first) into Out; -1 for an unknown ID.
int DecodeCs0(size_t Length, const uint8_t* Data, char16_t* Out);
// A d-string: as many characters as fit, the encoded length in the field's last byte.
void MakeDstring(uint8_t CompressionId, const char16_t* Text, uint8_t* Field, size_t FieldLength);
void MakeAnsiDstring(const char* Text, uint8_t* Field, size_t FieldLength);
// FieldLength - 1 bytes after the ID byte, ignoring the stored length; not terminated.
// Answers the characters written (Out holds FieldLength - 1 at most).
size_t DecodeDstring(const uint8_t* Field, char16_t* Out, size_t FieldLength);

// Entity identifiers. Level 102 and 200 name those UDF revisions; any other level 1.50.
void MakeDomainRegid(udf::EntityId* Regid, int Level, bool HardProtect, bool SoftProtect);
void MakeUdfRegid(udf::EntityId* Regid, const char* Text, int Level);
uint16_t UdfRevisionOfLevel(int Level);
// The operating system class written in identifier suffixes; process-wide, 0 unless set.
extern uint8_t OsClass;

// An ISO 9660 recording date as a directory record carries it (ECMA-119 9.1.5).
struct IsoDate {
  uint8_t YearsSince1900, Month, Day, Hour, Minute, Second;
  int8_t GmtOffset;  // in 15-minute steps, -48 to +52
};
// Type 1 (local) with the date's own zone; fields copied, sub-seconds 0. An offset outside
// ECMA-119's range is taken as no zone given.
void TimestampFromIsoDate(udf::Timestamp* Out, const IsoDate& Date);
// The current local time with its zone (with the daylight correction unless Standard).
void MakeTimestampNow(udf::Timestamp* Out, bool Standard = false);

void MakeIcbTag(udf::IcbTag* Tag, uint32_t ParentBlock, uint8_t FileType, uint16_t Flags);
// 38 + implementation use + identifier, rounded up to a multiple of 4.
uint32_t FidLength(const udf::FileIdentifierDescriptor* Fid);

// Value as a Bits-wide two's-complement field (1 to 16 bits); 0 when it does not fit.
uint32_t EncodeSignedBits(int32_t Value, int Bits);
int32_t DecodeSignedBits(uint32_t Field, int Bits);

}  // namespace image
