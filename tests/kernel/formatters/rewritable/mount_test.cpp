// Volumes made by an independent tool (mkudffs, with files put there by udfclient) in the
// drive as its medium: the mount claims them and reads back their tree, label, counts and every
// file's bytes; and the same volumes with damaged or lying descriptors never crash the mount,
// never hang it and never mount writable.
#include <storage/disc_images.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mkudffs_media.h"
#include "reading/volume_reads.h"
#include "udf_judges.h"
#include "udf_machine.h"

namespace {

using namespace udfm;
using testtools::FileTree;
using testtools::MkudffsMedium;
using Image = std::vector<uint8_t>;

constexpr ULONG kBlock = 2048;
constexpr size_t kMaxComponents = 8;

// A path of the tree ("docs/deep/large.dat") as the node table's component list.
struct Components {
  explicit Components(const std::string& Path) {
    size_t start = 0;
    while (start <= Path.size() && Count < kMaxComponents) {
      size_t end = Path.find('/', start);
      if (end == std::string::npos) end = Path.size();
      Names[Count++] = std::u16string(Path.begin() + long(start), Path.begin() + long(end));
      start = end + 1;
    }
    for (size_t i = 0; i < Count; i++) List[i] = Names[i].c_str();
    List[Count] = nullptr;
  }
  std::u16string Names[kMaxComponents];
  const WCHAR* List[kMaxComponents + 1] = {};
  size_t Count = 0;
};

class MountedVolume : public UdfMachine {
 protected:
  // Puts Bytes in E: as a formatted disc of the profile and makes the volume object for it.
  void Insert(const Image& Bytes, const std::string& Profile) {
    std::string base = Folder + "/media/E";
    ASSERT_TRUE(testtools::WriteWholeFile(base + ".img", Bytes));
    std::string error;
    ASSERT_TRUE(storage::AdoptDiscImage(base, Profile, storage::AdoptedSession::Closed, &error)) << error;
    Start(Profile.c_str());
  }

  // Takes the medium out and the machine down, and starts it again empty.
  void Restart() {
    DropVolume();
    BlockMachine::TearDown();
    BlockMachine::SetUp();
  }

  bool MountIt(bool* Claimed) {
    return InCore([&] { return Volume->Mount(Claimed); });
  }

  bool Writable() { return !Volume->ReadOnly() && Volume->Writer && Volume->Writer->AcceptsWrites(); }

  bool Lookup(const std::string& Path, ULONG* Node) {
    Components path(Path);
    return InCore([&] { return Volume->Nodes->LookupPath(path.List, Node); });
  }

  udf::NodeHeader Header(ULONG Node) {
    udf::NodeHeader h{};
    EXPECT_TRUE(InCore([&] { return Volume->Nodes->ReadNode(Node, &h, nullptr, true); }));
    return h;
  }

