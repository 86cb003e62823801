// A volume created on a blank write-once disc, written back and closed, as independent readers
// and the formatter's own table search find it: udfinfo accepts the image with its label and
// revision, udfclient lists the tree, and the newest allocation table is the one found.
#include <gtest/gtest.h>
#include <fscore/config_values.h>
#include <udf/descriptor_reader.h>

#include <cstring>
#include <string>
#include <vector>

#include "block_machine.h"
#include "udf_judges.h"
#include "vat/vat_search.h"
#include "volume/udfa_volume.h"

namespace {

using namespace udfa;
using udf::Extent;

constexpr WCHAR kLabel[] = u"ZEVDISC";

struct Medium {
  const char* Profile;
  bool Udf15;
};

class CreatedVolume : public BlockMachine, public ::testing::WithParamInterface<Medium> {
 protected:
  void TearDown() override {
    DropVolume();
    if (Hardware) InCore([] {
        SetPCLongValue(PC_ALLOWWRITE, 0);
        SetPCLongValue(PC_USEUDF15, 0);
      });
    BlockMachine::TearDown();
  }

  // A blank disc of the profile prepared as the mount entry prepares it for a format request,
  // and a volume object for it.
  void StartBlank() {
    Mount(GetParam().Profile);
    InCore([&] {
      ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
      ASSERT_TRUE(SetPCLongValue(PC_USEUDF15, GetParam().Udf15 ? 1 : 0));
      ASSERT_TRUE(Table()->InitMedia(Cache(), 0x8001));
      // Read again by the layer, as after the media check that follows: the blank disc with
      // its track reserved reads from then on.
      OpioCloseMedia(Layer(), 0);
      Layer()->MediaCheckRequested = 1;
      ASSERT_TRUE(OpioOpenMedia(Layer()));
    });
    NewVolume();
  }
  void NewVolume() {
    InCore([&] {
      Volume = new UdfaVolume(Drive());
      ASSERT_TRUE(Volume->Init());
      ASSERT_TRUE(Volume->CreateWriter());
    });
  }
  // The volume goes, its packets written.
  void DropVolume() {
    if (Volume) InCore([&] { delete Volume; });
    Volume = nullptr;
  }
  void Create() {
    StartBlank();
    ASSERT_TRUE(InCore([&] { return Volume->CreateFirstSession(kLabel); }));
  }

  // A folder and an empty file in the root, written back.
  ULONG AddNode(ULONG Directory, const WCHAR* Name, UCHAR Kind) {
    return InCore([&] {
      udf::NodeValues values{};
      values.Kind = Kind;
      values.CreationTime = values.ModificationTime = 1700000000;
      values.UniqueId = Volume->NextUniqueIdValue();
      values.Icb.SetLength(2048);
      values.Icb.SetKind(udf::ExtentUnallocated);
      values.Icb.Partition = PARTITION_VIRTUAL;
      ULONG created = 0;
      EXPECT_TRUE(Volume->Nodes->CreateInDirectory(Directory, Name, values, 0, true, &created, nullptr));
      return created;
    });
  }
  bool SyncAll() { return InCore([&] { return Volume->Sync(true); }); }

  // A volume object made afresh and mounted from what the disc holds.
  void MountAgain() {
    NewVolume();
    bool mounted = false;
    ASSERT_TRUE(InCore([&] { return Volume->Mount(&mounted, false); }));
    ASSERT_TRUE(mounted);
  }
  // The volume let go and judged: udfinfo takes it with its label and revision, udfclient
  // lists the root's folders, and the table the volume wrote last is the newest found.
  void ExpectJudgedWithFolders(const std::vector<testtools::JudgedEntry>& Folders) {
    const ULONG partitionStart = Volume->Budget.Views.Physical.Start;
    const ULONG entry = Volume->VatIcbLocation;
    DropVolume();
    const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
    ASSERT_TRUE(info.Accepted) << info.Output;
    EXPECT_EQ("ZEVDISC", info.Label);
    EXPECT_EQ(Revision(), info.Revision);
    const auto listed = testtools::UdfClientList(ImagePath());
    ASSERT_TRUE(listed);
    EXPECT_EQ(Folders, *listed);
    EXPECT_EQ(entry, FoundTableEntry(partitionStart));
  }

