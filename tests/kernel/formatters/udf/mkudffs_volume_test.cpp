// Descriptors of volumes made by mkudffs, for every media type and UDF revision it offers,
// decoded with the layer's readers; and descriptors the layer re-encodes, accepted by udfinfo.
#include <gtest/gtest.h>
#include <runtime/time.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mkudffs_volume.h"

namespace udf {
namespace {

// Has mkudffs make UDF images and follows each from its anchor through the main descriptor
// sequence, integrity descriptor and file set to the root directory's first entry. Make must run
// first, as it fills the image and the udfinfo report; the walk then fills a Decoded, whose
// partition start, maps and revision later steps need to turn logical blocks into image blocks.
// Where the volume has a virtual map, the allocation table must be found before any such block is
// resolved. A second test goes the other way: it edits descriptors in an image, reseals them,
// writes the file back and has udfinfo read it.
constexpr ULONG kBlock = 2048;
constexpr ULONG kAnchorBlock = 256;
constexpr ULONG kVolumeBlocks = 8192;
const char kLabel[] = "ZEVTEST";

// A whole volume in memory, addressed by absolute block. Pointers from At lead into Bytes, so they
// hold only while that vector is neither resized nor replaced.
struct Image {
  std::vector<uint8_t> Bytes;
  ULONG Blocks() const { return ULONG(Bytes.size() / kBlock); }
  // Null past the end, which also covers the 0xFFFFFFFF that a failed translation yields. The
  // widening to size_t keeps the byte offset from wrapping at 32 bits.
  UCHAR* At(ULONG Block) { return Block < Blocks() ? Bytes.data() + size_t(Block) * kBlock : nullptr; }
  // Block must lie inside the image, or the unsigned subtraction wraps; call it after At has
  // returned non-null.
  ULONG Left(ULONG Block) const { return ULONG((Blocks() - Block) * kBlock); }
};

// What udfinfo reports: "key=value" lines.
std::string UdfinfoValue(const std::string& Output, const std::string& Key) {
  // The newline in front ties the key to the start of a line; without it a search for "vid=" would
  // also hit "lvid=".
  size_t at = Output.find("\n" + Key + "=");
  if (at == std::string::npos) return "";
  at += Key.size() + 2;
  // On a last line without a newline, find gives npos and the huge count makes substr take the
  // rest of the text.
  return Output.substr(at, Output.find('\n', at) - at);
}

// One hexadecimal digit per decimal digit, so revisions compare in their natural order: "2.50"
// gives 2 << 8 | 5 << 4 | 0 = 0x0250. Text of another length gives 0.
USHORT RevisionFromText(const std::string& Text) {  // "2.01" -> 0x0201
  if (Text.size() != 4) return 0;
  return USHORT(((Text[0] - '0') << 8) | ((Text[2] - '0') << 4) | (Text[3] - '0'));
}

// Keeps the low byte of each character, which is enough for ASCII labels; the text must end in a
// null.
std::string Narrow(const WCHAR* Text) {
  std::string s;
  for (; *Text; Text++) s += char(*Text);
  return s;
}

// Everything the walk learns about the volume.
struct Decoded {
  // PartitionStart is an absolute block, added to each partition-relative number before the image
  // is indexed.
  ULONG PartitionStart = 0, PartitionLength = 0;
  PartitionMapView Maps[kMaxPartitionMaps];
  ULONG MapCount = 0;
  LogicalVolumeDescriptor Lvd{};
  USHORT DomainRevision = 0;
  bool SawPrimary = false, SawImplementationUse = false, SawUnallocated = false, SawTerminator = false;
  std::string VolumeIdentifier, LogicalVolumeIdentifier;
  LocalTime Recorded = 0;