  // The bytes of a file as its allocation map (or its in-memory copy) gives them.
  Image FileBytes(ULONG Node) {
    Image out;
    ULONGLONG size = Header(Node).Size;
    InCore([&] {
      udf::NodeAccess access;
      ASSERT_TRUE(Volume->Nodes->BeginNodeAccess(Node, &access));
      for (ULONG i = 0; i < Volume->Nodes->ExtentCount(&access) && out.size() < size; i++) {
        Extent e;
        ASSERT_TRUE(Volume->Nodes->GetExtentEntry(&access, i, &e));
        Image piece(e.Length());
        if (e.Partition == udf::kEmbeddedPartition) {
          EmbeddedCopy* copy = Volume->EmbeddedCopies;
          for (ULONG n = 0; copy && n < e.Block; n++) copy = copy->Next;
          ASSERT_NE(nullptr, copy);
          piece.assign(copy->Bytes, copy->Bytes + copy->Length);
        } else if (e.Kind() == udf::ExtentRecorded && e.Length()) {
          ASSERT_TRUE(Volume->Writer->ReadExtent(e, 0, e.Length(), piece.data()));
        }
        out.insert(out.end(), piece.begin(), piece.end());
      }
      Volume->Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
    });
    if (out.size() > size) out.resize(size_t(size));
    return out;
  }
};

class MountMkudffsVolume : public MountedVolume, public ::testing::WithParamInterface<MkudffsMedium> {};

TEST_P(MountMkudffsVolume, ClaimsItAndReadsBackItsTree) {
  const std::optional<testtools::MkudffsMediaVolume> made = testtools::MakeMkudffsMediaVolume(GetParam());
  ASSERT_TRUE(made);
  const testtools::UdfInfoReport info = testtools::UdfInfo(made->ImagePath);
  ASSERT_TRUE(info.Accepted) << info.Output;
  Insert(testtools::ReadWholeFile(made->ImagePath), GetParam().Profile);
  bool claimed = false;
  ASSERT_TRUE(MountIt(&claimed));
  ASSERT_TRUE(claimed);
  USHORT revision = GetParam().RevisionNumber();
  EXPECT_EQ(revision, Volume->Revision);
  // Without the 1.50 configuration only 2.00 and 2.01 volumes are written to.
  EXPECT_EQ(revision == udf::UDF_REVISION_200 || revision == udf::UDF_REVISION_201, !Volume->ReadOnly());
  WCHAR label[64] = {};
  ASSERT_TRUE(InCore([&] { return Volume->Nodes->GetName(udf::kRootNode, label, 64); }));
  EXPECT_EQ(std::u16string(info.Label.begin(), info.Label.end()), std::u16string(label));
  EXPECT_EQ(info.Files, Volume->FileCount);
  EXPECT_EQ(info.Directories, Volume->DirectoryCount);

  for (const std::string& folder : made->Tree.Folders) {
    ULONG node = 0;
    ASSERT_TRUE(Lookup(folder, &node)) << folder;
    EXPECT_EQ(udf::NODE_DIRECTORY, Header(node).Kind) << folder;
  }
  for (const auto& [path, bytes] : made->Tree.Files) {
    ULONG node = 0;
    ASSERT_TRUE(Lookup(path, &node)) << path;
    EXPECT_EQ(bytes.size(), Header(node).Size) << path;
    EXPECT_EQ(bytes, FileBytes(node)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, MountMkudffsVolume, ::testing::ValuesIn(testtools::MkudffsRewritableMedia()),
                         [](const ::testing::TestParamInfo<MkudffsMedium>& Info) { return Info.param.Name(); });

// A UDF 1.02 volume that holds DVD-Video is left to the readers of video discs, whatever the
// configuration; a later revision with the same files is taken.
TEST_F(MountedVolume, DvdVideoOnUdf102IsNotClaimed) {
  struct Case {
    const char* Revision;
    const char* Folder;
    const char* File;
    bool Claimed;
  };
  const Case cases[] = {
      {"1.02", "VIDEO_TS", "VIDEO_TS.IFO", false},
      {"1.02", "AUDIO_TS", "AUDIO_TS.IFO", false},
      {"1.02", "VIDEO_TS", "NOTES.TXT", true},
      {"2.01", "VIDEO_TS", "VIDEO_TS.IFO", true},
  };
  testtools::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Revision) + " " + c.Folder + "/" + c.File);
    const std::string path = folder.Path + "/video.img";
    ASSERT_TRUE(testtools::MkudffsFormat(path, "dvdram", c.Revision));
    FileTree tree;
    tree.Folders = {c.Folder};
    tree.Files[std::string(c.Folder) + "/" + c.File] = testtools::PatternBytes(100, 7);
    ASSERT_TRUE(testtools::UdfClientPut(path, tree));
    Insert(testtools::ReadWholeFile(path), "DVD-RAM");
    bool claimed = !c.Claimed;
    ASSERT_TRUE(MountIt(&claimed));
    EXPECT_EQ(c.Claimed, claimed);
    Restart();
  }
}

