// The file and volume slots of a mounted write-once volume, called as the core calls them after
// the mount entry claimed the drive: files are created, written, read back, renamed and
// deleted on volumes mkudffs made, the volume is dismounted (written back) and mounted again,
// and independent readers judge what was left on the disc.
#include <fscore/status.h>
#include <fscore/wire/file_system_info.h>
#include <runtime/thread.h>

#include "write_once_machine.h"

namespace {

using namespace udfa_test;

class WriteOnceFiles : public WriteOnceMachine, public testing::WithParamInterface<Medium> {};

TEST_P(WriteOnceFiles, FilesWrittenRenamedAndDeletedAreThereAfterARemount) {
  InsertAndMount(GetParam());
  const Bytes small = testtools::PatternBytes(100, 1);
  const Bytes large = testtools::PatternBytes(5 * kBlock + 123, 2);
  const Bytes gone = testtools::PatternBytes(3000, 3);
  ASSERT_TRUE(CreateDir(u"\\DOCS"));
  PutFile(u"\\DOCS\\SMALL.TXT", small);
  PutFile(u"\\LARGE.BIN", large);
  PutFile(u"\\GONE.BIN", gone);
  EXPECT_EQ(large, ReadBack(u"\\LARGE.BIN")) << "read back before anything reached the disc";
  ASSERT_TRUE(Rename(u"\\DOCS\\MOVED.BIN", u"\\LARGE.BIN"));
  ASSERT_TRUE(Delete(u"\\GONE.BIN"));

  Remount();
  EXPECT_EQ(small, ReadBack(u"\\DOCS\\SMALL.TXT"));
  EXPECT_EQ(large, ReadBack(u"\\DOCS\\MOVED.BIN"));
  EXPECT_FALSE(Exists(u"\\LARGE.BIN"));
  EXPECT_FALSE(Exists(u"\\GONE.BIN"));

  testtools::TempFolder out;
  const std::string taken = TakeOut(out);
  const testtools::UdfInfoReport info = testtools::UdfInfo(taken);
  EXPECT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ("LinuxUDF", info.Label) << info.Output;
  EXPECT_EQ(GetParam().Revision, info.Revision) << "the table written back keeps the volume's revision";
  const auto files = testtools::UdfClientReadFiles(taken, {"DOCS/SMALL.TXT", "DOCS/MOVED.BIN"});
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ(small, files.at("DOCS/SMALL.TXT"));
  EXPECT_EQ(large, files.at("DOCS/MOVED.BIN"));
}

TEST_P(WriteOnceFiles, RewrittenPartsOfAFileReadBackMerged) {
  InsertAndMount(GetParam());
  Bytes data = testtools::PatternBytes(3 * kBlock, 4);
  PutFile(u"\\F.BIN", data);
  DRIVE_FILE file = Open(u"\\F.BIN");
  ASSERT_NE(nullptr, file);
  // Across a block boundary, then zeros over the middle block and a part of the last.
  const Bytes patch = testtools::PatternBytes(600, 5);
  ASSERT_TRUE(Write(file, kBlock - 300, patch.data(), ULONG(patch.size())));
  std::copy(patch.begin(), patch.end(), data.begin() + kBlock - 300);
  ASSERT_TRUE(Write(file, kBlock, nullptr, kBlock + 10));
  std::fill(data.begin() + kBlock, data.begin() + 2 * kBlock + 10, 0);
  Close(file);
  EXPECT_EQ(data, ReadBack(u"\\F.BIN"));
  Remount();
  EXPECT_EQ(data, ReadBack(u"\\F.BIN"));
}

TEST_P(WriteOnceFiles, DeletedFilesEntryIsTakenByTheNextFile) {
  InsertAndMount(GetParam());
  DRIVE_FILE created = Create(u"\\A.TXT");
  ASSERT_NE(nullptr, created);
  UdfaVolume* volume = Volume();
  auto entryOf = [&](const std::u16string& Name) {
    return InCore([&] {
      ULONG id = 0;
      udf::Extent icb;
      const WCHAR* path[] = {Name.c_str(), nullptr};
      return volume->Nodes->LookupPath(path, &id) && volume->Nodes->GetIcb(id, &icb, nullptr, nullptr) ? icb.Block
                                                                                                          : kNoBlock;
    });
  };
  const ULONG entry = entryOf(u"A.TXT");
  ASSERT_NE(kNoBlock, entry);
  EXPECT_FALSE(Delete(u"\\A.TXT")) << "an open file stays";
  Close(created);
  ASSERT_TRUE(Delete(u"\\A.TXT"));
  ASSERT_NE(nullptr, Create(u"\\B.TXT"));
  EXPECT_EQ(entry, entryOf(u"B.TXT"));
}

// Growing a file promises its blocks out of the budget; deleting it before they were written
// gives them back.
TEST_P(WriteOnceFiles, DeletingAGrownFileGivesItsPromisedBlocksBack) {
  InsertAndMount(GetParam());
  UdfaVolume* volume = Volume();
  auto promised = [&] { return InCore([&] { return volume->Budget.Held(SPACE_ALLOCATED); }); };
  const ULONG before = promised();
  DRIVE_FILE file = Create(u"\\BIG.BIN");
  ASSERT_NE(nullptr, file);
  ASSERT_TRUE(SetSize(file, 40 * kBlock));
  EXPECT_EQ(before + 40, promised());
  Close(file);
  ASSERT_TRUE(Delete(u"\\BIG.BIN"));
  EXPECT_EQ(before, promised());
}

// A file grown first and written later, as the cache writes it behind a program on a disc
// with no other room left: every block, the partial last one too, goes where it was promised.
TEST_P(WriteOnceFiles, GrownFileIsWrittenIntoItsPromisedBlocksWhenNothingElseIsFree) {
  InsertAndMount(GetParam());
  UdfaVolume* volume = Volume();
  const Bytes data = testtools::PatternBytes(2 * kBlock + 100, 6);
  DRIVE_FILE file = Create(u"\\P.BIN");
  ASSERT_NE(nullptr, file);
  ASSERT_TRUE(SetSize(file, data.size()));
  InCore([&] {
    ULONG first = 0;
    const ULONG unpromised = volume->Budget.Amount(SPACE_FREE, false);
    ASSERT_TRUE(volume->Budget.AllocateInPartition(unpromised, &first, SPACE_FREE, false));
  });
  EXPECT_TRUE(Write(file, 0, data.data(), ULONG(data.size())));
  Close(file);
  EXPECT_EQ(data, ReadBack(u"\\P.BIN"));
}

TEST_P(WriteOnceFiles, VolumeReportsAnAppendableDiscAndItsSpace) {
  InsertAndMount(GetParam());
  FileSystemInformation info{};
  ASSERT_TRUE(Call([&] { return Drive()->GetFileSystemInformation(Drive(), &info) != FALSE; }));
  EXPECT_EQ(ULONG(FSINFO_APPENDABLE), info.Flags);
  EXPECT_EQ(GetParam().Revision[0] - '0', info.RevisionMajor);
  EXPECT_EQ(GetParam().Revision[3] - '0', info.RevisionMinor);
  MediaStats stats{};
  Call([&] {
    Drive()->GetMediaStats(Drive(), &stats);
    return 0;
  });
  EXPECT_GT(stats.Remaining, 0u);
  EXPECT_EQ(stats.Capacity, stats.Used + stats.Remaining);
  UdfaVolume* volume = Volume();
  EXPECT_EQ(InCore([&] { return volume->FreeBytes(); }) - 64 * kBlock, stats.Remaining);
}

INSTANTIATE_TEST_SUITE_P(Media, WriteOnceFiles,
                         testing::Values(Medium{"cdr", "CD-R", "2.01"}, Medium{"dvdr", "DVD+R", "2.00"}),
                         [](const testing::TestParamInfo<Medium>& Info) {
                           std::string name = std::string(Info.param.MediaType) + "_" + Info.param.Revision;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

// A disc whose last session is closed takes new files in a session opened by the first change,
// and the next mount finds both files.
TEST_F(WriteOnceMachine, FirstChangeOnAClosedSessionOpensTheNext) {
  InsertAndMount(Medium{"cdr", "CD-R", "2.01"});
  const Bytes before = testtools::PatternBytes(3000, 6);
  PutFile(u"\\BEFORE.BIN", before);
  UdfaVolume* volume = Volume();
  // The medium as a mount finds it after the close.
  ASSERT_TRUE(InCore([&] {
    return volume->WriteChangedNodes() && volume->CloseSession(false) && volume->Writer->Refresh(false);
  }));
  ASSERT_TRUE(volume->Layout.SessionClosed());
  const ULONG closedStart = volume->Layout.SessionStart;
  const Bytes after = testtools::PatternBytes(4000, 7);
  PutFile(u"\\AFTER.BIN", after);
  EXPECT_FALSE(volume->Layout.SessionClosed());
  EXPECT_GT(volume->Layout.SessionStart, closedStart);
  Remount();
  EXPECT_EQ(before, ReadBack(u"\\BEFORE.BIN"));
  EXPECT_EQ(after, ReadBack(u"\\AFTER.BIN"));
}

// Volumes the formatter must not change: every changing slot is refused with the status
// that says why, and nothing is reported as free.
struct Refusal {
  const char* Name;
  const char* Revision;  // of an mkudffs CD-R volume
  bool Foreign;          // the volume is marked as another implementation's
  ULONG Code;
};

class RefusedChanges : public WriteOnceMachine, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedChanges, EveryChangeIsRefusedWithItsStatus) {
  const Refusal& r = GetParam();
  InsertAndMount(Medium{"cdr", "CD-R", r.Revision});
  if (r.Foreign) InCore([&] { Volume()->ForeignImplementation = 1; });
  ULONG code = 0;
  EXPECT_EQ(nullptr, Create(u"\\NEW.TXT", &code));
  EXPECT_EQ(r.Code, code);
  EXPECT_FALSE(CreateDir(u"\\NEWDIR", &code));
  EXPECT_EQ(r.Code, code);
  EXPECT_FALSE(Exists(u"\\NEW.TXT"));
  FileSystemInformation info{};
  ASSERT_TRUE(Call([&] { return Drive()->GetFileSystemInformation(Drive(), &info) != FALSE; }));
  if (!r.Foreign) {
    EXPECT_EQ(0u, info.Flags & FSINFO_APPENDABLE);
    MediaStats stats{};
    Call([&] {
      Drive()->GetMediaStats(Drive(), &stats);
      return 0;
    });
    EXPECT_EQ(0u, stats.Remaining);
    EXPECT_EQ(stats.Capacity, stats.Used);
  }
}

INSTANTIATE_TEST_SUITE_P(WriteOnceMedia, RefusedChanges,
                         testing::Values(Refusal{"ReadOnlyTable", "2.50", false, RESULT_WRITEPROTECTED},
                                         Refusal{"ForeignVolume", "2.01", true, RESULT_MEDIAFULL}),
                         [](const testing::TestParamInfo<Refusal>& Info) { return std::string(Info.param.Name); });

// A disc filled until a file's data finds no room: the files closed before stay after the
// dismount writes the volume back.
class FullDisc : public WriteOnceMachine, public testing::WithParamInterface<const char*> {};

TEST_P(FullDisc, FilesClosedBeforeItWasFullAreThereAfterARemount) {
  const storage::ProfileInfo* profile = storage::FindProfileByName(GetParam());
  ASSERT_NE(nullptr, profile);
  std::string error;
  ASSERT_TRUE(storage::Medium::CreateBlank(Folder + "/media/E", profile->Number, 40000, &error)) << error;
  FormatBlank(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(CreateDir(u"\\FILL"));
  const Bytes data = testtools::PatternBytes(1000000, 7);
  std::vector<std::u16string> kept;
  ULONG code = 0;
  for (int i = 1; i < 200; ++i) {
    const std::string text = "\\FILL\\F" + std::to_string(i);
    const std::u16string name(text.begin(), text.end());
    DRIVE_FILE file = Create(name, &code);
    if (!file) break;
    const bool ok = SetSize(file, data.size(), &code) && Write(file, 0, data.data(), ULONG(data.size()), &code);
    Close(file);
    if (!ok) break;
    kept.push_back(name);
  }
  EXPECT_EQ(ULONG(RESULT_MEDIAFULL), code) << "the refusal that ended the fill";
  ASSERT_GT(kept.size(), 10u);
  Remount();
  for (const auto& name : kept) EXPECT_EQ(data, ReadBack(name)) << std::string(name.begin(), name.end());
}

INSTANTIATE_TEST_SUITE_P(Media, FullDisc, testing::Values("DVD+R", "CD-R"),
                         [](const auto& Info) { return std::string(Info.param[0] == 'C' ? "CDR" : "DVDPlusR"); });

}  // namespace
