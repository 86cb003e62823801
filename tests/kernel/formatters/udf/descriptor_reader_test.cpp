// The descriptor readers refuse every length, count and offset that does not fit the bytes.
#include <gtest/gtest.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace udf {
namespace {

// Builds descriptors byte by byte, seals them and checks which status the readers return. Sealed
// fills in the fields and then the tag, so a malformed record carries a valid checksum and CRC and
// is refused for the field under test. Records are sealed for this one location and read back with
// it, except where a wrong location is the point. Several refused records have a neighbour that
// just fits, which pins the limit from both sides.
constexpr ULONG kLocation = 7;

// A record of Size bytes with a sealed tag, after Fill has set its fields.
std::vector<UCHAR> Sealed(USHORT Id, ULONG Size, const std::function<void(UCHAR*)>& Fill) {
  // Fields that Fill leaves alone are zero, so a case only has to set the lengths and counts it is
  // about.
  std::vector<UCHAR> bytes(Size, 0);
  Fill(bytes.data());
  // Sealing comes after Fill because the CRC covers the fields; a value written later would make
  // the record fail as DESCRIPTOR_BAD_CRC before its lengths are looked at.
  SealDescriptor(bytes.data(), Size, Id, 3, 1, kLocation);
  return bytes;
}

// The type is named at the call because it decides how many bytes are written: a plain literal
// would be an int and fill four bytes, even in a two-byte field.
template <typename T>
void Put(UCHAR* At, T Value) {
  std::memcpy(At, &Value, sizeof(T));
}

TEST(DescriptorTags, SealedTagsCheckAndDamageIsNamed) {
  std::vector<UCHAR> td = Sealed(TAG_TERMINATING, 512, [](UCHAR*) {});
  EXPECT_EQ(CheckDescriptor(td.data(), 512, kLocation, TAG_TERMINATING), DESCRIPTOR_OK);
  EXPECT_EQ(CheckDescriptor(td.data(), 512, kLocation + 1, kAnyTag), DESCRIPTOR_BAD_LOCATION);
  EXPECT_EQ(CheckDescriptor(td.data(), 512, kLocation, TAG_FILE_ENTRY), DESCRIPTOR_WRONG_KIND);
  EXPECT_EQ(CheckDescriptor(td.data(), 100, kLocation, kAnyTag), DESCRIPTOR_BAD_CRC);  // CRC runs past
  // One byte less than the 16-byte tag, so no field of it may be read.
  EXPECT_EQ(CheckDescriptor(td.data(), 15, kLocation, kAnyTag), DESCRIPTOR_TOO_SHORT);
  EXPECT_EQ(CheckDescriptor(nullptr, 512, kLocation, kAnyTag), DESCRIPTOR_TOO_SHORT);
  // Byte 100 lies behind the tag, so the tag's checksum still holds and only the CRC notices the
  // change.
  td[100] ^= 1;
  EXPECT_EQ(CheckDescriptor(td.data(), 512, kLocation, kAnyTag), DESCRIPTOR_BAD_CRC);
  td[5] ^= 1;  // the reserved byte is under the checksum
  // The CRC is still wrong from the change to byte 100, so this result also fixes the order: the
  // checksum is tested before the CRC.
  EXPECT_EQ(CheckDescriptor(td.data(), 512, kLocation, kAnyTag), DESCRIPTOR_BAD_CHECKSUM);
  // A tag whose CRC covers only itself still needs the bytes of the whole fixed record.
  std::vector<UCHAR> pd(64, 0);
  SealDescriptor(pd.data(), 16, TAG_PARTITION, 3, 1, kLocation);
  // The caller accepts any tag here, so the size required must follow from the identifier in the
  // tag itself.
  EXPECT_EQ(CheckDescriptor(pd.data(), 64, kLocation, kAnyTag), DESCRIPTOR_TOO_SHORT);
}

struct MalformedCase {
  const char* what;
  std::vector<UCHAR> bytes;
  std::function<DescriptorStatus(const std::vector<UCHAR>&)> read;
  DescriptorStatus expected;
};

TEST(DescriptorReaders, MalformedRecordsAreErrors) {
  auto readFe = [](const std::vector<UCHAR>& b) {
    FileEntryView v;
    return ReadFileEntry(b.data(), ULONG(b.size()), kLocation, &v);
  };
  auto readFid = [](const std::vector<UCHAR>& b) {
    FileIdentifierView v;
    return ReadFileIdentifier(b.data(), ULONG(b.size()), kLocation, &v);
  };
  auto readLvid = [](const std::vector<UCHAR>& b) {
    IntegrityView v;
    return ReadIntegrity(b.data(), ULONG(b.size()), kLocation, &v);
  };
  // ReadPartitionMaps takes no location, unlike the other readers here; it works on a logical
  // volume descriptor and the number of bytes behind it.
  auto readMaps = [](const std::vector<UCHAR>& b) {
    PartitionMapView maps[kMaxPartitionMaps];
    ULONG count;
    return ReadPartitionMaps(reinterpret_cast<const LogicalVolumeDescriptor*>(b.data()), ULONG(b.size()), maps, &count);
  };
  auto readSparing = [](const std::vector<UCHAR>& b) {
    SparingTableView v;
    return ReadSparingTable(b.data(), ULONG(b.size()), kLocation, &v);
  };
  auto readBitmap = [](const std::vector<UCHAR>& b) {
    SpaceBitmapView v;
    return ReadSpaceBitmap(b.data(), ULONG(b.size()), kLocation, &v);
  };
  auto readAed = [](const std::vector<UCHAR>& b) {
    AllocationExtentView v;
    return ReadAllocationExtent(b.data(), ULONG(b.size()), kLocation, &v);
  };
  auto readUsd = [](const std::vector<UCHAR>& b) {
    UnallocatedSpaceView v;
    return ReadUnallocatedSpace(b.data(), ULONG(b.size()), kLocation, &v);
  };
  // The tag identifier of a sparing table is 0, so this name is what identifies it. It starts at
  // 17, after the flags byte of the entity identifier. Entries of 8 bytes follow at 56: 249 of
  // them end exactly at 2048, and 250 would need 2056.
  auto sparingId = [](UCHAR* d) { std::memcpy(d + 17, "*UDF Sparing Table", 18); };
  // Wrapping cases pick values whose 32-bit sum or product looks small: 176 + 16 + 0xFFFFFFF8
  // comes out as 184, and 0x20000000 entries of 8 bytes as 0. The others miss by little: 216 +
  // 1833 is 2049 in a block of 2048, 129 bits need 17 bytes where 16 are given, and a file
  // identifier of 38 + 1 bytes is padded to 40 but has 39.
  const MalformedCase cases[] = {
      {"fe ad length wraps", Sealed(TAG_FILE_ENTRY, 2048, [](UCHAR* d) { Put<ULONG>(d + 168, 16), Put<ULONG>(d + 172, 0xFFFFFFF8); }),
       readFe, DESCRIPTOR_BAD_LENGTH},
      {"efe ea past block", Sealed(TAG_EXTENDED_FILE_ENTRY, 2048, [](UCHAR* d) { Put<ULONG>(d + 208, 2048 - 215); }),
       readFe, DESCRIPTOR_BAD_LENGTH},
      {"fe fits", Sealed(TAG_FILE_ENTRY, 2048, [](UCHAR* d) { Put<ULONG>(d + 168, 16), Put<ULONG>(d + 172, 2048 - 192); }),
       readFe, DESCRIPTOR_OK},
      {"fid implementation use past end", Sealed(TAG_FILE_IDENTIFIER, 64, [](UCHAR* d) { Put<USHORT>(d + 36, 0xFFFF); }),
       readFid, DESCRIPTOR_BAD_LENGTH},
      {"fid padding past end", Sealed(TAG_FILE_IDENTIFIER, 39, [](UCHAR* d) { d[19] = 1; }), readFid,
       DESCRIPTOR_BAD_LENGTH},
      {"fid fits", Sealed(TAG_FILE_IDENTIFIER, 40, [](UCHAR* d) { d[19] = 2; }), readFid, DESCRIPTOR_OK},
      {"lvid count wraps", Sealed(TAG_LOGICAL_VOLUME_INTEGRITY, 512, [](UCHAR* d) { Put<ULONG>(d + 72, 0x20000000); }),
       readLvid, DESCRIPTOR_BAD_LENGTH},
      {"lvid implementation use past end",
       Sealed(TAG_LOGICAL_VOLUME_INTEGRITY, 512, [](UCHAR* d) { Put<ULONG>(d + 72, 1), Put<ULONG>(d + 76, 512 - 87); }),
       readLvid, DESCRIPTOR_BAD_LENGTH},
      {"maps of length 0", Sealed(TAG_LOGICAL_VOLUME, 2048, [](UCHAR* d) { Put<ULONG>(d + 264, 64), Put<ULONG>(d + 268, 3); }),
       readMaps, DESCRIPTOR_BAD_LENGTH},
      {"map table past block", Sealed(TAG_LOGICAL_VOLUME, 2048, [](UCHAR* d) { Put<ULONG>(d + 264, 0xFFFFFFF0); }),
       readMaps, DESCRIPTOR_BAD_LENGTH},
      {"more maps than the table", Sealed(TAG_LOGICAL_VOLUME, 2048, [](UCHAR* d) {
         // The table's 6 bytes are used up by the first map, of type 1 and length 6, so the second
         // one counted has no bytes left although the block goes on.
         Put<ULONG>(d + 264, 6), Put<ULONG>(d + 268, 2), d[440] = 1, d[441] = 6; }),
       readMaps, DESCRIPTOR_BAD_LENGTH},
      {"one physical map", Sealed(TAG_LOGICAL_VOLUME, 2048, [](UCHAR* d) {
         // The same bytes with a count of 1 are accepted, so the refusal above is due to the count
         // alone.
         Put<ULONG>(d + 264, 6), Put<ULONG>(d + 268, 1), d[440] = 1, d[441] = 6; }),
       readMaps, DESCRIPTOR_OK},
      {"sparing entries past block", Sealed(0, 2048, [&](UCHAR* d) { sparingId(d), Put<USHORT>(d + 48, 250); }),
       readSparing, DESCRIPTOR_BAD_LENGTH},
      {"sparing without identifier", Sealed(0, 2048, [](UCHAR*) {}), readSparing, DESCRIPTOR_BAD_IDENTIFIER},
      {"sparing fits", Sealed(0, 2048, [&](UCHAR* d) { sparingId(d), Put<USHORT>(d + 48, 249); }), readSparing,
       DESCRIPTOR_OK},
      {"bitmap bits beyond bytes", Sealed(TAG_SPACE_BITMAP, 2048, [](UCHAR* d) { Put<ULONG>(d + 16, 129), Put<ULONG>(d + 20, 16); }),
       readBitmap, DESCRIPTOR_BAD_LENGTH},
      {"bitmap bytes past block", Sealed(TAG_SPACE_BITMAP, 2048, [](UCHAR* d) { Put<ULONG>(d + 16, 8), Put<ULONG>(d + 20, 2025); }),
       readBitmap, DESCRIPTOR_BAD_LENGTH},
      {"aed past block", Sealed(TAG_ALLOCATION_EXTENT, 2048, [](UCHAR* d) { Put<ULONG>(d + 20, 2025); }), readAed,
       DESCRIPTOR_BAD_LENGTH},
      {"usd count past block", Sealed(TAG_UNALLOCATED_SPACE, 2048, [](UCHAR* d) { Put<ULONG>(d + 20, 0x20000000); }),
       readUsd, DESCRIPTOR_BAD_LENGTH},
  };
  // The views are local to the lambdas and dropped, so only the status is compared; the case's
  // text names the record that failed.
  for (const MalformedCase& c : cases) EXPECT_EQ(c.read(c.bytes), c.expected) << c.what;
}

TEST(DescriptorReaders, AllocationDescriptorRunsStopAtZeroAndRefuseRagged) {
  // Room for three long descriptors of 16 bytes, of which only the first is set. The second has
  // length 0 and ends the run, so the list holds one extent and not three.
  std::vector<UCHAR> run(3 * sizeof(LongAd), 0);
  Put<ULONG>(run.data(), 4096);
  Put<ULONG>(run.data() + 4, 100);
  Put<USHORT>(run.data() + 8, 1);
  ExtentList list;
  ASSERT_EQ(ReadAllocationDescriptors(run.data(), ULONG(run.size()), ICB_FLAG_AD_LONG, 0, &list), DESCRIPTOR_OK);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Head->Value.Block, 100u);
  EXPECT_EQ(list.Head->Value.Partition, 1);
  list.Clear();
  // Read as short descriptors, the same bytes still give length 4096 and block 100 first. A short
  // descriptor has no partition field, so the number comes from the argument, 5.
  ASSERT_EQ(ReadAllocationDescriptors(run.data(), 16, ICB_FLAG_AD_SHORT, 5, &list), DESCRIPTOR_OK);
  EXPECT_EQ(list.Head->Value.Partition, 5);
  list.Clear();
  EXPECT_EQ(ReadAllocationDescriptors(run.data(), 17, ICB_FLAG_AD_LONG, 0, &list), DESCRIPTOR_BAD_LENGTH);
  // With this flag the bytes are the file's own data and not descriptors, so there is nothing to
  // decode.
  EXPECT_EQ(ReadAllocationDescriptors(run.data(), 16, ICB_FLAG_AD_IN_ICB, 0, &list), DESCRIPTOR_WRONG_KIND);
  // The 17-byte run began with a whole valid descriptor, yet a refused run leaves nothing in the
  // list.
  EXPECT_EQ(list.Head, nullptr);
}

}  // namespace
}  // namespace udf
