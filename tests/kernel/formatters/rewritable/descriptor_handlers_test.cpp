// The read handlers on descriptors built in memory: what each takes into the volume and the
// node table, what makes it refuse, and that no length, count or offset from the disc is used
// before it is bounded.
#include <fscore/config_values.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reading/volume_reads.h"
#include "udf_machine.h"

namespace {

using namespace udfm;
using Bytes = std::vector<UCHAR>;

// The partition covers blocks 20000 to 79999 of a medium whose last block is 99999. That leaves
// blocks on both sides of it, so a test can name a place that is on the medium but outside the
// partition.
constexpr ULONG kBlock = 2048;
constexpr ULONG kCapacity = 100000;
constexpr ULONG kPartitionStart = 20000;
constexpr ULONG kPartitionLength = 60000;

// No bounds check is made: the caller keeps At plus the size of T within B. The pointer looks into
// B's own storage, so it must not outlive B or a resize of it.
template <typename T>
T* As(Bytes& B, size_t At = 0) {
  return reinterpret_cast<T*>(B.data() + At);
}

// The whole identifier is cleared first, so a short Text leaves zeros behind it and nothing of an
// earlier value survives. Text is copied without its terminator and must fit the Identifier field.
// Suffix lands in the first two suffix bytes, which is where the tests put a revision such as
// 0x201.
void SetIdentifier(udf::EntityId& Id, const char* Text, USHORT Suffix = 0) {
  std::memset(&Id, 0, sizeof(Id));
  std::memcpy(Id.Identifier, Text, std::strlen(Text));
  std::memcpy(Id.IdentifierSuffix, &Suffix, sizeof(Suffix));
}

// A descriptor of Size bytes (in a block of zeros) filled by Fill and sealed at Location.
Bytes Sealed(USHORT Id, ULONG Size, ULONG Location, const std::function<void(Bytes&)>& Fill = {}) {
  Bytes b(kBlock, 0);
  if (Fill) Fill(b);
  // Sealing comes after Fill because the tag's check values depend on the bytes already written. A
  // test that changes a sealed descriptor must seal it again, or repair the checksum byte, unless
  // the mismatch is what it wants to show.
  udf::SealDescriptor(b.data(), Size, Id, 2, 1, Location);
  return b;
}

// Runs single descriptors through the read handlers against a volume built by hand, without a real
// sequence on a disc. SetUp gives the volume a geometry and a writer that accepts writes; a test
// seals a descriptor, passes it to Dispatch and then looks at the fields, nodes and write state
// left in Volume. That state lasts through a test, so loops over cases reset what an earlier case
// may have changed. Work on the volume that goes through the handlers or the node table runs
// inside InCore.
class DescriptorHandlers : public UdfMachine {
 protected:
  void SetUp() override {
    UdfMachine::SetUp();
    Mount("DVD+RW");
    InCore([&] {
      Volume = new UdfVolume(Drive());
      // A fatal assertion in this lambda leaves only the lambda, not SetUp. What follows it inside
      // the lambda may therefore rely on a valid volume, but code after InCore could not.
      ASSERT_TRUE(Volume->Valid());
      Volume->BlockBytes = kBlock;
      Volume->PacketSize = 16;
      Volume->CapacityBlocks = Volume->RecordedEnd = kCapacity;
      Volume->Writer = new BlockWriter(Drive(), Volume);
      ASSERT_NE(nullptr, Volume->Writer);
      // Writing starts out allowed, so a test that later finds it stopped knows that a handler did
      // it.
      Volume->Writer->Writable = 1;
    });
  }

  // Dispatches B as the descriptor at block Location of node Node.
  bool Dispatch(const Bytes& B, ULONG Location, ULONG Node = 0, ULONG* Used = nullptr, ULONG Available = kBlock) {
    Extent within;
    within.Block = Location;
    within.SetLength(kBlock);
    within.Partition = 0;
    ULONG used = 0;
    bool ok = InCore([&] {
      // Available is passed apart from the buffer's size, so a test can claim that fewer bytes
      // were read than B holds. The node number fills two fields of the input.
      return DispatchDescriptor(*Volume, DispatchInput{Node, B.data(), Available, 0, &within, nullptr, Node}, &used);
    });
    if (Used) *Used = used;
    return ok;
  }

  // This asks the writer, which is separate from Volume->ReadOnly(). A bad tag or a foreign
  // read-only partition is checked here, a revision or an excluded writer through ReadOnly().
  bool Writable() { return Volume->Writer->AcceptsWrites(); }