  bool Has(PartitionMapKind Kind) const {
    for (ULONG i = 0; i < MapCount; i++)
      if (Maps[i].Kind == Kind) return true;
    return false;
  }
};

// The ASSERT macros return from this function only, so the caller has to test HasFatalFailure
// before it uses Out.
void WalkVolumeDescriptors(Image& Volume, Decoded& Out) {
  ASSERT_EQ(CheckDescriptor(Volume.At(kAnchorBlock), kBlock, kAnchorBlock, TAG_ANCHOR_POINTER), DESCRIPTOR_OK);
  auto* anchor = reinterpret_cast<AnchorVolumeDescriptorPointer*>(Volume.At(kAnchorBlock));
  ExtentAd main = anchor->MainVolumeDescriptorSequence;
  // Bounded by the whole blocks of the extent, so a sequence without a terminator ends too, with
  // SawTerminator still false for the test to notice.
  for (ULONG i = 0; i < main.Length / kBlock && !Out.SawTerminator; i++) {
    ULONG block = main.Location + i;
    UCHAR* d = Volume.At(block);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(CheckDescriptor(d, kBlock, block, kAnyTag), DESCRIPTOR_OK) << block;
    // Room for the longest identifier read here: a 128-byte dstring spends a byte on its
    // compression ID and one on its length, leaving at most 126 characters and the null.
    WCHAR text[130];
    // A tag without a case here has still passed the descriptor check above and is then passed
    // over.
    switch (reinterpret_cast<DescriptorTag*>(d)->TagIdentifier) {
      case TAG_PRIMARY_VOLUME: {
        auto* pvd = reinterpret_cast<PrimaryVolumeDescriptor*>(d);
        ASSERT_TRUE(ReadDstring(pvd->VolumeIdentifier, sizeof(pvd->VolumeIdentifier), text, 130));
        Out.VolumeIdentifier = Narrow(text);
        EXPECT_STREQ(reinterpret_cast<char*>(pvd->DescriptorCharacterSet.CharacterSetInfo), kOstaCharsetInfo);
        Out.Recorded = TimestampToUnixTime(&pvd->RecordingDateAndTime);
        Out.SawPrimary = true;
        break;
      }
      case TAG_PARTITION: {
        auto* pd = reinterpret_cast<PartitionDescriptor*>(d);
        Out.PartitionStart = pd->PartitionStartingLocation;
        Out.PartitionLength = pd->PartitionLength;
        EXPECT_GE(pd->AccessType, PARTITION_ACCESS_READ_ONLY);
        EXPECT_LE(pd->AccessType, PARTITION_ACCESS_OVERWRITABLE);
        break;
      }
      case TAG_LOGICAL_VOLUME: {
        auto* lvd = reinterpret_cast<LogicalVolumeDescriptor*>(d);
        // Copied because the integrity extent and the file set address are needed after the walk.
        std::memcpy(&Out.Lvd, lvd, sizeof(Out.Lvd));
        EXPECT_EQ(lvd->LogicalBlockSize, kBlock);
        EXPECT_TRUE(EntityIdIs(lvd->DomainIdentifier, kDomainIdentifier));
        DomainIdentifierSuffix suffix;
        // Copied out instead of cast, so the alignment of the suffix bytes does not matter.
        std::memcpy(&suffix, lvd->DomainIdentifier.IdentifierSuffix, sizeof(suffix));
        Out.DomainRevision = suffix.UdfRevision;
        ASSERT_TRUE(ReadDstring(lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier), text, 130));
        Out.LogicalVolumeIdentifier = Narrow(text);
        // The maps are read from the descriptor in the image, with the whole block as the limit,
        // not from the fixed-size copy in Out.Lvd.
        ASSERT_EQ(ReadPartitionMaps(lvd, kBlock, Out.Maps, &Out.MapCount), DESCRIPTOR_OK);
        break;
      }
      case TAG_IMPLEMENTATION_USE_VOLUME: {
        auto* iuvd = reinterpret_cast<ImplementationUseVolumeDescriptor*>(d);
        EXPECT_TRUE(EntityIdIs(iuvd->ImplementationIdentifier, kLvInfoIdentifier));
        Out.SawImplementationUse = true;
        break;
      }
      case TAG_UNALLOCATED_SPACE: {
        UnallocatedSpaceView usd;
        EXPECT_EQ(ReadUnallocatedSpace(d, kBlock, block, &usd), DESCRIPTOR_OK);
        Out.SawUnallocated = true;
        break;
      }
      case TAG_TERMINATING:
        // The break below leaves only the switch; this flag is what ends the loop.
        Out.SawTerminator = true;
        break;
    }
  }
}

// The first extent of a file entry's data: embedded bytes or the recorded extent.
struct EntryData {
  // Points into the volume image and is not owned; null means that nothing was found.
  const UCHAR* Bytes = nullptr;
  ULONG Length = 0;
};

struct MediaCase {
  const char* media;
  const char* revision;
};

// GoogleTest builds a new fixture for each parameter, so no case sees the folder or image of
// another.
class MkudffsVolumes : public ::testing::TestWithParam<MediaCase> {
 protected:
  testtools::TempFolder Folder;
  Image Volume;
  std::string Path;
  std::string Udfinfo;