  // Mounted again, the volume counts free what udfinfo counts free behind the last block
  // written, less the blocks the recorder links over before its next write (a CD's).
  void ExpectFreeAsJudged(const testtools::UdfInfoReport& Info) {
    DropVolume();
    MountAgain();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(Volume->Layout.NextWritable, Info.Blocks);
    EXPECT_EQ(Info.FreeBlocks, Volume->Budget.Free() + (Volume->Layout.NextWritable - Info.Blocks));
  }

  std::string Revision() const { return GetParam().Udf15 ? "1.50" : "2.00"; }

  // The newest table as a mount's search finds it, on a volume object made afresh.
  ULONG FoundTableEntry(ULONG PartitionStart) {
    NewVolume();
    return InCore([&] {
      Volume->Budget.Bind(PartitionStart);
      Extent fileSet{};
      fileSet.SetLength(2048);
      fileSet.Partition = PARTITION_VIRTUAL;
      VatSearch search{Volume, &Volume->Budget, Volume, Volume->VatIcb, fileSet};
      return FindVirtualAllocationTable(search, false) ? Volume->VatIcbLocation : kNoBlock;
    });
  }

  // The identifiers of a directory entry embedded in its block, read back through the table.
  std::vector<udf::FileIdentifierView> EmbeddedIdentifiers(const Extent& Icb, std::vector<UCHAR>* Block) {
    Block->assign(2048, 0);
    std::vector<udf::FileIdentifierView> out;
    if (!InCore([&] { return Volume->Writer->Read(Icb, 0, 2048, Block->data()); })) return out;
    udf::FileEntryView entry;
    if (udf::ReadFileEntry(Block->data(), 2048, Icb.Block, &entry) != udf::DESCRIPTOR_OK) return out;
    for (ULONG at = 0; at < entry.AllocationDescriptorsLength;) {
      udf::FileIdentifierView fid;
      const ULONG offset = ULONG(entry.AllocationDescriptors - Block->data()) + at;
      if (udf::ReadFileIdentifier(Block->data() + offset, 2048 - offset, Icb.Block, &fid) != udf::DESCRIPTOR_OK) break;
      out.push_back(fid);
      at += fid.TotalLength;
    }
    return out;
  }

  // From UDF 2.00 on every identifier carries the unique ID of the entry it names: the root's
  // two children made first have 16 and 17.
  void ExpectRootIdentifiersCarryUniqueIds() {
    std::vector<UCHAR> block;
    const auto fids = EmbeddedIdentifiers(Volume->RootIcb, &block);
    ASSERT_EQ(3u, fids.size());
    for (size_t i = 1; i < fids.size(); i++) {
      ULONG uniqueId = 0;
      std::memcpy(&uniqueId, fids[i].Fid->Icb.ImplementationUse + 2, sizeof(uniqueId));
      EXPECT_EQ(GetParam().Udf15 ? 0u : 16u + ULONG(i) - 1, uniqueId) << i;
    }
  }