  // The root as the file set descriptor makes it, with partition 0 in place.
  void MakeRoot() {
    // The partition goes in before the file set descriptor, because the root entry that descriptor
    // points to is given as a block of partition 0.
    InCore([&] { ASSERT_TRUE(Volume->AddPartition(0, kPartitionStart, kPartitionLength)); });
    ASSERT_TRUE(Dispatch(FileSet("\x08ROOTLABEL"), 40));
    // As if its entry had been read: its children come from the identifiers given.
    InCore([&] {
      // The header is read, changed and written back, so that only its state differs from what the
      // file set handler stored.
      udf::NodeHeader root;
      ASSERT_TRUE(Volume->Nodes->ReadNode(udf::kRootNode, &root, nullptr, false));
      root.State = udf::NODE_PRESENT;
      ASSERT_TRUE(Volume->Nodes->WriteNode(udf::kRootNode, root, nullptr));
    });
  }

  static Bytes FileSet(const std::string& Label, ULONG Location = 40) {
    return Sealed(udf::TAG_FILE_SET, sizeof(udf::FileSetDescriptor), Location, [&](Bytes& b) {
      auto* fsd = As<udf::FileSetDescriptor>(b);
      if (!Label.empty()) {
        std::memcpy(fsd->LogicalVolumeIdentifier, Label.data(), Label.size());
        // The last byte of the 128-byte field tells how many bytes are used, counting the leading
        // compression byte: \x08 followed by Holiday gives 8. An empty label leaves the field all
        // zeros, length included.
        fsd->LogicalVolumeIdentifier[127] = UCHAR(Label.size());
      }
      fsd->RootDirectoryIcb.ExtentLength = kBlock;
      fsd->RootDirectoryIcb.ExtentLocation.LogicalBlockNumber = 2;
      udf::TimestampFromUnixTime(&fsd->RecordingDateAndTime, 1000000000, 0);
      SetIdentifier(fsd->DomainIdentifier, udf::kDomainIdentifier, 0x201);
    });
  }

  // A file identifier naming Name (8-bit) with the characteristics, its entry at IcbBlock.
  static Bytes FileIdentifier(const char* Name, UCHAR Characteristics, ULONG IcbBlock, ULONG Location) {
    // The length counts the compression byte, so notes.txt gives 9 + 1 = 10 and even an empty name
    // gives 1. Size is the unpadded length; the handler's rounding up to four bytes is left for
    // the tests to check.
    ULONG nameLength = ULONG(std::strlen(Name)) + 1;
    ULONG size = sizeof(udf::FileIdentifierDescriptor) + nameLength;
    return Sealed(udf::TAG_FILE_IDENTIFIER, size, Location, [&](Bytes& b) {
      auto* fid = As<udf::FileIdentifierDescriptor>(b);
      fid->FileVersionNumber = 1;
      fid->FileCharacteristics = Characteristics;
      fid->LengthOfFileIdentifier = UCHAR(nameLength);
      fid->Icb.ExtentLength = kBlock;
      fid->Icb.ExtentLocation.LogicalBlockNumber = IcbBlock;
      // The name can follow the fixed part directly because the length of the implementation use
      // stays zero.
      b[sizeof(udf::FileIdentifierDescriptor)] = udf::kCompression8;
      std::memcpy(b.data() + sizeof(udf::FileIdentifierDescriptor) + 1, Name, nameLength - 1);
    });
  }

  udf::NodeHeader Header(ULONG Node) {
    // Zeroed first, because a failed read is only recorded as a failure and the header is still
    // returned to the caller.
    udf::NodeHeader h{};
    EXPECT_TRUE(InCore([&] { return Volume->Nodes->ReadNode(Node, &h, nullptr, false); }));
    return h;
  }

