// The UDF value conversions: CRC and checksum, compressed Unicode, Dstrings, timestamps with
// their zone, allocation descriptors, extent lists and block arithmetic.
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <runtime/time.h>
#include <udf/primitives.h>

#include <cstring>
#include <string>
#include <vector>

namespace udf {
namespace {

// Checks each value conversion in memory, mostly from tables of inputs with the expected bytes or
// numbers. Dstrings, timestamps and short and long allocation descriptors are also written and
// then read back, so both directions have to agree. Many output buffers are filled with 0xEE or
// 0xAA first, which makes a byte the conversion left alone tell itself apart from one it cleared.
// The timestamp tests set the clock's zone bias, and their fixture puts it back to 0.
TEST(DescriptorChecks, CrcCheckValuesAndMissingBuffer) {
  struct Case {
    std::string bytes;
    USHORT crc;
  };
  const Case cases[] = {{"123456789", 0x31C3}, {"", 0}, {"A", 0x58E5}, {std::string(1, '\0'), 0}};
  for (const Case& c : cases) EXPECT_EQ(UdfCrc16(c.bytes.data(), ULONG(c.bytes.size())), c.crc) << c.bytes;
  EXPECT_EQ(UdfCrc16(nullptr, 9), 0);
}

// Every length and alignment agrees with the CRC worked out a bit at a time.
TEST(DescriptorChecks, CrcAgreesWithTheBitwiseDefinition) {
  std::vector<UCHAR> bytes(300);
  // 151 is odd, so the bytes run through all 256 values before the pattern repeats.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = UCHAR(i * 151 + 7);
  // The reference starts at 0, takes bits from the top and uses polynomial 0x1021. For a byte 0x01
  // the register is 0x0100, seven shifts bring it to 0x8000, and the eighth drops that bit and
  // leaves 0x1021.
  auto bitwise = [](const UCHAR* p, size_t n) {
    USHORT crc = 0;
    for (size_t i = 0; i < n; i++) {
      crc ^= USHORT(p[i] << 8);
      for (int bit = 0; bit < 8; bit++) crc = USHORT(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
  };
  // Lengths go up by one to 20 and then by 37, so short runs and leftover tails are both covered
  // at even and odd starts.
  for (size_t start : {0, 1, 3})
    for (size_t length = 0; length + start <= bytes.size(); length += length < 20 ? 1 : 37)
      ASSERT_EQ(UdfCrc16(bytes.data() + start, ULONG(length)), bitwise(bytes.data() + start, length))
          << start << "+" << length;
}

TEST(DescriptorChecks, ChecksumLeavesOutItsOwnByte) {
  DescriptorTag tag{};
  tag.TagIdentifier = TAG_FILE_ENTRY;
  tag.DescriptorVersion = 3;
  tag.TagLocation = 0x01020304;
  UCHAR sum = DescriptorChecksum(&tag);
  // The sum is taken over single bytes, so the identifier 0x0105 adds 5 and 1. A value in
  // TagChecksum must not change the result, or a stored tag could not be checked against its own
  // sum.
  EXPECT_EQ(sum, UCHAR(0x05 + 0x01 + 3 + 1 + 2 + 3 + 4));
  tag.TagChecksum = 0x77;
  EXPECT_EQ(DescriptorChecksum(&tag), sum);
  EXPECT_EQ(DescriptorChecksum(nullptr), 0);
}

TEST(CompressedUnicode, CompressBothIdsAndRefuseOthers) {
  const WCHAR text[] = u"A\u0142";
  UCHAR out[8] = {};
  // One id byte and two characters of two bytes, high byte first, make 5.
  EXPECT_EQ(CompressUnicode(2, kCompression16, text, out), 5);
  EXPECT_EQ(std::vector<UCHAR>(out, out + 5), (std::vector<UCHAR>{16, 0x00, 'A', 0x01, 0x42}));
  EXPECT_EQ(CompressUnicodeString(out, u"ab", kCompression8), 3);
  EXPECT_EQ(std::vector<UCHAR>(out, out + 3), (std::vector<UCHAR>{8, 'a', 'b'}));
  UCHAR untouched[4] = {9, 9, 9, 9};
  EXPECT_EQ(CompressUnicode(2, 7, text, untouched), -1);
  EXPECT_EQ(untouched[0], 9);
  EXPECT_TRUE(NeedsUnicode16(text));
  // U+00FF is the largest character one byte can hold, so this text still fits the 8-bit form.
  EXPECT_FALSE(NeedsUnicode16(u"\u00FFabc"));
}

TEST(CompressedUnicode, UncompressStopsAtZeroAndDropsAnOddByte) {
  const UCHAR sixteen[] = {0x00, 'A', 0x01, 0x42, 0x00, 'C', 0x00};
  WCHAR out[8];
  // Seven bytes are three whole characters and one left over. The zero high bytes of 'A' and 'C'
  // do not end the text, because a character is judged as a pair.
  EXPECT_EQ(UncompressUnicode(out, sixteen, kCompression16, 7), 3u);
  EXPECT_EQ(std::u16string(out, 3), u"A\u0142C");
  const UCHAR eight[] = {'x', 0, 'y', 'z'};
  std::memset(out, 0xAA, sizeof(out));
  // The count of 2 takes in 'x' and the zero that ended the text.
  EXPECT_EQ(UncompressUnicode(out, eight, kCompression8, 4), 2u);
  EXPECT_EQ(out[0], u'x');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0xAAAA);  // only the first ByteLength bytes of the output are cleared
  std::memset(out, 0xAA, sizeof(out));
  // An unknown id gives no characters, yet the first four bytes of the output are cleared all the
  // same.
  EXPECT_EQ(UncompressUnicode(out, eight, 254, 4), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0xAAAA);
}

TEST(CompressedUnicode, FieldStopsAtTerminatorAndNeverPassesItsEnd) {
  UCHAR field[7];
  std::memset(field, 0xEE, sizeof(field));
  // The field carries no compression id. Four bytes of text are followed by zeros up to the end,
  // and the result counts those too.
  EXPECT_EQ(CompressUnicodeField(field, u"ab", kCompression16, 7), 7u);
  EXPECT_EQ(std::vector<UCHAR>(field, field + 7), (std::vector<UCHAR>{0, 'a', 0, 'b', 0, 0, 0}));
  std::memset(field, 0xEE, sizeof(field));
  EXPECT_EQ(CompressUnicodeField(field, u"abcdef", kCompression16, 5), 4u);  // whole characters only
  EXPECT_EQ(field[4], 0xEE);
  // A null text is treated as an empty one and clears the whole field.
  EXPECT_EQ(CompressUnicodeField(field, nullptr, kCompression8, 7), 7u);
  EXPECT_TRUE(IsFilledWith(field, 7, 0));
}

TEST(Dstrings, TruncationAndUsedCount) {
  struct Case {
    const char* text;
    ULONG field;
    ULONG kept;
  };
  const std::string forty(40, 'k');
  // A field gives its first byte to the compression id and its last to the count, so 32 bytes keep
  // 30 characters, 3 bytes keep one and 2 bytes keep none. With nothing kept the whole field is
  // zero, the id included.
  const Case cases[] = {{forty.c_str(), 32, 30}, {"", 32, 0}, {nullptr, 32, 0}, {"ab", 2, 0}, {"abc", 3, 1}, {"ab", 32, 2}};
  for (const Case& c : cases) {
    std::vector<UCHAR> field(c.field, 0xEE);
    MakeDstringFromText(field.data(), c.field, c.text);
    if (c.kept == 0) {
      EXPECT_TRUE(IsFilledWith(field.data(), c.field, 0)) << c.field;
      continue;
    }
    EXPECT_EQ(field[0], kCompression8);
    // The count includes the id byte: 30 characters kept give 31.
    EXPECT_EQ(field.back(), c.kept + 1);
    EXPECT_TRUE(IsFilledWith(field.data() + 1 + c.kept, c.field - 2 - c.kept, 0));
    WCHAR back[64];
    ASSERT_TRUE(ReadDstring(field.data(), c.field, back, 64));
    EXPECT_EQ(std::u16string(back).size(), c.kept);
  }
  std::u16string twenty(20, u'\u0101');
  UCHAR field[32];
  MakeDstringFromUnicode(field, 32, twenty.c_str());
  EXPECT_EQ(field[0], kCompression16);
  EXPECT_EQ(field[31], 31);
  WCHAR back[64];
  ASSERT_TRUE(ReadDstring(field, 32, back, 64));
  // The 30 bytes between id and count hold 15 two-byte characters, so the count is again 31.
  EXPECT_EQ(std::u16string(back), twenty.substr(0, 15));
}

TEST(Dstrings, MalformedFieldsReadAsErrors) {
  UCHAR field[8] = {8, 'a', 'b', 0, 0, 0, 0, 8};  // the count runs into the length byte
  WCHAR out[16];
  EXPECT_FALSE(ReadDstring(field, 8, out, 16));
  // A count of 3 covers the id, 'a' and 'b' and is valid, so the refusal that follows comes from
  // the id alone.
  field[7] = 3;
  field[0] = 9;  // unknown compression
  EXPECT_FALSE(ReadDstring(field, 8, out, 16));
  field[0] = 8;
  ASSERT_TRUE(ReadDstring(field, 8, out, 2));  // cut to the output
  EXPECT_EQ(std::u16string(out), u"a");
}

TEST(Charspecs, TypeAndPaddedText) {
  Charspec cs;
  std::memset(&cs, 0xEE, sizeof(cs));
  MakeCharspec(&cs, 0, "OSTA Compressed Unicode");
  EXPECT_EQ(cs.CharacterSetType, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cs.CharacterSetInfo)), "OSTA Compressed Unicode");
  // The text takes 23 bytes and zeros fill the other 40 of the 63.
  EXPECT_TRUE(IsFilledWith(cs.CharacterSetInfo + 23, 40, 0));
}

class Timestamps : public ::testing::Test {
 protected:
  // The bias outlives a test, and a later one would read its timestamps in the wrong zone.
  void TearDown() override { NtClockSetZoneBias(0); }
};

TEST_F(Timestamps, ZoneBiasGoesIntoTheLowTwelveBits) {
  struct Case {
    LONG bias;
    USHORT typeAndZone;
  };
  // The top four bits hold type 1 and the rest the zone in minutes as a signed 12-bit number: -5
  // hours is -300, or 0xED4. Seconds are cut toward zero, so -90 gives -1 (0xFFF) and 30 gives 0.
  // A bias of exactly 0 is written as 0x801 (-2047), which stands for no zone.
  const Case cases[] = {{0, 0x1801}, {3600, 0x103C}, {-5 * 3600, 0x1ED4}, {-90, 0x1FFF}, {30, 0x1000}};
  for (const Case& c : cases) {
    Timestamp ts;
    TimestampFromUnixTime(&ts, 1000000000, c.bias);
    EXPECT_EQ(ts.TypeAndTimezone, c.typeAndZone) << c.bias;
    EXPECT_EQ(ts.Year, 2001);
    EXPECT_EQ(ts.Month, 9);
    EXPECT_EQ(ts.Day, 9);
    EXPECT_EQ(ts.Hour, 1);
    EXPECT_EQ(ts.Minute, 46);
    EXPECT_EQ(ts.Second, 40);
    EXPECT_EQ(ts.Centiseconds + ts.HundredsOfMicroseconds + ts.Microseconds, 0);
  }
}

TEST_F(Timestamps, RoundTripsAcrossZones) {
  // Written in one zone, read in another: the value moves by the difference of the zones.
  struct Case {
    LONG writerBias, readerBias;
  };
  const Case cases[] = {{0, 0}, {3600, 3600}, {3600, 0}, {-18000, 7200}, {0, 3600}};
  // The last time lies a day below the signed 32-bit limit, so the largest shift here, 25200
  // seconds, does not pass it.
  const LocalTime times[] = {0, 86399, 951782400 /* 2000-02-29 */, 2147483647 - 86400};
  for (const Case& c : cases)
    for (LocalTime t : times) {
      Timestamp ts;
      TimestampFromUnixTime(&ts, t, c.writerBias);
      // The clock takes its bias in units of 100 ns.
      NtClockSetZoneBias(LONGLONG(c.readerBias) * 10000000);
      // A writer bias of 0 is stored as no zone, so the reader keeps the value unshifted.
      // Otherwise -18000 read at 7200 moves it forward by 25200 seconds.
      LocalTime expected = c.writerBias == 0 ? t : t + c.readerBias - c.writerBias;
      EXPECT_EQ(TimestampToUnixTime(&ts), expected) << t << " " << c.writerBias << " " << c.readerBias;
    }
}

TEST_F(Timestamps, OtherTypesAndZonelessStampsAreLocalTime) {
  NtClockSetZoneBias(3600LL * 10000000);
  Timestamp ts{};
  ts.Year = 2001, ts.Month = 9, ts.Day = 9, ts.Hour = 1, ts.Minute = 46, ts.Second = 40;
  for (USHORT typeAndZone : {USHORT(0x0000 | 60), USHORT(0x2000 | 60), USHORT(0x1801)}) {
    ts.TypeAndTimezone = typeAndZone;
    EXPECT_EQ(TimestampToUnixTime(&ts), 1000000000) << typeAndZone;
  }
  ts.Month = 13;  // malformed: no wild value
  EXPECT_EQ(TimestampToUnixTime(&ts), 0);
}

TEST(AllocationDescriptors, FieldCodecs) {
  Extent e;
  e.Block = 0x11223344;
  e.SetLength(0x2345);
  e.SetKind(ExtentAllocated);
  e.Partition = 3;
  EXPECT_EQ(e.Length(), 0x2345u);
  EXPECT_EQ(e.Kind(), ExtentAllocated);
  // Kind and length share one word with the kind in the top two bits, so a new length has to keep
  // them: 0x1000 with kind 1 is 0x40001000.
  e.SetLength(0x1000);
  EXPECT_EQ(e.Kind(), ExtentAllocated);

  UCHAR out[20];
  std::memset(out, 0xEE, sizeof(out));
  ULONG size = 0;
  ExtentToAllocationDescriptor(out, e, &size, AD_SHORT);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::vector<UCHAR>(out, out + 9), (std::vector<UCHAR>{0x00, 0x10, 0x00, 0x40, 0x44, 0x33, 0x22, 0x11, 0xEE}));
  Extent back = ExtentFromShortAd(*reinterpret_cast<ShortAd*>(out));
  EXPECT_EQ(back.Block, e.Block);
  EXPECT_EQ(back.LengthAndKind, e.LengthAndKind);
  // The short form has no partition field, so the reader cannot recover the 3.
  EXPECT_EQ(back.Partition, kNoPartition);