  UdfaVolume* Volume = nullptr;
};

TEST_P(CreatedVolume, IsAcceptedByTheJudgesAndItsTableIsFound) {
  Create();
  const ULONG partitionStart = Volume->Budget.Views.Physical.Start;
  const ULONG entry = Volume->VatIcbLocation;
  EXPECT_EQ(549u, partitionStart);
  DropVolume();

  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ("ZEVDISC", info.Label);
  EXPECT_EQ(Revision(), info.Revision);
  EXPECT_EQ(1u, info.Directories);
  const auto listed = testtools::UdfClientList(ImagePath());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  EXPECT_EQ(entry, FoundTableEntry(partitionStart));
  ExpectFreeAsJudged(info);
}

TEST_P(CreatedVolume, WriteBackAppendsChangedNodesAndANewTable) {
  Create();
  const ULONG firstTable = Volume->VatIcbLocation;
  const ULONG root = InCore([&] { return Volume->Nodes->GetRoot(); });
  const ULONG docs = AddNode(root, u"docs", udf::NODE_DIRECTORY);
  AddNode(root, u"empty.txt", udf::NODE_FILE);
  // Enough names that the folder's identifiers leave its entry for blocks of their own.
  for (int i = 0; i < 300; i++) AddNode(docs, (u"entry number " + std::u16string(1, u'A' + i % 26) +
                                               std::u16string(1, u'a' + i / 26)).c_str(), udf::NODE_FILE);
  ASSERT_TRUE(SyncAll());
  const ULONG partitionStart = Volume->Budget.Views.Physical.Start;
  const ULONG entry = Volume->VatIcbLocation;
  EXPECT_GT(entry, firstTable);

  ExpectRootIdentifiersCarryUniqueIds();
  DropVolume();

  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(info.Accepted) << info.Output;
  const auto listed = testtools::UdfClientList(ImagePath());
  ASSERT_TRUE(listed);
  EXPECT_EQ(302u, listed->size());
  EXPECT_TRUE(std::count(listed->begin(), listed->end(), testtools::JudgedEntry{"docs", 0, true}));
  EXPECT_TRUE(std::count(listed->begin(), listed->end(), testtools::JudgedEntry{"empty.txt", 0, false}));
  EXPECT_EQ(entry, FoundTableEntry(partitionStart));
  ExpectFreeAsJudged(info);
}

// The finalised disc: the judges read it, and a volume object made afresh takes the closing
// table from the last written block (on a CD it ends a packet between link blocks; on a DVD
// the drive's end is where the data ends).
TEST_P(CreatedVolume, ClosedSessionIsReadWithAnAnchor256BeforeItsTable) {
  Create();
  AddNode(InCore([&] { return Volume->Nodes->GetRoot(); }), u"kept", udf::NODE_DIRECTORY);
  ASSERT_TRUE(SyncAll());
  ASSERT_TRUE(InCore([&] { return Volume->CloseSession(true); }));
  const ULONG partitionStart = Volume->Budget.Views.Physical.Start;
  const ULONG entry = Volume->VatIcbLocation;
  DropVolume();

  const std::vector<UCHAR> anchor = ImageBlocks(partitionStart + entry - 256, 1);
  EXPECT_EQ(udf::DESCRIPTOR_OK,
            udf::CheckDescriptor(anchor.data(), 2048, partitionStart + entry - 256, udf::TAG_ANCHOR_POINTER));
  const testtools::UdfInfoReport info = testtools::UdfInfo(ImagePath());
  ASSERT_TRUE(info.Accepted) << info.Output;
  const auto listed = testtools::UdfClientList(ImagePath());
  ASSERT_TRUE(listed);
  EXPECT_EQ((std::vector<testtools::JudgedEntry>{{"kept", 0, true}}), *listed);
  EXPECT_EQ(entry, FoundTableEntry(partitionStart));
}

INSTANTIATE_TEST_SUITE_P(Media, CreatedVolume,
                         ::testing::Values(Medium{"CD-R", false}, Medium{"DVD+R", false}, Medium{"CD-R", true},
                                           Medium{"BD-R", false}, Medium{"HD DVD-R", false}),
                         [](const auto& Info) {
                           std::string name = Info.param.Profile;
                           name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !isalnum(c); }),
                                      name.end());
                           return name + (Info.param.Udf15 ? "Udf150" : "Udf200");
                         });

// A session closed and the next one opened, as the dismount that keeps the disc appendable
// does it; mounted again, the volume takes a folder in the new session and the judges read both.
TEST_P(CreatedVolume, NextSessionOpenedAtCloseTakesWritesAfterAMount) {
  Create();
  AddNode(InCore([&] { return Volume->Nodes->GetRoot(); }), u"first", udf::NODE_DIRECTORY);
  ASSERT_TRUE(SyncAll());
  ASSERT_TRUE(InCore([&] { return Volume->CloseSession(false) && Volume->OpenNextSession(); }));
  DropVolume();

  MountAgain();
  AddNode(InCore([&] { return Volume->Nodes->GetRoot(); }), u"second", udf::NODE_DIRECTORY);
  ASSERT_TRUE(SyncAll());
  ExpectJudgedWithFolders({{"first", 0, true}, {"second", 0, true}});
}