  ULONG ChildNamed(const char16_t* Name) {
    ULONG child = 0;
    EXPECT_TRUE(InCore([&] { return Volume->Nodes->FindChild(udf::kRootNode, Name, &child); })) << "no child";
    return child;
  }
};

TEST_F(DescriptorHandlers, TagCheckRefusesBrokenTagsAndStopsWritesOnWrongPlaceOrCrc) {
  struct Case {
    const char* What;
    std::function<void(Bytes&)> Damage;
    ULONG Location;
    bool Accepted, StaysWritable;
  };
  // Two kinds of damage are told apart. A wrong location or body CRC still lets the descriptor be
  // used but stops writing; a wrong checksum, an unaccepted version or an impossible CRC length
  // refuses the descriptor and leaves the write state alone.
  const Case cases[] = {
      {"sound", nullptr, 300, true, true},
      {"another location", nullptr, 301, true, false},
      {"body changed after sealing", [](Bytes& b) { b[100] ^= 1; }, 300, true, false},
      {"checksum wrong", [](Bytes& b) { b[4] ^= 1; }, 300, false, true},
      {"version 4", [](Bytes& b) { b[2] = 4; b[4] = udf::DescriptorChecksum(As<udf::DescriptorTag>(b)); }, 300, false,
       true},
      {"CRC length past the bytes",
       [](Bytes& b) {
         // 0xFFFF is far more than the 2048 bytes given. The checksum is computed anew afterwards,
         // so the length alone is at fault and not the tag's checksum.
         As<udf::DescriptorTag>(b)->DescriptorCrcLength = 0xFFFF;
         b[4] = udf::DescriptorChecksum(As<udf::DescriptorTag>(b));
       },
       300, false, true},
  };
  for (const Case& c : cases) {
    // An earlier case may have stopped writing; without this reset its result would carry over
    // into the next one.
    Volume->Writer->Writable = 1;
    Bytes b = Sealed(udf::TAG_TERMINATING, 512, 300);
    if (c.Damage) c.Damage(b);
    EXPECT_EQ(c.Accepted, InCore([&] { return CheckDescriptorTag(*Volume, b.data(), kBlock, 0, c.Location); }))
        << c.What;
    EXPECT_EQ(c.StaysWritable, Writable()) << c.What;
  }
}

TEST_F(DescriptorHandlers, SequenceHoldingAVolumeDescriptorPointerFails) {
  // Both descriptors are sealed for block 33 and dispatched there, so their tags are in order and
  // the refusal comes from their type.
  Bytes pointer = Sealed(udf::TAG_VOLUME_POINTER, sizeof(udf::VolumeDescriptorPointer), 33);
  EXPECT_FALSE(Dispatch(pointer, 33));
  Bytes anchor = Sealed(udf::TAG_ANCHOR_POINTER, sizeof(udf::AnchorVolumeDescriptorPointer), 33);
  EXPECT_FALSE(Dispatch(anchor, 33)) << "anchors are only taken where the anchor search looks";
}

TEST_F(DescriptorHandlers, EmptyAreasAreSkippedAndGarbageFailsUnlessTheVolumeIsDamaged) {
  Bytes zeros(kBlock, 0);
  ULONG used = 0;
  EXPECT_TRUE(Dispatch(zeros, 5, 0, &used));
  EXPECT_EQ(kBlock, used);
  Bytes garbage(kBlock, 0x5A);
  EXPECT_FALSE(Dispatch(garbage, 5));
  // Once writing has stopped, the same garbage is passed over instead of failing the read. Only
  // two bytes count as used, so a caller that advances by that amount looks again at byte 2,
  // whereas a block of zeros is used up whole.
  Volume->Writer->StopAcceptingWrites();
  EXPECT_TRUE(Dispatch(garbage, 5, 0, &used));
  EXPECT_EQ(2u, used);
}

TEST_F(DescriptorHandlers, RevisionDecidesWhetherTheVolumeStaysWritable) {
  struct Case {
    USHORT Revision;
    bool ReadOnly;
  };
  const Case cases[] = {{0x102, true}, {0x150, true}, {0x200, false}, {0x201, false}, {0x250, true}, {0x260, true}};
  for (const Case& c : cases) {
    // A revision of zero makes the next identifier count as the volume's first, and clearing the
    // flags drops the read-only mark of the case before.
    Volume->Revision = 0;
    Volume->Flags = 0;
    udf::EntityId id;
    SetIdentifier(id, udf::kLvInfoIdentifier, c.Revision);
    EXPECT_TRUE(InCore([&] { return CheckRevision(*Volume, &id, REVISION_KIND_UDF); }));
    EXPECT_EQ(c.Revision, Volume->Revision);
    EXPECT_EQ(c.ReadOnly, Volume->ReadOnly()) << std::hex << c.Revision;
    // Only the first identifier of a volume counts.
    SetIdentifier(id, udf::kLvInfoIdentifier, 0x201);
    InCore([&] { CheckRevision(*Volume, &id, REVISION_KIND_DOMAIN); });
    EXPECT_EQ(c.Revision, Volume->Revision);
  }
}

TEST_F(DescriptorHandlers, IntegrityWriterDecidesOwnForeignAndRefused) {
  struct Case {
    const char* Writer;
    const char* Exclusions;
    bool Mounted, Own, GenericOwn, ReadOnly;
  };
  // The last four rows differ only in the exclusion list. A name after a comma is found, a name
  // behind an empty entry is not, since *Other,,*Linux UDFFS leaves the volume writable, and a
  // lone star excludes this writer too. Exclusion makes the volume read-only but does not fail the
  // mount.
  const Case cases[] = {
      {"*Tarnwick Fennick", "", true, true, false, false},
      {"*Oskalde QHW file system", "", true, true, false, false},
      {"*Brimlet Solutions", "", true, true, true, false},
      {"*Prassi", "", false, false, false, false},
      {"*MUSICMATCH Jukebox", "", false, false, false, false},
      {"*Linux UDFFS", "", true, false, false, false},
      {"*Linux UDFFS", "*Other,*Linux UDFFS", true, false, false, true},
      {"*Linux UDFFS", "*Other,,*Linux UDFFS", true, false, false, false},
      {"*Linux UDFFS", "*", true, false, false, true},
  };
  for (const Case& c : cases) {
    Volume->Flags = 0;
    Volume->OwnImplementation = Volume->GenericOwn = 0;
    Volume->Revision = 0x201;
    std::strcpy(Volume->ExclusionLists[2], c.Exclusions);
    constexpr ULONG kUseBytes = sizeof(udf::LvidImplementationUse);
    // 80 fixed bytes, then 8 for the one partition (four in the free space table and four in the
    // size table), then the implementation use. The handler must find the writer's identifier at
    // offset 88 from the counts alone.
    Bytes lvid = Sealed(udf::TAG_LOGICAL_VOLUME_INTEGRITY, 80 + 8 + kUseBytes, 64, [&](Bytes& b) {
      auto* d = As<udf::LogicalVolumeIntegrityDescriptor>(b);
      d->IntegrityType = udf::INTEGRITY_CLOSE;
      d->NumberOfPartitions = 1;
      d->LengthOfImplementationUse = kUseBytes;
      ULONGLONG next = 77;
      std::memcpy(d->LogicalVolumeContentsUse, &next, sizeof(next));
      auto* use = As<udf::LvidImplementationUse>(b, 80 + 8);
      SetIdentifier(use->ImplementationId, c.Writer);
      use->NumberOfFiles = 5;
      use->NumberOfDirectories = 3;
    });
    ULONG used = 0;
    EXPECT_EQ(c.Mounted, Dispatch(lvid, 64, 0, &used)) << c.Writer;
    EXPECT_EQ(c.Own, Volume->OwnImplementation != 0) << c.Writer;
    EXPECT_EQ(c.GenericOwn, Volume->GenericOwn != 0) << c.Writer;
    EXPECT_EQ(c.ReadOnly, Volume->ReadOnly()) << c.Writer << " / " << c.Exclusions;
    if (c.Mounted) {
      EXPECT_EQ(80 + 8 + kUseBytes, used);
      EXPECT_EQ(77u, Volume->NextUniqueId);
      EXPECT_EQ(5u, Volume->FileCount);
      EXPECT_EQ(3u, Volume->DirectoryCount);
    }
  }
}

TEST_F(DescriptorHandlers, IntegrityCountsPastTheDescriptorAreRefused) {
  Bytes lvid = Sealed(udf::TAG_LOGICAL_VOLUME_INTEGRITY, 80, 64, [](Bytes& b) {
    // At 8 bytes a partition, 0x20000000 partitions need 0x100000000 bytes, which is zero in 32
    // bits. A bound computed that way would see a table that fits in the 80 bytes.
    As<udf::LogicalVolumeIntegrityDescriptor>(b)->NumberOfPartitions = 0x20000000;
  });
  EXPECT_FALSE(Dispatch(lvid, 64));
}

TEST_F(DescriptorHandlers, FileSetLabelFollowsItsCompression) {
  struct Case {
    std::string Field;
    bool Accepted;
    std::u16string Label;
  };
  // The first byte selects the coding: 8 means one byte a character, 16 two bytes with the high
  // one first, so 04 10 becomes U+0410. The explicit lengths are needed because the 16-bit label
  // holds zero bytes, at which a plain C string would end.
  const Case cases[] = {
      {std::string("\x08Holiday", 8), true, u"Holiday"},
      {std::string("\x10\x00H\x00i\x04\x10", 7), true, u"Hi\u0410"},
      {std::string(), true, u""},
      {std::string("\x09Holiday", 8), false, u""},
  };
  InCore([&] { ASSERT_TRUE(Volume->AddPartition(0, kPartitionStart, kPartitionLength)); });
  for (const Case& c : cases) {
    EXPECT_EQ(c.Accepted, Dispatch(FileSet(c.Field), 40)) << c.Field;
    if (!c.Accepted) continue;
    WCHAR name[130] = {};
    ASSERT_TRUE(InCore([&] { return Volume->Nodes->GetName(udf::kRootNode, name, 130); }));
    EXPECT_EQ(c.Label, std::u16string(name));
    EXPECT_EQ(2u, Volume->RootIcb.Block);
  }
}

TEST_F(DescriptorHandlers, PartitionBeyondTheMediumIsRefusedAndForeignReadOnlyStopsWrites) {
  auto partition = [](ULONG Start, ULONG Length, ULONG Access, const char* Writer) {
    return Sealed(udf::TAG_PARTITION, 512, 34, [&](Bytes& b) {
      auto* pd = As<udf::PartitionDescriptor>(b);
      pd->PartitionNumber = 0;
      pd->AccessType = Access;
      pd->PartitionStartingLocation = Start;
      pd->PartitionLength = Length;
      SetIdentifier(pd->ImplementationIdentifier, Writer);
    });
  };
  // 99990 + 11 = 100001, one block past the medium. In the next call 0xFFFFFFF0 + 0x20 wraps to
  // 0x10 in 32 bits, so an end computed that way would seem to fit.
  EXPECT_FALSE(Dispatch(partition(kCapacity - 10, 11, udf::PARTITION_ACCESS_REWRITABLE, "*x"), 34));
  EXPECT_FALSE(Dispatch(partition(0xFFFFFFF0, 0x20, udf::PARTITION_ACCESS_REWRITABLE, "*x"), 34));
  EXPECT_FALSE(Dispatch(partition(100, 0, udf::PARTITION_ACCESS_REWRITABLE, "*x"), 34));
  EXPECT_TRUE(Writable());
  // A read-only partition leaves writing on when this implementation name recorded it, but stops
  // it for *Someone. Taking the partition again at the same start and length is accepted; moving
  // its start to 200 is not.
  EXPECT_TRUE(Dispatch(partition(100, 1000, udf::PARTITION_ACCESS_READ_ONLY, "*Brimlet Solutions"), 34));
  EXPECT_TRUE(Writable());
  EXPECT_TRUE(Dispatch(partition(100, 1000, udf::PARTITION_ACCESS_READ_ONLY, "*Someone"), 34));
  EXPECT_FALSE(Writable());
  EXPECT_FALSE(Dispatch(partition(200, 1000, udf::PARTITION_ACCESS_READ_ONLY, "*Someone"), 34))
      << "the same partition with another place";
}

TEST_F(DescriptorHandlers, LogicalVolumeMapsAreBoundedAndTaken) {
  // Maps given as (type, length, identifier); the descriptor says how many.
  struct Map {
    UCHAR Type, Length;
    const char* Identifier;
  };
  auto logical = [](std::vector<Map> Maps, ULONG BlockSize = kBlock) {
    ULONG table = 0;
    for (const Map& m : Maps) table += m.Length;
    return Sealed(udf::TAG_LOGICAL_VOLUME, 440 + table, 35, [&](Bytes& b) {
      auto* lvd = As<udf::LogicalVolumeDescriptor>(b);
      lvd->LogicalBlockSize = BlockSize;
      lvd->MapTableLength = table;
      lvd->NumberOfPartitionMaps = ULONG(Maps.size());
      lvd->LogicalVolumeContentsUse.ExtentLength = kBlock;
      lvd->LogicalVolumeContentsUse.ExtentLocation.LogicalBlockNumber = 7;
      // The extent is given as length, then location: 16 blocks starting at block 64.
      lvd->IntegritySequenceExtent = {16 * kBlock, 64};
      ULONG at = 440;
      for (const Map& m : Maps) {
        b[at] = m.Type;
        b[at + 1] = m.Length;
        if (m.Type == 1) b[at + 4] = 0;
        if (m.Identifier) {
          auto* map = As<udf::SparablePartitionMap>(b, at);
          SetIdentifier(map->PartitionTypeIdentifier, m.Identifier, 0x201);
          map->NumberOfSparingTables = 2;
          map->PacketLength = 16;
          map->SizeOfEachSparingTable = 56 + 8 * 4;
          ULONG locations[2] = {3000, 3100};
          std::memcpy(map->LocationsOfSparingTables, locations, sizeof(locations));
          // The metadata map lies over the same bytes as the sparable one, so its file location is
          // written last; otherwise the sparing fields would overwrite it.
          auto* metadata = As<udf::MetadataPartitionMap>(b, at);
          if (std::strcmp(m.Identifier, udf::kMetadataPartitionIdentifier) == 0) metadata->MetadataFileLocation = 9;
        }
        at += m.Length;
      }
    });
  };
  // A walk that advances by each map's own length would stay on this map for good.
  EXPECT_FALSE(Dispatch(logical({{1, 0, nullptr}}), 35)) << "a map of length 0";
  EXPECT_FALSE(Dispatch(logical({{1, 6, nullptr}}, 512), 35)) << "another block size";
  EXPECT_FALSE(Dispatch(logical({{2, 64, udf::kVirtualPartitionIdentifier}}), 35));
  ULONG used = 0;
  EXPECT_TRUE(Dispatch(logical({{1, 6, nullptr}, {2, 64, udf::kSparablePartitionIdentifier}}), 35, 0, &used));
  // 440 fixed bytes plus maps of 6 and 64 bytes.
  EXPECT_EQ(440u + 70, used);
  ASSERT_EQ(2u, Volume->SparingTables.Count());
  EXPECT_EQ(3000u, Volume->SparingTables.Head->Value.Block);
  EXPECT_EQ(16u, Volume->SparingPacketBlocks);
  EXPECT_EQ(7u, Volume->FileSetExtent.Block);
  EXPECT_EQ(64u, Volume->IntegrityExtent.Block);
  EXPECT_EQ(0, Volume->FileSetExtent.Partition);
  EXPECT_EQ(0x201, Volume->Revision);
  EXPECT_TRUE(Dispatch(logical({{1, 6, nullptr}, {2, 64, udf::kMetadataPartitionIdentifier}}), 35));
  EXPECT_TRUE(Volume->MetadataPartition);
  EXPECT_EQ(9u, Volume->MetadataFileLocation);
  // The descriptor's own reference to the file set names partition 0 both times. With a metadata
  // map as the second map the extent is placed in partition 1, while with the sparable map it
  // stayed in 0.
  EXPECT_EQ(1, Volume->FileSetExtent.Partition);
}

TEST_F(DescriptorHandlers, SparingTablesOfEqualNumberFirstWinsAndUnsoundOnesAreRefused) {
  InCore([&] { ASSERT_TRUE(Volume->AddPartition(0, kPartitionStart, kPartitionLength)); });
  Volume->SparingPacketBlocks = 16;
  using Entries = std::vector<udf::SparingMapEntry>;
  auto table = [](ULONG Sequence, const Entries& E, ULONG Location) {
    // 56 fixed bytes and 8 for each entry. Originals are counted from the start of the partition,
    // the places they map to from the start of the medium.
    return Sealed(0, ULONG(56 + 8 * E.size()), Location, [&](Bytes& b) {
      auto* t = As<udf::SparingTable>(b);
      SetIdentifier(t->SparingIdentifier, udf::kSparingTableIdentifier, 0x201);
      t->ReallocationTableLength = USHORT(E.size());
      t->SequenceNumber = Sequence;
      std::memcpy(b.data() + 56, E.data(), E.size() * sizeof(udf::SparingMapEntry));
    });
  };
  auto take = [&](const Bytes& B, ULONG Location) {
    return InCore([&] { return TakeSparingTable(*Volume, *Volume->Partition0(), B.data(), kBlock, Location); });
  };
  const ULONG spare = 1000;
  EXPECT_EQ(TableRead::Taken, take(table(4, {{32, spare}, {udf::kSparingEntryFree, spare + 16}}, 500), 500));
  EXPECT_EQ(TableRead::Skipped, take(table(4, {{64, spare}, {udf::kSparingEntryFree, spare + 16}}, 600), 600));
  EXPECT_EQ(32u, Volume->Partition0()->SparingMap[0].OriginalLocation);
  // The volume keeps one more than the number of the table it took, here 4 + 1.
  EXPECT_EQ(5u, Volume->SparingSequence);
  struct Case {
    const char* What;
    Entries E;
  };
  // These tables carry number 9, higher than the one taken, so they are not passed over as old and
  // their entries decide. 20016 lies inside the partition; a packet of 16 blocks at 99999 would
  // run past block 100000; 60000 is the first block after the partition's own range.
  const Case unsound[] = {
      {"unsorted", {{64, spare}, {32, spare + 16}}},
      {"mapped into the partition", {{32, kPartitionStart + 16}}},
      {"mapped past the medium", {{32, kCapacity - 1}}},
      {"mapped twice", {{32, spare}, {64, spare}}},
      {"original past the partition", {{kPartitionLength, spare}}},
  };
  for (const Case& c : unsound) EXPECT_EQ(TableRead::Bad, take(table(9, c.E, 700), 700)) << c.What;
  EXPECT_EQ(32u, Volume->Partition0()->SparingMap[0].OriginalLocation);
}

TEST_F(DescriptorHandlers, FileIdentifiersBecomeChildrenOfTheDirectory) {
  MakeRoot();
  ULONG used = 0;
  Bytes file = FileIdentifier("notes.txt", udf::FID_HIDDEN, 90, 3);
  ASSERT_TRUE(Dispatch(file, 3, udf::kRootNode, &used));
  // The fixed 38 bytes and the 10 of the name make 48, already a multiple of four, so the rounding
  // adds nothing here.
  EXPECT_EQ((38u + 10 + 3) / 4 * 4, used);
  ASSERT_TRUE(Dispatch(FileIdentifier("photos", udf::FID_DIRECTORY, 91, 3), 3));
  ASSERT_TRUE(Dispatch(FileIdentifier("gone", udf::FID_DELETED, 92, 3), 3));
  ASSERT_TRUE(Dispatch(FileIdentifier("", udf::FID_PARENT | udf::FID_DIRECTORY, 2, 3), 3));
  udf::NodeHeader notes = Header(ChildNamed(u"notes.txt"));
  EXPECT_EQ(udf::NODE_FILE, notes.Kind);
  EXPECT_EQ(udf::NODE_HIDDEN, notes.Attributes & udf::NODE_HIDDEN);
  EXPECT_EQ(90u, notes.Icb.Block);
  EXPECT_EQ(udf::NODE_DIRECTORY, Header(ChildNamed(u"photos")).Kind);
  // Four identifiers were accepted, but the deleted one and the one for the parent add no child.
  EXPECT_EQ(2u, InCore([&] { return Volume->Nodes->GetChildCount(udf::kRootNode); }));
}

TEST_F(DescriptorHandlers, FileIdentifierRunningPastItsBytesIsRefused) {
  MakeRoot();
  Bytes fid = FileIdentifier("notes.txt", 0, 90, 3);
  As<udf::FileIdentifierDescriptor>(fid)->LengthOfImplementationUse = 0xFFFF;
  // Sealed again so that the tag fits the changed length field. The 0xFFFF bytes claimed then run
  // past the 2048 given.
  udf::SealDescriptor(fid.data(), sizeof(udf::FileIdentifierDescriptor), udf::TAG_FILE_IDENTIFIER, 2, 1, 3);
  EXPECT_FALSE(Dispatch(fid, 3, udf::kRootNode));
  // The same identifier cut by the end of what was read.
  Bytes whole = FileIdentifier("notes.txt", 0, 90, 3);
  // The identifier needs 48 bytes; 44 hold its fixed part but cut the name short.
  EXPECT_FALSE(Dispatch(whole, 3, udf::kRootNode, nullptr, 44));
}

// Adds file entries to the fixture: File puts data.bin in the root with its entry at block 90, and
// Entry builds the descriptor that is then dispatched at that block for that node. The identifier
// must come first, since the entry completes a node that already exists.
class FileEntries : public DescriptorHandlers {
 protected:
  // An extended (or plain) file entry of a file with one short extent at Block.
  static Bytes Entry(bool Extended, ULONG ExtentBlock, const std::function<void(Bytes&)>& Fill = {}) {
    ULONG header = Extended ? sizeof(udf::ExtendedFileEntry) : sizeof(udf::FileEntry);
    return Sealed(Extended ? udf::TAG_EXTENDED_FILE_ENTRY : udf::TAG_FILE_ENTRY, header + 8, 90, [&](Bytes& b) {
      auto* icb = As<udf::IcbTag>(b, 16);
      icb->FileType = udf::FILE_TYPE_FILE;
      icb->Flags = udf::ICB_FLAG_AD_SHORT;
      if (Extended) {
        auto* efe = As<udf::ExtendedFileEntry>(b);
        efe->Permissions = 0x7FFF;
        efe->InformationLength = 5000;
        efe->UniqueId = 500;
        efe->LengthOfAllocationDescriptors = 8;
        udf::TimestampFromUnixTime(&efe->ModificationTime, 1200000000, 0);
        udf::TimestampFromUnixTime(&efe->CreationTime, 1100000000, 0);
      } else {
        auto* fe = As<udf::FileEntry>(b);
        fe->Permissions = 0x7FFF;
        fe->InformationLength = 5000;
        fe->UniqueId = 500;
        fe->LengthOfAllocationDescriptors = 8;
        udf::TimestampFromUnixTime(&fe->ModificationTime, 1200000000, 0);
      }
      udf::ShortAd ad{5000, ExtentBlock};
      std::memcpy(b.data() + header, &ad, sizeof(ad));
      // The caller's changes come after the defaults and before the sealing, so they can replace
      // any field and still leave a sound tag.
      if (Fill) Fill(b);
    });
  }