// Before a quick format the harvest reports the old volume's defects to the drive, but never
// a packet that holds one of the volume's own structures.
TEST_F(MountedVolume, KnownStructureBlocksAreTheVolumesOwnPackets) {
  const MkudffsMedium medium{"dvdrw", "DVD+RW", "2.01", false};
  const std::optional<testtools::MkudffsMediaVolume> made = testtools::MakeMkudffsMediaVolume(medium);
  ASSERT_TRUE(made);
  Insert(testtools::ReadWholeFile(made->ImagePath), medium.Profile);
  bool claimed = false;
  ASSERT_TRUE(MountIt(&claimed));
  ASSERT_TRUE(claimed);
  const ULONG packet = Volume->PacketSize;
  const ULONG partitionStart = Volume->Partition0()->Start;
  const ULONG main = Volume->MainSequence.Block, reserve = Volume->ReserveSequence.Block;
  const ULONG table = Volume->SparingTables.Head->Value.Block;
  const ULONG mapped = Volume->Partition0()->SparingMap[0].MappedLocation;
  struct Case {
    const char* What;
    ULONG Block;
    bool Known;
  };
  const Case cases[] = {
      {"the first anchor", 256, true},
      {"the first anchor's packet", 256 + packet - 1, true},
      {"the main sequence", main, true},
      {"the reserve sequence", reserve, true},
      {"the integrity sequence", Volume->IntegrityExtent.Block, true},
      {"a sparing table", table, true},
      {"a spare packet", mapped, true},
      {"the space bitmap", partitionStart + Volume->SpaceBitmapExtent.Block, true},
      {"file data deep in the partition", partitionStart + 8 * packet + 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Known, InCore([&] { return Volume->IsKnownStructureBlock(c.Block); })) << c.What;
}

// ---- damaged volumes -------------------------------------------------------------------------

UCHAR* BlockOf(Image& Bytes, ULONG Block) {
  return size_t(Block + 1) * kBlock <= Bytes.size() ? Bytes.data() + size_t(Block) * kBlock : nullptr;
}

template <typename T>
T* As(UCHAR* Bytes) {
  return reinterpret_cast<T*>(Bytes);
}

// Where the structures of the volume are, as a mount of it found them.
struct Layout {
  ULONG PartitionStart = 0, Blocks = 0;
  Extent Main, Reserve, Integrity, FileSet, Root;
  std::vector<ULONG> SparingTables;
  ULONG Large = 0;  // the large file's entry, absolute
};

// The block of the first descriptor of kind Id in a sequence.
UCHAR* FindInSequence(Image& Bytes, const Extent& Sequence, USHORT Id) {
  for (ULONG i = 0; i < Sequence.Length() / kBlock; i++) {
    UCHAR* b = BlockOf(Bytes, Sequence.Block + i);
    if (b && As<udf::DescriptorTag>(b)->TagIdentifier == Id) return b;
  }
  return nullptr;
}

// Changes the descriptor of kind Id in both volume descriptor sequences and reseals it, so
// that the reserve copy does not stand in for it.
void ChangeBoth(Image& Bytes, const Layout& L, USHORT Id, const std::function<void(UCHAR*)>& Change) {
  for (const Extent* sequence : {&L.Main, &L.Reserve}) {
    UCHAR* d = FindInSequence(Bytes, *sequence, Id);
    ASSERT_NE(nullptr, d) << Id;
    Change(d);
    testtools::ResealDescriptor(d);
  }
}

// Changes the descriptor at an absolute block and reseals it.
void ChangeAt(Image& Bytes, ULONG Block, const std::function<void(UCHAR*)>& Change) {
  UCHAR* d = BlockOf(Bytes, Block);
  ASSERT_NE(nullptr, d) << Block;
  Change(d);
  testtools::ResealDescriptor(d);
}

// The length of an entry's allocation descriptors and where they start.
ULONG* AllocationLength(UCHAR* Entry, ULONG* Start) {
  if (As<udf::DescriptorTag>(Entry)->TagIdentifier == udf::TAG_EXTENDED_FILE_ENTRY) {
    auto* efe = As<udf::ExtendedFileEntry>(Entry);
    *Start = sizeof(*efe) + efe->LengthOfExtendedAttributes;
    return &efe->LengthOfAllocationDescriptors;
  }
  auto* fe = As<udf::FileEntry>(Entry);
  *Start = sizeof(*fe) + fe->LengthOfExtendedAttributes;
  return &fe->LengthOfAllocationDescriptors;
}

class DamagedVolume : public MountedVolume {
 protected:
  // The writable sparable volume every damage starts from, and where its structures are.
  void Learn() {
    const MkudffsMedium medium{"dvdrw", "DVD+RW", "2.01", false};
    const std::optional<testtools::MkudffsMediaVolume> made = testtools::MakeMkudffsMediaVolume(medium);
    ASSERT_TRUE(made);
    Pristine = testtools::ReadWholeFile(made->ImagePath);
    InsertWritable(Pristine);
    bool claimed = false;
    ASSERT_TRUE(MountIt(&claimed));
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(Writable()) << "the undamaged volume is written to";
    L.PartitionStart = Volume->Partition0()->Start;
    L.Blocks = ULONG(Pristine.size() / kBlock);
    L.Main = Volume->MainSequence;
    L.Reserve = Volume->ReserveSequence;
    L.Integrity = Volume->IntegrityExtent;
    L.FileSet = Volume->FileSetExtent;
    L.Root = Volume->RootIcb;
    for (udf::ExtentNode* n = Volume->SparingTables.Head; n; n = n->Next) L.SparingTables.push_back(n->Value.Block);
    ASSERT_EQ(2u, L.SparingTables.size());
    ULONG large = 0;
    ASSERT_TRUE(Lookup("docs/deep/large.dat", &large));
    L.Large = L.PartitionStart + Header(large).Icb.Block;
    Restart();
  }

  // The image in E: on a drive that lets the formatter write (whatever the configuration).
  void InsertWritable(const Image& Bytes) {
    Insert(Bytes, "DVD+RW");
    if (Volume && Volume->Writer) Volume->Writer->Writable = 1;
  }

  // Mounts the image: never a crash or a hang; a volume that mounts can be read whole.
  bool MountAndWalk(const Image& Bytes, bool* Claimed) {
    InsertWritable(Bytes);
    *Claimed = false;
    if (!MountIt(Claimed)) return false;
    if (*Claimed) InCore([&] { Volume->Nodes->LoadSubtree(udf::kRootNode); });
    return true;
  }

  Image Pristine;
  Layout L;
};

TEST_F(DamagedVolume, DamagedOrLyingDescriptorsNeverMountWritable) {
  ASSERT_NO_FATAL_FAILURE(Learn());
  struct Case {
    const char* What;
    std::function<void(Image&)> Damage;
  };
  auto flipEveryDescriptor = [&](Image& B, ULONG Offset) {
    for (ULONG i = 0; i < L.Main.Length() / kBlock; i++) {
      UCHAR* d = BlockOf(B, L.Main.Block + i);
      if (d && !udf::IsFilledWith(d, 16, 0)) d[Offset] ^= 0x40;
    }
  };
  const Case cases[] = {
      {"main sequence: a byte of every body", [&](Image& B) { flipEveryDescriptor(B, 40); }},
      {"main sequence: every checksum", [&](Image& B) { flipEveryDescriptor(B, 4); }},
      {"map table past the descriptor",
       [&](Image& B) { ChangeBoth(B, L, udf::TAG_LOGICAL_VOLUME, [](UCHAR* d) {
                         As<udf::LogicalVolumeDescriptor>(d)->MapTableLength = 0xFFFFFFF0;
                       }); }},
      {"partition map of length 0",
       [&](Image& B) { ChangeBoth(B, L, udf::TAG_LOGICAL_VOLUME, [](UCHAR* d) { d[440 + 1] = 0; }); }},
      {"200 partition maps",
       [&](Image& B) { ChangeBoth(B, L, udf::TAG_LOGICAL_VOLUME, [](UCHAR* d) {
                         As<udf::LogicalVolumeDescriptor>(d)->NumberOfPartitionMaps = 200;
                       }); }},
      {"partition past the medium",
       [&](Image& B) { ChangeBoth(B, L, udf::TAG_PARTITION, [](UCHAR* d) {
                         As<udf::PartitionDescriptor>(d)->PartitionLength = 0xFFFFFF00;
                       }); }},
      {"partition starting past the medium",
       [&](Image& B) { ChangeBoth(B, L, udf::TAG_PARTITION, [](UCHAR* d) {
                         As<udf::PartitionDescriptor>(d)->PartitionStartingLocation = 0xFFFFFFF0;
                       }); }},
      {"integrity counts past the descriptor",
       [&](Image& B) { ChangeAt(B, L.Integrity.Block, [](UCHAR* d) {
                         As<udf::LogicalVolumeIntegrityDescriptor>(d)->NumberOfPartitions = 0x10000000;
                       }); }},
      {"root entry past the partition",
       [&](Image& B) { ChangeAt(B, L.PartitionStart + L.FileSet.Block, [](UCHAR* d) {
                         As<udf::FileSetDescriptor>(d)->RootDirectoryIcb.ExtentLocation.LogicalBlockNumber = 0xFFFFFF00;
                       }); }},
      {"root entry's descriptors past the entry",
       [&](Image& B) { ChangeAt(B, L.PartitionStart + L.Root.Block, [](UCHAR* d) {
                         ULONG start;
                         *AllocationLength(d, &start) = 0xFFFFFFF0;
                       }); }},
      {"sparing tables mapping into the partition",
       [&](Image& B) {
         for (ULONG block : L.SparingTables)
           ChangeAt(B, block, [&](UCHAR* d) {
             As<udf::SparingMapEntry>(d + sizeof(udf::SparingTable))->MappedLocation = L.PartitionStart + 64;
           });
       }},
      {"anchors naming sequences past the medium",
       [&](Image& B) {
         for (ULONG block : {256u, L.Blocks - 257, L.Blocks - 1})
           ChangeAt(B, block, [](UCHAR* d) {
             As<udf::AnchorVolumeDescriptorPointer>(d)->MainVolumeDescriptorSequence.Length = 0x3FFFF800;
           });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Image damaged = Pristine;
    c.Damage(damaged);
    bool claimed = false;
    ASSERT_TRUE(MountAndWalk(damaged, &claimed));
    EXPECT_FALSE(claimed && Writable());
    Restart();
  }
}

// Anchors that disagree (a rewrite of them failed part way) leave the volume mountable: the first
// sound anchor in the readers' order whose sequences check out names it.
TEST_F(DamagedVolume, DisagreeingAnchorsMountFromTheFirstWhoseSequencesCheckOut) {
  ASSERT_NO_FATAL_FAILURE(Learn());
  struct Case {
    const char* What;
    ULONG Changed;
    ULONG NewMainLocation;
    ULONG Taken;
  };
  const ULONG inPartition = L.PartitionStart + 64;
  const Case cases[] = {
      {"the last anchor names sequences one block on", L.Blocks - 1, L.Main.Block + 1, 256},
      {"the first anchor names blocks of the partition", 256, inPartition, L.Blocks - 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Image changed = Pristine;
    ChangeAt(changed, c.Changed, [&](UCHAR* d) {
      auto* anchor = As<udf::AnchorVolumeDescriptorPointer>(d);
      anchor->MainVolumeDescriptorSequence.Location = c.NewMainLocation;
      anchor->ReserveVolumeDescriptorSequence.Location = c.NewMainLocation;
    });
    bool claimed = false;
    ASSERT_TRUE(MountAndWalk(changed, &claimed));
    ASSERT_TRUE(claimed);
    EXPECT_EQ(L.Main.Block, Volume->MainSequence.Block);
    ULONG anchor = 0;
    EXPECT_TRUE(InCore([&] { return FindAnchor(*Volume, &anchor); }));
    EXPECT_EQ(c.Taken, anchor);
    ULONG large = 0;
    EXPECT_TRUE(Lookup("docs/deep/large.dat", &large));
    Restart();
  }
}

TEST_F(DamagedVolume, AllocationExtentChainRunningInACircleEnds) {
  ASSERT_NO_FATAL_FAILURE(Learn());
  Image damaged = Pristine;
  // The large file's first descriptor continues in a block whose descriptor continues in itself.
  ULONG chain = L.Blocks - 600;
  ULONG relative = chain - L.PartitionStart;
  udf::ShortAd next{kBlock | (ULONG(udf::ExtentContinuation) << udf::kExtentKindShift), relative};
  ChangeAt(damaged, L.Large, [&](UCHAR* d) {
    ULONG start;
    AllocationLength(d, &start);
    std::memcpy(d + start, &next, sizeof(next));
  });
  UCHAR* aed = BlockOf(damaged, chain);
  std::memset(aed, 0, kBlock);
  As<udf::AllocationExtentDescriptor>(aed)->LengthOfAllocationDescriptors = sizeof(next);
  std::memcpy(aed + sizeof(udf::AllocationExtentDescriptor), &next, sizeof(next));
  udf::SealDescriptor(aed, sizeof(udf::AllocationExtentDescriptor) + sizeof(next), udf::TAG_ALLOCATION_EXTENT, 2, 1,
                      relative);
  bool claimed = false;
  ASSERT_TRUE(MountAndWalk(damaged, &claimed));
  EXPECT_TRUE(claimed);
  ULONG large = 0;
  ASSERT_TRUE(Lookup("docs/deep", &large));
  udf::NodeHeader h{};
  EXPECT_FALSE(Lookup("docs/deep/large.dat", &large) && InCore([&] {
                 return Volume->Nodes->ReadNode(large, &h, nullptr, true) && h.State != udf::NODE_NOT_READ;
               }))
      << "a chain that comes back to itself is refused";
}

TEST_F(DamagedVolume, FuzzedVolumesNeverCrashTheMount) {
  ASSERT_NO_FATAL_FAILURE(Learn());
  constexpr uint32_t kSeed = 23;
  constexpr uint32_t kVariants = 40;
  for (uint32_t i = 0; i < kVariants; i++) {
    const testtools::FuzzedImage variant = testtools::FuzzedVariant(Pristine, kSeed, i);
    SCOPED_TRACE(variant.Changes);
    bool claimed = false;
    ASSERT_TRUE(MountAndWalk(variant.Bytes, &claimed));
    Restart();
  }
}

}  // namespace