// A session closed and left so: mounted again, the volume opens a new session with a copy of
// its anchor before its first change, and the folder made then is read with the old one.
TEST_P(CreatedVolume, ClosedSessionIsReopenedForTheFirstChangeAfterAMount) {
  Create();
  const ULONG createdIn = Volume->Layout.SessionStart;
  AddNode(InCore([&] { return Volume->Nodes->GetRoot(); }), u"first", udf::NODE_DIRECTORY);
  ASSERT_TRUE(SyncAll());
  ASSERT_TRUE(InCore([&] { return Volume->CloseSession(false); }));
  DropVolume();

  MountAgain();
  // The anchor's copy opens the new session, at the recorder's next writable block. The
  // drive's session starts there too, except on BD-R and HD DVD-R: their drive keeps the
  // session open and a close leaves it as it was, so it still starts where the volume's did.
  const ULONG reopenedAt = Volume->Layout.NextWritable;
  ASSERT_TRUE(InCore([&] { return Volume->ReopenSession(true); }));
  const std::string profile = GetParam().Profile;
  const bool sessionKeptOpen = profile == "BD-R" || profile == "HD DVD-R";
  EXPECT_EQ(sessionKeptOpen ? createdIn : reopenedAt, Volume->Layout.SessionStart);
  const std::vector<UCHAR> copy = ImageBlocks(reopenedAt, 1);
  EXPECT_EQ(udf::DESCRIPTOR_OK, udf::CheckDescriptor(copy.data(), 2048, reopenedAt, udf::TAG_ANCHOR_POINTER));
  AddNode(InCore([&] { return Volume->Nodes->GetRoot(); }), u"second", udf::NODE_DIRECTORY);
  ASSERT_TRUE(SyncAll());
  ExpectJudgedWithFolders({{"first", 0, true}, {"second", 0, true}});
}

// A disc whose open session already holds data: the format request closes that session and
// creates the volume in the next one, which udfinfo reads when told where the session starts.
class VolumeInTheNextSession : public CreatedVolume {
 protected:
  void StartWritten() {
    MountAppendable(GetParam().Profile);
    InCore([&] {
      ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
      ASSERT_TRUE(SetPCLongValue(PC_USEUDF15, GetParam().Udf15 ? 1 : 0));
    });
    NewVolume();
  }
  testtools::ToolRun UdfInfoFrom(ULONG Start, ULONG Last) {
    return testtools::RunJudge("udfinfo --startblock=" + std::to_string(Start) +
                               " --lastblock=" + std::to_string(Last) + " " + testtools::ShellQuoted(ImagePath()));
  }
};

TEST_P(VolumeInTheNextSession, IsCreatedAfterTheOldSessionAndWrittenBack) {
  StartWritten();
  ASSERT_TRUE(InCore([&] { return Volume->CreateFirstSession(kLabel); }));
  const ULONG partitionStart = Volume->Budget.Views.Physical.Start;
  const ULONG start = partitionStart - 549;
  EXPECT_GT(start, 0u);
  const ULONG firstTable = Volume->VatIcbLocation;
  const ULONG root = InCore([&] { return Volume->Nodes->GetRoot(); });
  AddNode(root, u"docs", udf::NODE_DIRECTORY);
  AddNode(root, u"empty.txt", udf::NODE_FILE);
  ASSERT_TRUE(SyncAll());
  const ULONG entry = Volume->VatIcbLocation;
  EXPECT_GT(entry, firstTable);

  ExpectRootIdentifiersCarryUniqueIds();
  DropVolume();

  // Every block of the session's start was written: the anchors at 256 and 512 are there.
  for (ULONG offset : {256u, 512u}) {
    const std::vector<UCHAR> anchor = ImageBlocks(start + offset, 1);
    EXPECT_EQ(udf::DESCRIPTOR_OK, udf::CheckDescriptor(anchor.data(), 2048, start + offset, udf::TAG_ANCHOR_POINTER))
        << offset;
  }
  const testtools::ToolRun info = UdfInfoFrom(start, partitionStart + entry);
  EXPECT_EQ(0, info.Status) << info.Output;
  EXPECT_NE(std::string::npos, info.Output.find("label=ZEVDISC")) << info.Output;
  EXPECT_NE(std::string::npos, info.Output.find("udfrev=" + Revision())) << info.Output;
  EXPECT_EQ(entry, FoundTableEntry(partitionStart));
}