  ULONG File() {
    MakeRoot();
    EXPECT_TRUE(Dispatch(FileIdentifier("data.bin", 0, 90, 3), 3));
    return ChildNamed(u"data.bin");
  }
};

TEST_F(FileEntries, EntryGivesTimesSizeUniqueIdAndExtents) {
  ULONG file = File();
  // Set below the entry's unique id of 500, so that taking the entry has to raise it to 501.
  Volume->NextUniqueId = 100;
  ULONG used = 0;
  ASSERT_TRUE(Dispatch(Entry(true, 1234), 90, file, &used));
  // A file entry uses up its whole block, although only the header and 8 bytes of descriptors are
  // filled.
  EXPECT_EQ(kBlock, used);
  udf::NodeHeader h = Header(file);
  EXPECT_EQ(1200000000, h.ModificationTime);
  EXPECT_EQ(1100000000, h.CreationTime);
  EXPECT_EQ(5000u, h.Size);
  EXPECT_EQ(0u, h.Attributes & udf::NODE_READ_ONLY);
  EXPECT_EQ(501u, Volume->NextUniqueId);
  EXPECT_EQ(ULONG(INTEGRITY_OPEN), Volume->IntegrityType) << "the integrity descriptor was behind";
  udf::NodeAccess access;
  ASSERT_TRUE(InCore([&] { return Volume->Nodes->BeginNodeAccess(file, &access); }));
  Extent e;
  // These checks are not fatal, so the access begun above is ended even when one of them fails.
  EXPECT_EQ(1u, Volume->Nodes->ExtentCount(&access));
  EXPECT_TRUE(Volume->Nodes->GetExtentEntry(&access, 0, &e));
  InCore([&] { Volume->Nodes->EndNodeAccess(&access, udf::kEndAccessOnly); });
  EXPECT_EQ(1234u, e.Block);
  EXPECT_EQ(5000u, e.Length());
}

TEST_F(FileEntries, TimesPast2038AreKept) {
  ULONG file = File();
  udf::Timestamp late{};
  // With no time zone recorded there is no offset to apply, so year and month can be compared
  // directly. The date is past January 2038, where a signed 32-bit count of seconds ends.
  late.TypeAndTimezone = udf::kTimestampTypeLocal | udf::kTimestampNoZone;
  late.Year = 2090;
  late.Month = 6;
  late.Day = 1;
  ASSERT_TRUE(Dispatch(Entry(true, 1234, [&](Bytes& b) { As<udf::ExtendedFileEntry>(b)->ModificationTime = late; }),
                       90, file));
  udf::Timestamp back{};
  udf::TimestampFromUnixTime(&back, Header(file).ModificationTime, 0);
  EXPECT_EQ(2090, back.Year);
  EXPECT_EQ(6, back.Month);
}

TEST_F(FileEntries, LengthsOverflowingTheEntryAreRefused) {
  struct Case {
    const char* What;
    ULONG Ea, Ad;
  };
  // 176 + 4000 is past the 2048 bytes of the block. In 32 bits 0xFFFFFFF8 + 16 gives 8 and twice
  // 0x80000000 gives 0, so a check on the bare sum would let both through.
  const Case cases[] = {{"L_AD past the block", 0, 4000}, {"L_EA wraps", 0xFFFFFFF8, 16}, {"both huge", 0x80000000, 0x80000000}};
  for (const Case& c : cases) {
    ULONG file = File();
    Bytes e = Entry(false, 1234, [&](Bytes& b) {
      As<udf::FileEntry>(b)->LengthOfExtendedAttributes = c.Ea;
      As<udf::FileEntry>(b)->LengthOfAllocationDescriptors = c.Ad;
    });
    EXPECT_FALSE(Dispatch(e, 90, file)) << c.What;
  }
}

TEST_F(FileEntries, ExtentOutsideThePartitionIsRefused) {
  ULONG file = File();
  EXPECT_FALSE(Dispatch(Entry(false, kPartitionLength - 1, [](Bytes& b) {
                          // The extent starts on the partition's last block, 59999, and is three
                          // blocks long, so its start alone would pass and only its end shows the
                          // fault.
                          udf::ShortAd ad{3 * kBlock, kPartitionLength - 1};
                          std::memcpy(b.data() + sizeof(udf::FileEntry), &ad, sizeof(ad));
                        }),
                        90, file));
}

TEST_F(FileEntries, StreamDirectoryKeepsThePartitionItsEntryRecords) {
  ULONG file = File();
  ASSERT_TRUE(Dispatch(Entry(true, 1234, [](Bytes& b) {
                         auto* efe = As<udf::ExtendedFileEntry>(b);
                         efe->StreamDirectoryIcb.ExtentLength = kBlock;
                         efe->StreamDirectoryIcb.ExtentLocation.LogicalBlockNumber = 95;
                         efe->StreamDirectoryIcb.ExtentLocation.PartitionReferenceNumber = 0;
                       }),
                       90, file));
  udf::NodeHeader h = Header(file);
  ASSERT_NE(0u, h.StreamDirectory);
  EXPECT_EQ(0, h.Link.Partition);
  udf::NodeHeader streams = Header(h.StreamDirectory);
  EXPECT_EQ(udf::NODE_STREAM, streams.Attributes & udf::NODE_STREAM);
  EXPECT_EQ(95u, streams.Icb.Block);
  EXPECT_EQ(0, streams.Icb.Partition);
}

TEST_F(FileEntries, EmbeddedDataIsKeptInMemoryAndTheVolumeStaysWritable) {
  ULONG file = File();
  ASSERT_TRUE(Dispatch(Entry(false, 0, [](Bytes& b) {
                         // With this flag the area of the allocation descriptors holds the data
                         // itself. Its length is still the 8 that Entry sets, so eight letters are
                         // copied and compared.
                         As<udf::IcbTag>(b, 16)->Flags = udf::ICB_FLAG_AD_IN_ICB;
                         std::memcpy(b.data() + sizeof(udf::FileEntry), "tiny file", 8);
                       }),
                       90, file));
  EXPECT_FALSE(Volume->ReadOnly());
  ASSERT_NE(nullptr, Volume->EmbeddedCopies);
  EXPECT_EQ(0, std::memcmp(Volume->EmbeddedCopies->Bytes, "tiny fil", 8));
}

// Entries are loaded when first used, long after the mount: what one holds never turns the
// volume read-only mid-session. A real-time file itself is only read.
TEST_F(FileEntries, RealTimeFileIsReadOnlyAndTheVolumeStaysWritable) {
  ULONG file = File();
  ASSERT_TRUE(Dispatch(Entry(false, 1234, [](Bytes& b) { As<udf::IcbTag>(b, 16)->FileType = udf::FILE_TYPE_REAL_TIME; }),
                       90, file));
  EXPECT_FALSE(Volume->ReadOnly());
  EXPECT_EQ(udf::NODE_READ_ONLY, Header(file).Attributes & udf::NODE_READ_ONLY);
}

TEST_F(FileEntries, KindDisagreeingWithTheDirectoryEntryIsRefused) {
  ULONG file = File();
  // File made the identifier without the directory characteristic, so the node is already a file
  // when its entry claims a directory.
  EXPECT_FALSE(Dispatch(Entry(false, 1234, [](Bytes& b) { As<udf::IcbTag>(b, 16)->FileType = udf::FILE_TYPE_DIRECTORY; }),
                        90, file));
}

}  // namespace