  bool Make(const std::string& Options) {
    Path = Folder.Path + "/volume.udf";
    Volume.Bytes = testtools::MkudffsVolume(Path, Options + " --label=" + kLabel, kVolumeBlocks);
    // The added newline lets UdfinfoValue find a key on the first line of the output as well.
    Udfinfo = "\n" + testtools::ToolOutput("udfinfo " + Path);
    return !Volume.Bytes.empty();
  }

  // Absolute block of a logical block in the partition map Ref.
  ULONG Translate(const Decoded& D, USHORT Ref, ULONG Block) {
    // Ref is not checked here; resolve in the test compares it with MapCount before calling.
    const PartitionMapView& map = D.Maps[Ref];
    // A sparable map needs no detour through its sparing tables, since the test has already
    // expected every entry in them to be free.
    if (map.Kind == MAP_PHYSICAL || map.Kind == MAP_SPARABLE) return D.PartitionStart + Block;
    if (map.Kind == MAP_METADATA) {
      auto* meta = reinterpret_cast<const MetadataPartitionMap*>(map.Map);
      // The metadata file's location is relative to the partition: the image needs the absolute
      // block, while ReadFileEntry is given the relative one.
      ULONG feBlock = D.PartitionStart + meta->MetadataFileLocation;
      FileEntryView fe;
      EXPECT_EQ(ReadFileEntry(Volume.At(feBlock), kBlock, meta->MetadataFileLocation, &fe), DESCRIPTOR_OK);
      ExtentList extents;
      EXPECT_EQ(ReadAllocationDescriptors(fe.AllocationDescriptors, fe.AllocationDescriptorsLength, fe.Icb->Flags, 0,
                                          &extents),
                DESCRIPTOR_OK);
      // Walks the extents, taking off the length of each one passed. With extents of 4 and 8
      // blocks, block 6 skips the first, leaves 2, and lands on the third block of the second.
      ULONG at = Block;
      // Stays so when Block lies past the last extent, and At then returns null.
      ULONG result = 0xFFFFFFFF;
      for (ExtentNode* n = extents.Head; n; n = n->Next) {
        ULONG blocks = DivideByBlockRoundUp(n->Value.Length(), kBlock);
        if (at < blocks) {
          result = D.PartitionStart + n->Value.Block + at;
          break;
        }
        at -= blocks;
      }
      // Reached on a hit too, because the loop breaks instead of returning; a return in there
      // would skip this release of the nodes.
      extents.Clear();
      return result;
    }
    // A virtual map ends here; resolve handles that kind itself, since it needs the allocation
    // table's bytes.
    return 0xFFFFFFFF;
  }