TEST_P(VolumeInTheNextSession, ClosedSessionHasAnAnchor256BeforeItsTable) {
  StartWritten();
  ASSERT_TRUE(InCore([&] { return Volume->CreateFirstSession(kLabel); }));
  const ULONG partitionStart = Volume->Budget.Views.Physical.Start;
  const ULONG created = Volume->VatIcbLocation;
  ASSERT_TRUE(InCore([&] { return Volume->CloseSession(false); }));
  DropVolume();

  // The closing table is the newest (its packet may have moved behind the recorder's link
  // blocks, so it is taken where the search finds it).
  const ULONG entry = FoundTableEntry(partitionStart);
  ASSERT_NE(kNoBlock, entry);
  EXPECT_GT(entry, created);
  DropVolume();
  // N - 256, where a reader of the closed session looks for an anchor.
  const ULONG anchorAt = partitionStart + entry - 256;
  const std::vector<UCHAR> anchor = ImageBlocks(anchorAt, 1);
  EXPECT_EQ(udf::DESCRIPTOR_OK, udf::CheckDescriptor(anchor.data(), 2048, anchorAt, udf::TAG_ANCHOR_POINTER));
  const testtools::ToolRun info = UdfInfoFrom(partitionStart - 549, partitionStart + entry);
  EXPECT_EQ(0, info.Status) << info.Output;
  EXPECT_NE(std::string::npos, info.Output.find("label=ZEVDISC")) << info.Output;
}

INSTANTIATE_TEST_SUITE_P(Media, VolumeInTheNextSession,
                         ::testing::Values(Medium{"CD-R", false}, Medium{"DVD+R", false}, Medium{"DVD+R", true},
                                           Medium{"BD-R", false}, Medium{"HD DVD-R", false}),
                         [](const auto& Info) {
                           std::string name = Info.param.Profile;
                           name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !isalnum(c); }),
                                      name.end());
                           return name + (Info.param.Udf15 ? "Udf150" : "Udf200");
                         });

// A write error on a packet of a new volume's session start: the structures cannot move, since
// readers find them by their places from the session's first block. The damaged session is
// closed and the volume laid out again in the next one, where the judges and the table's
// search find it.
class SessionStartFault : public CreatedVolume {};

TEST_P(SessionStartFault, LostSessionStartIsWrittenAgainInTheNextSession) {
  StartBlank();
  // On a DVD+R the recorder stays at the failed block: one past the shortest session lets the
  // damaged session close as it is.
  const ULONG failing = GetParam().Profile == std::string("CD-R") ? 256 : 512;
  Recorder()->InjectMediumError(failing);
  ASSERT_TRUE(InCore([&] { return Volume->CreateFirstSession(kLabel); }));
  Recorder()->ClearMediumErrors();
  EXPECT_EQ(0u, Volume->Layout.State & (STATE_MEDIA_DAMAGED | STATE_WRITING_STOPPED));
  const ULONG partitionStart = Volume->Budget.Views.Physical.Start;
  const ULONG start = partitionStart - 549;
  EXPECT_GT(start, failing) << "in a later session";
  const ULONG entry = Volume->VatIcbLocation;
  DropVolume();

  for (ULONG offset : {256u, 512u}) {
    const std::vector<UCHAR> anchor = ImageBlocks(start + offset, 1);
    EXPECT_EQ(udf::DESCRIPTOR_OK, udf::CheckDescriptor(anchor.data(), 2048, start + offset, udf::TAG_ANCHOR_POINTER))
        << offset;
  }
  const testtools::ToolRun info = testtools::RunJudge("udfinfo --startblock=" + std::to_string(start) +
                                                      " --lastblock=" + std::to_string(partitionStart + entry) + " " +
                                                      testtools::ShellQuoted(ImagePath()));
  EXPECT_EQ(0, info.Status) << info.Output;
  EXPECT_NE(std::string::npos, info.Output.find("label=ZEVDISC")) << info.Output;
  EXPECT_EQ(entry, FoundTableEntry(partitionStart));
}

INSTANTIATE_TEST_SUITE_P(Media, SessionStartFault,
                         ::testing::Values(Medium{"CD-R", false}, Medium{"DVD+R", false}),
                         [](const auto& Info) {
                           std::string name = Info.param.Profile;
                           name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !isalnum(c); }),
                                      name.end());
                           return name;
                         });

}  // namespace
