// Descriptor tags, d-strings, identifiers, timestamps and odd-width fields as the engine fills
// and checks them.
#include <gtest/gtest.h>
#include <image/descriptor_library.h>
#include <udf/primitives.h>

#include <cstring>
#include <vector>

namespace {

using namespace image;

// Holds the descriptor helpers to fixed values, on buffers in memory with no drive involved. Tags
// are built by InitDescriptorTag or FinishDescriptorTag and judged by CheckDescriptorTag, which
// relies on the CRC tested first. The signed bit fields tested on their own also carry the time
// zone inside a timestamp. Several helpers report bad input by a value such as 0, -1 or 0xFFFF,
// and the tests fix which one.
TEST(DescriptorLibrary, CrcOfKnownTexts) {
  EXPECT_EQ(0x31C3, udf::UdfCrc16("123456789", 9));
  EXPECT_EQ(0x9DD6, udf::UdfCrc16("abc", 3));
  // Two bytes are at hand and three are asked for, so the result is 0xFFFF and not the CRC of a
  // shorter text.
  EXPECT_EQ(0xFFFF, BoundedCrc("abc", 2, 3));
  EXPECT_EQ(0x9DD6, BoundedCrc("abc", 3, 3));
}

TEST(DescriptorLibrary, FileStructureTagsAreAlwaysVersion2) {
  struct Case {
    uint16_t Identifier, Asked, Written;
  } cases[] = {{261, 3, 2}, {257, 3, 2}, {262, 1, 2}, {260, 3, 3}, {1, 3, 3}, {256, 2, 2}};
  // The range of numbers does not decide the version: 257, 261 and 262 are written as 2 whether 3
  // or 1 was asked for, while 260, lying between them, keeps its 3.
  for (const Case& c : cases) {
    udf::DescriptorTag tag;
    InitDescriptorTag(&tag, c.Identifier, c.Asked, 7, 100);
    EXPECT_EQ(c.Written, tag.DescriptorVersion) << c.Identifier;
    EXPECT_EQ(udf::DescriptorChecksum(&tag), tag.TagChecksum);
  }
}

// A 512-byte descriptor with a valid tag at Location.
std::vector<uint8_t> Descriptor(uint16_t Identifier, uint32_t Location, uint16_t CrcLength = 496) {
  std::vector<uint8_t> d(512, 0x5A);
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(d.data());
  // The tag is made after the body is filled, since its CRC covers the body: 512 - 16 = 496 bytes.
  FinishDescriptorTag(tag, Location, CrcLength, Identifier, 3, 1);
  return d;
}

TEST(DescriptorLibrary, CheckDescriptorTagNeedsEveryPartToHold) {
  std::vector<uint8_t> d = Descriptor(2, 256);
  EXPECT_TRUE(CheckDescriptorTag(d.data(), d.size(), 256, 2));
  EXPECT_FALSE(CheckDescriptorTag(d.data(), d.size(), 257, 2)) << "location";
  EXPECT_FALSE(CheckDescriptorTag(d.data(), d.size(), 256, 1)) << "identifier";
  std::vector<uint8_t> body = d;
  // Byte 100 lies behind the 16-byte tag, so the tag's own checksum still holds and the CRC has to
  // catch the change.
  body[100] ^= 1;
  EXPECT_FALSE(CheckDescriptorTag(body.data(), body.size(), 256, 2)) << "CRC";
  std::vector<uint8_t> sum = d;
  // Byte 4 is the checksum itself; the CRC, which covers the body, still matches.
  sum[4] ^= 1;
  EXPECT_FALSE(CheckDescriptorTag(sum.data(), sum.size(), 256, 2)) << "checksum";
  EXPECT_FALSE(CheckDescriptorTag(d.data(), 15, 256, 2)) << "no whole tag";
  EXPECT_FALSE(CheckDescriptorTag(nullptr, 512, 256, 2));
}

TEST(DescriptorLibrary, CrcLengthPastTheBufferNeverPasses) {
  // A stored CRC of 0xFFFF with a CRC length past the bytes at hand: the bytes were never read.
  std::vector<uint8_t> d(64, 0);
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(d.data());
  tag->TagIdentifier = 2;
  tag->TagLocation = 256;
  tag->DescriptorCrcLength = 4000;
  // BoundedCrc also returns 0xFFFF when the length is too great, so comparing the two values alone
  // would accept this tag. Its identifier, location and checksum are right, which leaves the
  // length as the reason to refuse.
  tag->DescriptorCrc = 0xFFFF;
  SetTagChecksum(tag);
  EXPECT_FALSE(CheckDescriptorTag(d.data(), d.size(), 256, 2));
}

TEST(DescriptorLibrary, DstringsKeepToTheirField) {
  std::u16string text(100, u'\x263A');
  uint8_t field[128];
  MakeDstring(16, text.c_str(), field, sizeof field);
  EXPECT_EQ(16, field[0]);
  EXPECT_EQ(127, field[127]) << "63 characters of 2 bytes after the ID";
  // The 63rd character starts at 1 + 62 * 2 = 125, high byte first.
  EXPECT_EQ(0x26, field[125]);
  EXPECT_EQ(0x3A, field[126]);

  MakeDstring(8, u"Volume", field, 32);
  EXPECT_EQ(7, field[31]);
  char16_t decoded[32] = {};
  // The result counts the room in the field, 32 less the ID and the length byte, not the 6
  // characters; the text ends at its zero.
  EXPECT_EQ(30u, DecodeDstring(field, decoded, 32));
  EXPECT_EQ(std::u16string(u"Volume"), std::u16string(decoded));

  MakeAnsiDstring("A very long label that will not fit", field, 16);
  EXPECT_EQ(8, field[0]);
  // Of 16 bytes one is the ID and one the length, so 14 characters fit and the length byte says 14
  // + 1 = 15.
  EXPECT_EQ(15, field[15]);
  EXPECT_EQ(0, std::memcmp(field + 1, "A very long l", 13));

  EXPECT_EQ(-1, EncodeCs0(1, 9, u"x", field));
  // The literal is split because in one piece the letters a and b would be read as part of the hex
  // escape.
  EXPECT_EQ(-1, DecodeCs0(3, reinterpret_cast<const uint8_t*>("\x09" "ab"), decoded));
}

TEST(DescriptorLibrary, SignedBitFields) {
  struct Case {
    int32_t Value;
    int Bits;
    uint32_t Field;
  } cases[] = {{-300, 12, 3796}, {3000, 12, 0}, {2047, 12, 2047}, {-2048, 12, 2048},
               {2048, 12, 0},    {-1, 16, 0xFFFF}, {1, 0, 0},         {1, 17, 0}};
  // -300 in 12 bits is 4096 - 300 = 3796. Values outside -2048 to 2047, and widths of 0 or 17
  // bits, give 0, which a caller can't tell from a real zero.
  for (const Case& c : cases) EXPECT_EQ(c.Field, EncodeSignedBits(c.Value, c.Bits)) << c.Value << "/" << c.Bits;
  EXPECT_EQ(-300, DecodeSignedBits(3796, 12));
  EXPECT_EQ(2047, DecodeSignedBits(2047, 12));
  EXPECT_EQ(0, DecodeSignedBits(4096, 12)) << "wider than the field";
}

TEST(DescriptorLibrary, DomainIdentifierCarriesTheRevision) {
  udf::EntityId id;
  struct Case {
    int Level;
    uint16_t Revision;
  } cases[] = {{102, 0x0102}, {150, 0x0150}, {200, 0x0200}, {201, 0x0150}};
  for (const Case& c : cases) {
    MakeDomainRegid(&id, c.Level, false, false);
    // The string is built from exactly 23 bytes, as the field need not end in a zero; c_str then
    // stops at the padding.
    EXPECT_STREQ("*OSTA UDF Compliant", std::string(id.Identifier, 23).c_str());
    // The level's decimal digits become hex digits, low byte first: 150 is stored as 0x50, 0x01.
    // Level 201 is not carried over and falls back to 0x0150.
    EXPECT_EQ(c.Revision, id.IdentifierSuffix[0] | id.IdentifierSuffix[1] << 8) << c.Level;
    EXPECT_EQ(0, id.IdentifierSuffix[2]);
  }
  MakeDomainRegid(&id, 150, true, false);
  EXPECT_EQ(1, id.IdentifierSuffix[2]);
  MakeDomainRegid(&id, 150, false, true);
  EXPECT_EQ(2, id.IdentifierSuffix[2]) << "soft protection is its own bit";
}

TEST(DescriptorLibrary, IsoDatesKeepTheirZone) {
  struct Case {
    int8_t Offset;
    int Minutes;
  } cases[] = {{0, 0}, {4, 60}, {-20, -300}, {52, 780}, {-48, -720}, {53, -2047}, {-100, -2047}};
  for (const Case& c : cases) {
    udf::Timestamp t;
    TimestampFromIsoDate(&t, IsoDate{106, 7, 14, 23, 59, 30, c.Offset});
    EXPECT_EQ(0x1000, t.TypeAndTimezone & 0xF000);
    // The offset counts quarter hours: -20 * 15 = -300 minutes. 53 and -100 lie outside -48 to 52
    // and become -2047, the value for no zone given.
    EXPECT_EQ(c.Minutes, DecodeSignedBits(t.TypeAndTimezone & 0x0FFF, 12)) << int(c.Offset);
    // The year counts from 1900, so 106 is 2006.
    EXPECT_EQ(2006, t.Year);
    EXPECT_EQ(7, t.Month);
    EXPECT_EQ(59, t.Minute);
    EXPECT_EQ(30, t.Second);
    EXPECT_EQ(0, t.Centiseconds);
  }
}

TEST(DescriptorLibrary, IcbTagAndIdentifierLength) {
  udf::IcbTag icb;
  MakeIcbTag(&icb, 77, udf::FILE_TYPE_DIRECTORY, 0x0030);
  EXPECT_EQ(4, icb.StrategyType);
  EXPECT_EQ(1, icb.MaximumNumberOfEntries);
  EXPECT_EQ(77u, icb.ParentIcbLocation.LogicalBlockNumber);
  EXPECT_EQ(0, icb.ParentIcbLocation.PartitionReferenceNumber);
  udf::FileIdentifierDescriptor fid{};
  fid.LengthOfFileIdentifier = 5;
  // 38 fixed bytes and 5 of name make 43, rounded up to a multiple of 4: 44. Two more bytes make
  // 45, hence 48.
  EXPECT_EQ(44u, FidLength(&fid));
  fid.LengthOfImplementationUse = 2;
  EXPECT_EQ(48u, FidLength(&fid));
}

}  // namespace