  // The virtual allocation table: the last file entry of the VAT's type in the partition.
  EntryData FindVat(const Decoded& D, ULONG* VatBlock) {
    // Backwards, because write-once media gain a newer table behind the older one. The test comes
    // before the decrement, so start 10 and length 5 visit 14 down to 10, and a start of 0 does
    // not wrap.
    for (ULONG b = D.PartitionStart + D.PartitionLength; b-- > D.PartitionStart;) {
      UCHAR* d = Volume.At(b);
      FileEntryView fe;
      // Most blocks are not file entries, so a failed read is expected here and only moves the
      // search on.
      if (!d || ReadFileEntry(d, kBlock, b - D.PartitionStart, &fe) != DESCRIPTOR_OK) continue;
      bool vat20 = fe.Icb->FileType == FILE_TYPE_VAT20;
      // Before revision 2.00 the table has no file type of its own and is recorded with type 0.
      bool vat15 = fe.Icb->FileType == 0 && D.DomainRevision < UDF_REVISION_200;
      if (!vat20 && !vat15) continue;
      // Only embedded data will do: the allocation descriptor area is then the table itself, which
      // is what gets returned.
      if ((fe.Icb->Flags & ICB_FLAG_AD_MASK) != ICB_FLAG_AD_IN_ICB) continue;
      *VatBlock = b;
      return {fe.AllocationDescriptors, fe.AllocationDescriptorsLength};
    }
    return {};
  }
};

TEST_P(MkudffsVolumes, DescriptorsDecode) {
  const MediaCase& c = GetParam();
  ASSERT_TRUE(Make(std::string("--media-type=") + c.media + " --udfrev=" + c.revision));
  Decoded d;
  WalkVolumeDescriptors(Volume, d);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(d.SawPrimary && d.SawImplementationUse && d.SawUnallocated && d.SawTerminator);
  EXPECT_EQ(d.VolumeIdentifier, kLabel);
  EXPECT_EQ(d.LogicalVolumeIdentifier, UdfinfoValue(Udfinfo, "lvid"));
  EXPECT_EQ(d.DomainRevision, RevisionFromText(c.revision));
  EXPECT_LE(RevisionFromText(UdfinfoValue(Udfinfo, "udfrev")), d.DomainRevision);  // the revision to read it
  // Two days of slack exceed any time zone difference, while a wrongly decoded date still fails.
  EXPECT_NEAR(double(d.Recorded), double(TimeLocalUnix()), 2 * 86400.0);
  ASSERT_GE(d.MapCount, 1u);
  // If there is a sparable map at all, it must be the first one.
  EXPECT_EQ(d.Maps[0].Kind == MAP_SPARABLE, d.Has(MAP_SPARABLE));

  // Sparing tables, all entries free on a fresh volume.
  for (ULONG i = 0; i < d.MapCount; i++) {
    if (d.Maps[i].Kind != MAP_SPARABLE) continue;
    auto* map = reinterpret_cast<const SparablePartitionMap*>(d.Maps[i].Map);
    for (ULONG t = 0; t < map->NumberOfSparingTables; t++) {
      ULONG loc = map->LocationsOfSparingTables[t];
      ASSERT_NE(Volume.At(loc), nullptr);
      SparingTableView table;
      // A sparing table may run over several blocks, so the reader gets everything up to the end
      // of the image instead of one block.
      ASSERT_EQ(ReadSparingTable(Volume.At(loc), Volume.Left(loc), loc, &table), DESCRIPTOR_OK);
      EXPECT_EQ(table.Count, map->PacketLength ? table.Count : 0u);
      for (ULONG e = 0; e < table.Count; e++) EXPECT_EQ(table.Entries[e].OriginalLocation, kSparingEntryFree);
    }
  }

  // The integrity descriptor and its counts.
  ULONG lvidBlock = d.Lvd.IntegritySequenceExtent.Location;
  IntegrityView lvid;
  ASSERT_EQ(ReadIntegrity(Volume.At(lvidBlock), kBlock, lvidBlock, &lvid), DESCRIPTOR_OK);
  ASSERT_NE(lvid.ImplementationUse, nullptr);
  EXPECT_LE(lvid.ImplementationUse->MinimumUdfReadRevision, d.DomainRevision);
  EXPECT_EQ(lvid.Lvid->NumberOfPartitions, d.MapCount);

  // The file set descriptor and the root directory; on write-once media through the VAT.
  const LongAd& fsdAd = d.Lvd.LogicalVolumeContentsUse;
  // An index into the logical volume's partition maps, not a partition number, hence the check
  // against MapCount.
  USHORT ref = fsdAd.ExtentLocation.PartitionReferenceNumber;
  ASSERT_LT(ref, d.MapCount);
  ULONG vatBlock = 0;
  EntryData vat;
  if (d.Has(MAP_VIRTUAL)) {
    vat = FindVat(d, &vatBlock);
    ASSERT_NE(vat.Bytes, nullptr) << "no VAT";
    // From 2.00 on a header opens the table; earlier tables start with the entries and carry their
    // identifier at the end.
    if (d.DomainRevision >= UDF_REVISION_200) {
      ASSERT_GE(vat.Length, sizeof(VatHeader));
      auto* header = reinterpret_cast<const VatHeader*>(vat.Bytes);
      WCHAR text[130];
      ASSERT_TRUE(ReadDstring(header->LogicalVolumeIdentifier, sizeof(header->LogicalVolumeIdentifier), text, 130));
      EXPECT_EQ(Narrow(text), d.LogicalVolumeIdentifier);
    } else {
      ASSERT_GE(vat.Length, sizeof(EntityId) + 4);
      // The old table ends with a 32-byte identifier and a 4-byte link to the previous table. With
      // 44 bytes the identifier starts at 44 - 4 - 32 = 8, behind two entries.
      EXPECT_TRUE(EntityIdIs(*reinterpret_cast<const EntityId*>(vat.Bytes + vat.Length - 4 - sizeof(EntityId)),
                             kVatIdentifier));
    }
  }
  // Turns any partition reference and logical block into an absolute block, or 0xFFFFFFFF when
  // that cannot be done. It reads vat by reference, so a volume with a virtual map needs FindVat
  // first.
  auto resolve = [&](USHORT Ref, ULONG Block) -> ULONG {
    if (Ref < d.MapCount && d.Maps[Ref].Kind == MAP_VIRTUAL) {
      ULONG header = d.DomainRevision >= UDF_REVISION_200 ? reinterpret_cast<const VatHeader*>(vat.Bytes)->LengthOfHeader : 0;
      // Computed in 64 bits so that a large block number cannot wrap past the limit. With a header
      // of 152 bytes, block 1 needs 152 + 4 + 4 = 160 bytes.
      if (ULONGLONG(header) + 4ULL * Block + 4 > vat.Length) return 0xFFFFFFFF;
      ULONG physical;
      // Copied because an entry behind the header need not be aligned for a ULONG.
      std::memcpy(&physical, vat.Bytes + header + 4 * Block, 4);
      return d.PartitionStart + physical;
    }
    return Ref < d.MapCount ? Translate(d, Ref, Block) : 0xFFFFFFFF;
  };
  ULONG fsdBlock = resolve(ref, fsdAd.ExtentLocation.LogicalBlockNumber);
  ASSERT_NE(Volume.At(fsdBlock), nullptr);
  // A tag inside a partition records its logical block, so that number is passed here, though the
  // bytes come from the resolved one.
  ASSERT_EQ(CheckDescriptor(Volume.At(fsdBlock), kBlock, fsdAd.ExtentLocation.LogicalBlockNumber, TAG_FILE_SET),
            DESCRIPTOR_OK);
  auto* fsd = reinterpret_cast<FileSetDescriptor*>(Volume.At(fsdBlock));
  const LongAd& rootAd = fsd->RootDirectoryIcb;
  ULONG rootBlock = resolve(rootAd.ExtentLocation.PartitionReferenceNumber, rootAd.ExtentLocation.LogicalBlockNumber);
  ASSERT_NE(Volume.At(rootBlock), nullptr);
  FileEntryView root;
  ASSERT_EQ(ReadFileEntry(Volume.At(rootBlock), kBlock, rootAd.ExtentLocation.LogicalBlockNumber, &root), DESCRIPTOR_OK);
  EXPECT_EQ(root.Icb->FileType, FILE_TYPE_DIRECTORY);
  EXPECT_EQ(root.Extended, d.DomainRevision >= UDF_REVISION_200);
  // With embedded data the allocation descriptor area holds the directory's entries, so the next
  // check wants its length to equal the file's.
  ASSERT_EQ(root.Icb->Flags & ICB_FLAG_AD_MASK, ICB_FLAG_AD_IN_ICB);
  ASSERT_EQ(root.AllocationDescriptorsLength, root.InformationLength);
  FileIdentifierView fid;
  // A directory's first entry leads to its parent and has no name, even in the root.
  ASSERT_EQ(ReadFileIdentifier(root.AllocationDescriptors, root.AllocationDescriptorsLength,
                               rootAd.ExtentLocation.LogicalBlockNumber, &fid),
            DESCRIPTOR_OK);
  EXPECT_TRUE(fid.Fid->FileCharacteristics & FID_PARENT);
  EXPECT_EQ(fid.NameLength, 0u);
}

// Every media type and revision mkudffs 2.3 completes on an image file; it refuses revisions
// below 1.50 for CD-R/RW and DVD-R/RW, below 2.50 for BD-R, above 2.01 for rewritable media,
// and ends "worm" and "mo" with "Not enough blocks on device" at any image size.
const MediaCase kMediaCases[] = {
    {"hd", "1.01"},    {"hd", "1.02"},    {"hd", "1.50"},    {"hd", "2.00"},    {"hd", "2.01"},
    {"dvd", "1.02"},   {"dvd", "2.01"},   {"dvdram", "1.50"}, {"dvdram", "2.01"}, {"dvdrw", "1.50"},
    {"dvdrw", "2.00"}, {"dvdrw", "2.01"}, {"dvdr", "1.50"},  {"dvdr", "2.00"},  {"dvdr", "2.01"},
    {"dvdr", "2.50"},  {"dvdr", "2.60"},  {"cdrw", "1.50"},  {"cdrw", "2.00"},  {"cdrw", "2.01"},  {"cdr", "1.50"},
    {"cdr", "2.00"},   {"cdr", "2.01"},   {"cdr", "2.50"},   {"cdr", "2.60"},   {"cd", "1.01"},
    {"cd", "2.01"},    {"bdr", "2.50"},   {"bdr", "2.60"},
};
INSTANTIATE_TEST_SUITE_P(EveryMediaTypeAndRevision, MkudffsVolumes, ::testing::ValuesIn(kMediaCases),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name, so "dvd" with "2.01" becomes dvd_2_01; the names
                           // must also differ from one another.
                           std::string name = std::string(info.param.media) + "_" + info.param.revision;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

// Our encoders on a real volume: new identifiers, a new recording time and resealed tags in
// both descriptor sequences, and udfinfo reads them back.
TEST(EncodedDescriptors, UdfinfoAcceptsRelabelledVolume) {
  testtools::TempFolder folder;
  std::string path = folder.Path + "/volume.udf";
  Image volume{testtools::MkudffsVolume(path, "--media-type=hd --udfrev=2.01", kVolumeBlocks)};
  ASSERT_FALSE(volume.Bytes.empty());
  auto* anchor = reinterpret_cast<AnchorVolumeDescriptorPointer*>(volume.At(kAnchorBlock));
  // U+0141 does not fit in eight bits, so this label needs the 16-bit form of a dstring.
  const WCHAR unicodeLabel[] = u"Zev \u0141abel";
  // Both sequences are changed alike, since the reserve one is a copy of the main one.
  for (const ExtentAd& sequence : {anchor->MainVolumeDescriptorSequence, anchor->ReserveVolumeDescriptorSequence})
    for (ULONG i = 0; i < sequence.Length / kBlock; i++) {
      ULONG block = sequence.Location + i;
      UCHAR* d = volume.At(block);
      ASSERT_EQ(CheckDescriptor(d, kBlock, block, kAnyTag), DESCRIPTOR_OK) << block;
      auto* tag = reinterpret_cast<DescriptorTag*>(d);
      // Ends this sequence only; the outer loop goes on to the reserve one.
      if (tag->TagIdentifier == TAG_TERMINATING) break;
      if (tag->TagIdentifier == TAG_PRIMARY_VOLUME) {
        auto* pvd = reinterpret_cast<PrimaryVolumeDescriptor*>(d);
        MakeDstringFromText(pvd->VolumeIdentifier, sizeof(pvd->VolumeIdentifier), "ZEV VOLUME");
        TimestampFromUnixTime(&pvd->RecordingDateAndTime, 1000000000, 3600);
        MakeCharspec(&pvd->DescriptorCharacterSet, 0, kOstaCharsetInfo);
      } else if (tag->TagIdentifier == TAG_LOGICAL_VOLUME) {
        auto* lvd = reinterpret_cast<LogicalVolumeDescriptor*>(d);
        MakeDstringFromUnicode(lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier), unicodeLabel);
      } else {
        // Nothing was changed in this descriptor, so its tag stays as mkudffs wrote it.
        continue;
      }
      // Must follow the last change to the fields, because the tag holds a CRC of the bytes behind
      // it. The size is the tag plus the CRC length already recorded: 16 + 496 = 512, for example.
      SealDescriptor(d, sizeof(DescriptorTag) + tag->DescriptorCrcLength, tag->TagIdentifier, tag->DescriptorVersion,
                     tag->TagSerialNumber, block);
      ASSERT_EQ(CheckDescriptor(d, kBlock, block, kAnyTag), DESCRIPTOR_OK);
    }
  ASSERT_TRUE(testtools::WriteWholeFile(path, volume.Bytes));
  std::string info = "\n" + testtools::ToolOutput("udfinfo --utf8 " + path);
  ASSERT_NE(info, "\n") << "udfinfo refused the volume";
  EXPECT_EQ(UdfinfoValue(info, "vid"), "ZEV VOLUME");
  // U+0141 is C5 81 in UTF-8. The literal is split because the a, b and e that follow would
  // otherwise be read as more hexadecimal digits of \x81.
  EXPECT_EQ(UdfinfoValue(info, "lvid"), "Zev \xC5\x81" "abel");
}

}  // namespace
}  // namespace udf