  std::memset(out, 0xEE, sizeof(out));
  ExtentToAllocationDescriptor(out, e, &size, AD_LONG);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(std::vector<UCHAR>(out, out + 17),
            (std::vector<UCHAR>{0x00, 0x10, 0x00, 0x40, 0x44, 0x33, 0x22, 0x11, 3, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
  back = ExtentFromLongAd(*reinterpret_cast<LongAd*>(out));
  EXPECT_EQ(back.Partition, 3);

  // An unknown descriptor type leaves the caller's size as it was.
  size = 99;
  ExtentToAllocationDescriptor(out, e, &size, 2);
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(AllocationDescriptorSize(AD_SHORT), 8u);
  EXPECT_EQ(AllocationDescriptorSize(AD_LONG), 16u);

  // The length and kind come from bytes 0 to 3 and the address from byte 12 on; the words 1 and 2
  // between them must not end up in the extent.
  const UCHAR ext[20] = {0x00, 0x08, 0, 0x80, 1, 0, 0, 0, 2, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 5, 0, 0, 0};
  back = ExtentFromExtAd(*reinterpret_cast<const ExtAd*>(ext));
  EXPECT_EQ(back.Block, 0x12345678u);
  EXPECT_EQ(back.Partition, 5);
  EXPECT_EQ(back.Kind(), ExtentUnallocated);
  EXPECT_EQ(back.Length(), 0x800u);
}

TEST(ExtentLists, AppendReplaceFreeTailAndSums) {
  auto make = [](std::initializer_list<ULONG> lengths) {
    ExtentList l;
    ULONG block = 0;
    for (ULONG len : lengths) {
      Extent e;
      e.Block = block++;
      e.LengthAndKind = len | (ULONG(ExtentAllocated) << kExtentKindShift);
      EXPECT_TRUE(l.PushBack(e));
    }
    return l;
  };
  ExtentList a = make({1, 2048});
  ExtentList b = make({2049});
  a.Append(b);
  // Appending moves the nodes over and leaves the source list empty.
  EXPECT_EQ(b.Head, nullptr);
  EXPECT_EQ(a.Count(), 3u);
  // Each extent is rounded up by itself: 1, 2048 and 2049 bytes take 1, 1 and 2 blocks.
  EXPECT_EQ(a.RoundedLength(2048), 2048u + 2048 + 4096);
  EXPECT_EQ(a.CountBlocks(2048), 4u);
  ExtentList c = make({10, 20});
  // The second node gives way to both nodes of the other list, so the lengths become 1, 10, 20,
  // 2049.
  a.Replace(a.Head->Next, c);
  EXPECT_EQ(a.Count(), 4u);
  EXPECT_EQ(a.Head->Next->Value.Length(), 10u);
  EXPECT_EQ(a.Head->Next->Next->Next->Value.Length(), 2049u);
  ExtentList empty;
  // Replacing a node with an empty list removes it, here the head itself.
  a.Replace(a.Head, empty);
  EXPECT_EQ(a.Count(), 3u);
  // The given node stays and those after it are freed.
  a.FreeTail(a.Head);
  EXPECT_EQ(a.Count(), 1u);
  a.Clear();
  EXPECT_EQ(a.Head, nullptr);
}

TEST(BlockArithmetic, PowerOfTwoAndOtherSizesAgree) {
  // 6144 and 3000 are not powers of two, so shifts and masks alone would give wrong results for
  // them.
  const ULONG sizes[] = {256, 512, 1024, 2048, 4096, 6144, 16384, 32768, 65536, 3000};
  const ULONG values[] = {0, 1, 2047, 2048, 2049, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
  for (ULONG size : sizes)
    for (ULONG v : values) {
      EXPECT_EQ(RoundDownToBlock(v, size), v / size * size);
      Quotient32 q = DivideByBlock(v, size);
      EXPECT_EQ(q.Quotient, v / size);
      EXPECT_EQ(q.Remainder, v % size);
      // The expected value is worked out in 64 bits, because 0xFFFFFFFF + size - 1 would wrap in
      // 32.
      EXPECT_EQ(DivideByBlockRoundUp(v, size), ULONG((ULONGLONG(v) + size - 1) / size)) << v << "/" << size;
      ULONGLONG big = ULONGLONG(v) << 20;
      EXPECT_EQ(RoundUpToBlock64(big + 1, size), (big + size) / size * size);
      EXPECT_EQ(DivideByBlock64(big + 7, size).Quotient, (big + 7) / size);
      EXPECT_EQ(DivideByBlockRoundUp64(big + 1, size), (big + size) / size);
    }
  EXPECT_EQ(RoundUpToBlock(2049, 2048), 4096u);
  EXPECT_EQ(DivideByBlock(5000, 0).Quotient, 0u);  // a zero block size never divides
  EXPECT_EQ(DivideByBlockRoundUp64(5000, 0), 0u);
}

TEST(SmallChecks, BitsBytesAndNames) {
  EXPECT_EQ(CountBits(0), 0u);
  EXPECT_EQ(CountBits(0xFFFFFFFF), 32u);
  EXPECT_EQ(CountBits(0x80000001), 2u);
  const UCHAR bytes[] = {7, 7, 7};
  EXPECT_TRUE(IsFilledWith(bytes, 3, 7));
  EXPECT_FALSE(IsFilledWith(bytes, 3, 0));
  // Zero bytes count as filled with any value, though the buffer holds sevens.
  EXPECT_TRUE(IsFilledWith(bytes, 0, 0));
  struct Case {
    const WCHAR* name;
    bool expected;
  };
  const Case cases[] = {{u"Non-Allocatable Space", true}, {u"Non-Allocatable List", true},
                        {u"non-allocatable space", false}, {u"Non-Allocatable Spaces", false},
                        {u"Non-Allocatable ", false}, {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(IsNonAllocatableName(c.name), c.expected);
  const WCHAR* a[] = {u"dir", u"File.txt", nullptr};
  const WCHAR* b[] = {u"DIR", u"file.TXT", nullptr};
  const WCHAR* c[] = {u"DIR", nullptr};
  // Names compare without regard to case, and the null entry ends a list. A shorter list must
  // differ whichever side it is on.
  EXPECT_TRUE(NameListsEqual(a, b));
  EXPECT_FALSE(NameListsEqual(a, c));
  EXPECT_FALSE(NameListsEqual(c, a));
}

}  // namespace
}  // namespace udf
