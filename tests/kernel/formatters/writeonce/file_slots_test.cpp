// The file and volume slots of a mounted write-once volume, called as the core calls them after
// the mount entry claimed the drive: files are created, written, read back, renamed and
// deleted on volumes mkudffs made, the volume is dismounted (written back) and mounted again,
// and independent readers judge what was left on the disc.
#include <fscore/status.h>
#include <fscore/wire/file_system_info.h>
#include <runtime/thread.h>

#include "vat_volume_image.h"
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
  EXPECT_EQ(GetParam().ReadRevision, info.Revision) << "the table written back keeps the volume's revision";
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

// The block layer's write, and a stand-in that refuses the first write it is given (done with
// nothing written, as a CD recorder refuses a write into the link blocks after its last packet).
decltype(BlockIoTable::Write) g_realWrite = nullptr;
VOID RefuseOnce(BoioCache* Cache, BlockBufferRecord* R, ULONG Frames, BLOCK_WRITE_COMPLETION Routine, PVOID Context) {
  Cache->Table.Write = g_realWrite;
  Routine(Context, R, 0, 0, R->Address, Frames * R->Cache->FrameBlocks, 0, 0, 0, 0);
}

// The packet holding three files' data is refused and the commit places it where the recorder
// appends, not where it was planned; one of the files was deleted meanwhile. The other two
// follow their data to its new place.
TEST_P(WriteOnceFiles, RefusedPacketHoldingADeletedFilesDataIsMovedWithTheOthers) {
  InsertAndMount(GetParam());
  UdfaVolume* volume = Volume();
  g_realWrite = Table()->Write;
  PlanPastTheAppendPoint();
  ASSERT_FALSE(HasFatalFailure());
  InCore([&] { Table()->Write = RefuseOnce; });
  const Bytes gone = testtools::PatternBytes(3 * kBlock, 7), kept = testtools::PatternBytes(3 * kBlock + 5, 8),
              last = testtools::PatternBytes(2 * kBlock, 9);
  PutFile(u"\\GONE.BIN", gone);
  PutFile(u"\\KEPT.BIN", kept);
  PutFile(u"\\LAST.BIN", last);
  ASSERT_TRUE(Delete(u"\\GONE.BIN"));
  InCore([&] {
    volume->Writer->FlushCurrent();
    volume->Writer->WaitAll(false);
    volume->Writer->Commit(true);
    volume->Writer->WaitAll(true);
    Table()->Write = g_realWrite;
  });
  EXPECT_FALSE(InCore([&] { return (volume->Layout.State & STATE_MEDIA_DAMAGED) != 0; })) << "no file lost data";
  EXPECT_EQ(kept, ReadBack(u"\\KEPT.BIN"));
  Remount();
  EXPECT_EQ(kept, ReadBack(u"\\KEPT.BIN"));
  EXPECT_EQ(last, ReadBack(u"\\LAST.BIN"));
  EXPECT_FALSE(Exists(u"\\GONE.BIN"));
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
// The recorder's own blocks (a flushed packet's padding, its link blocks) took the last free
// one meanwhile: the medium reports itself full, and the promised write still goes in.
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
    ASSERT_TRUE(volume->Budget.ReserveAppend(1, &first));
  });
  ULONG code = 0;
  EXPECT_EQ(nullptr, Create(u"\\NEXT.BIN", &code));
  EXPECT_EQ(ULONG(RESULT_MEDIAFULL), code);
  EXPECT_TRUE(Write(file, 0, data.data(), ULONG(data.size())));
  Close(file);
  EXPECT_EQ(data, ReadBack(u"\\P.BIN"));
}

TEST_P(WriteOnceFiles, VolumeReportsAnAppendableDiscAndItsSpace) {
  InsertAndMount(GetParam());
  const FileSystemInformation info = FsInfo();
  EXPECT_EQ(ULONG(FSINFO_APPENDABLE), info.Flags);
  // "2.50" is revision 0x250: major 2, minor 0x50.
  EXPECT_EQ(GetParam().Revision[0] - '0', info.RevisionMajor);
  EXPECT_EQ(std::stoul(GetParam().Revision + 2, nullptr, 16), info.RevisionMinor);
  const MediaStats stats = Stats();
  EXPECT_GT(stats.Remaining, 0u);
  EXPECT_EQ(stats.Capacity, stats.Used + stats.Remaining);
  UdfaVolume* volume = Volume();
  EXPECT_EQ(InCore([&] { return volume->FreeBytes(); }) - 64 * kBlock, stats.Remaining);
}

// What mkudffs makes for each medium (no HD DVD type of its own: its DVD-R volume on an
// HD DVD-R), and volumes the formatter creates on blank discs.
INSTANTIATE_TEST_SUITE_P(Media, WriteOnceFiles,
                         testing::Values(Medium{"cdr", "CD-R", "2.01", "2.01"}, Medium{"dvdr", "DVD+R", "2.00", "2.00"},
                                         Medium{"bdr", "BD-R", "2.50", "2.50"}, Medium{"bdr", "BD-R", "2.60", "2.50"},
                                         Medium{"dvdr", "HD DVD-R", "2.01", "2.01"},
                                         Medium{nullptr, "BD-R", "2.00", "2.00"},
                                         Medium{nullptr, "HD DVD-R", "2.00", "2.00"}),
                         [](const testing::TestParamInfo<Medium>& Info) {
                           std::string name = std::string(Info.param.Profile) + "_" +
                                              (Info.param.MediaType ? "mkudffs" : "blank") + "_" + Info.param.Revision;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The other revisions mkudffs writes on CD-R and DVD-R (1.50 written once the configuration
// allows it and the disc is mounted again): a file put on the volume reads back after a
// remount, and the judges read it with the volume's revision kept.
struct RevisionCase {
  Medium M;
  bool Udf15;
};

class MkudffsRevisions : public WriteOnceMachine, public testing::WithParamInterface<RevisionCase> {
 protected:
  void TearDown() override {
    if (Hardware) InCore([] { SetPCLongValue(PC_USEUDF15, 0); });
    WriteOnceMachine::TearDown();
  }
};

TEST_P(MkudffsRevisions, TakeAFileThatReadsBackAfterARemount) {
  InsertAndMount(GetParam().M);
  if (GetParam().Udf15) {
    ASSERT_TRUE(InCore([] { return SetPCLongValue(PC_USEUDF15, 1); }));
    Remount();
  }
  const Bytes data = testtools::PatternBytes(3 * kBlock + 17, 11);
  PutFile(u"\\NEW.BIN", data);
  Remount();
  EXPECT_EQ(data, ReadBack(u"\\NEW.BIN"));

  testtools::TempFolder out;
  const std::string taken = TakeOut(out);
  const testtools::UdfInfoReport info = testtools::UdfInfo(taken);
  EXPECT_TRUE(info.Accepted) << info.Output;
  EXPECT_EQ(GetParam().M.ReadRevision, info.Revision);
  const auto files = testtools::UdfClientReadFiles(taken, {"NEW.BIN"});
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(data, files.at("NEW.BIN"));
}

INSTANTIATE_TEST_SUITE_P(
    Media, MkudffsRevisions,
    testing::Values(RevisionCase{{"cdr", "CD-R", "1.50", "1.50"}, true},
                    RevisionCase{{"cdr", "CD-R", "2.00", "2.00"}, false},
                    RevisionCase{{"cdr", "CD-R", "2.50", "2.50"}, false},
                    RevisionCase{{"cdr", "CD-R", "2.60", "2.50"}, false},
                    RevisionCase{{"dvdr", "DVD-R", "1.50", "1.50"}, true},
                    RevisionCase{{"dvdr", "DVD-R", "2.01", "2.01"}, false},
                    RevisionCase{{"dvdr", "DVD-R", "2.50", "2.50"}, false},
                    RevisionCase{{"dvdr", "DVD-R", "2.60", "2.50"}, false}),
    [](const testing::TestParamInfo<RevisionCase>& Info) {
      std::string name = std::string(Info.param.M.MediaType) + "_" + Info.param.M.Revision;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Files larger than the write-back interval: the volume is written back every 24,576 blocks of
// file data, and a file of 100 MB reads back whole after a remount.
class LargeFiles : public WriteOnceMachine, public testing::WithParamInterface<Medium> {
 protected:
  static constexpr ULONG kChunk = 1 << 20;  // as a program copies a file: a megabyte a write
  static constexpr ULONG kWriteBackInterval = 24576;

  // Creates the file at its whole size and writes Data into it a chunk at a time, leaving it
  // open in *File. Returns the bytes written before the first write-back of the table (0 when
  // none came); *WriteBacks counts them.
  ULONGLONG WriteInChunks(const std::u16string& Name, const Bytes& Data, DRIVE_FILE* File, ULONG* WriteBacks) {
    *WriteBacks = 0;
    *File = Create(Name);
    if (!*File || !SetSize(*File, Data.size())) {
      ADD_FAILURE() << "the file was not made";
      return 0;
    }
    UdfaVolume* volume = Volume();
    ULONGLONG beforeFirst = 0;
    for (ULONGLONG written = 0; written < Data.size(); written += kChunk) {
      const ULONG table = volume->VatIcbLocation;
      const ULONG count = ULONG(std::min<ULONGLONG>(kChunk, Data.size() - written));
      if (!Write(*File, written, Data.data() + written, count)) {
        ADD_FAILURE() << "write at " << written;
        break;
      }
      if (volume->VatIcbLocation != table && !(*WriteBacks)++) beforeFirst = written;
    }
    return beforeFirst;
  }
};

TEST_P(LargeFiles, HundredMegabytesReadBackWholeAfterARemount) {
  InsertAndMount(GetParam());
  const Bytes data = testtools::PatternBytes(100 << 20, 8);
  DRIVE_FILE file = nullptr;
  ULONG writeBacks = 0;
  const ULONGLONG beforeFirst = WriteInChunks(u"\\LARGE.BIN", data, &file, &writeBacks);
  Close(file);
  // The table went out when the file's data reached the interval, and once more at twice it.
  EXPECT_EQ(2u, writeBacks);
  EXPECT_GE(beforeFirst, ULONGLONG(kWriteBackInterval) * kBlock);
  EXPECT_LT(beforeFirst, ULONGLONG(kWriteBackInterval) * kBlock + 2 * kChunk);

  Remount();
  EXPECT_TRUE(ReadBack(u"\\LARGE.BIN") == data) << "the file differs after the remount";
  testtools::TempFolder out;
  const testtools::UdfInfoReport info = testtools::UdfInfo(TakeOut(out));
  EXPECT_TRUE(info.Accepted) << info.Output;
}

// The disc as the write-back at the interval left it, the file still being written: the next
// mount finds the table written then and every byte written before it.
TEST_P(LargeFiles, MountAfterAnIntervalWriteBackFindsTheDataBeforeIt) {
  InsertAndMount(GetParam());
  const Bytes data = testtools::PatternBytes(ULONGLONG(kWriteBackInterval) * kBlock + 4 * kChunk, 9);
  DRIVE_FILE file = nullptr;
  ULONG writeBacks = 0;
  const ULONGLONG before = WriteInChunks(u"\\GROWING.BIN", data, &file, &writeBacks);
  ASSERT_EQ(1u, writeBacks);
  ASSERT_GT(before, 0u);
  // Gone without a write-back of its own, as when the power fails: what was written after the
  // table is not found, the rest is.
  ASSERT_EQ(0u, InCore([&] { return UdfaUnmount(Drive(), 0x80); }));
  ULONG flags = 0;
  ASSERT_TRUE(InCore([&] { return RunFormatters(DriveFromTable(Drive()), nullptr, nullptr, &flags, 0, nullptr); }));
  ASSERT_NE(nullptr, Volume());
  const Bytes found = ReadBack(u"\\GROWING.BIN");
  ASSERT_EQ(data.size(), found.size()) << "the size the file had when the table was written";
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + before, found.begin())) << "data before the write-back";
}

INSTANTIATE_TEST_SUITE_P(Media, LargeFiles,
                         testing::Values(Medium{"dvdr", "DVD+R", "2.00", "2.00"}, Medium{"bdr", "BD-R", "2.50", "2.50"}),
                         [](const testing::TestParamInfo<Medium>& Info) {
                           return std::string(Info.param.MediaType);
                         });

// A disc whose last session is closed takes new files in a session opened by the first change,
// and the next mount finds both files.
TEST_F(WriteOnceMachine, FirstChangeOnAClosedSessionOpensTheNext) {
  InsertAndMount(Medium{"cdr", "CD-R", "2.01", "2.01"});
  const Bytes before = testtools::PatternBytes(3000, 6);
  PutFile(u"\\BEFORE.BIN", before);
  CloseTheSession();
  ASSERT_FALSE(HasFatalFailure());
  UdfaVolume* volume = Volume();
  const ULONG closedStart = volume->Layout.SessionStart;
  const Bytes after = testtools::PatternBytes(4000, 7);
  PutFile(u"\\AFTER.BIN", after);
  EXPECT_FALSE(volume->Layout.SessionClosed());
  EXPECT_GT(volume->Layout.SessionStart, closedStart);
  Remount();
  EXPECT_EQ(before, ReadBack(u"\\BEFORE.BIN"));
  EXPECT_EQ(after, ReadBack(u"\\AFTER.BIN"));
}

// The dismounts the console's close-session command asks for, through the drive's Unmount
// slot as the core calls it at the end of its unmount, each followed by the core's mount walk.
class SessionDismount : public WriteOnceMachine {};

// With the close flag the session is closed and the next one opened: a file written after the
// mount that follows goes there, and both read back after another mount.
TEST_F(SessionDismount, CloseFlagLeavesTheNextSessionOpenForFiles) {
  InsertAndMount(Medium{"cdr", "CD-R", "2.01", "2.01"});
  const Bytes first = testtools::PatternBytes(3000, 8);
  PutFile(u"\\FIRST.BIN", first);
  DismountAndMountAgain(OPFLAG_UNMOUNT_CLOSESESSION);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(Volume()->Layout.SessionStart, 0u) << "the volume's session is the next one";
  const Bytes second = testtools::PatternBytes(5000, 9);
  PutFile(u"\\SECOND.BIN", second);
  Remount();
  EXPECT_EQ(first, ReadBack(u"\\FIRST.BIN"));
  EXPECT_EQ(second, ReadBack(u"\\SECOND.BIN"));
}

// With the finalise flag the disc is closed for good: it mounts again with every file, and no
// change is taken.
TEST_F(SessionDismount, FinaliseFlagClosesTheDiscForGoodWithEveryFileKept) {
  InsertAndMount(Medium{"cdr", "CD-R", "2.01", "2.01"});
  const Bytes first = testtools::PatternBytes(3000, 8);
  PutFile(u"\\FIRST.BIN", first);
  DismountAndMountAgain(OPFLAG_UNMOUNT_FINALIZE);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(first, ReadBack(u"\\FIRST.BIN"));
  testtools::TempFolder out;
  const testtools::UdfInfoReport info = testtools::UdfInfo(TakeOut(out));
  EXPECT_TRUE(info.Accepted) << info.Output;
  ULONG code = 0;
  EXPECT_EQ(nullptr, Create(u"\\SECOND.BIN", &code));
  EXPECT_NE(0u, code);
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
  InsertAndMount(Medium{"cdr", "CD-R", r.Revision, r.Revision});
  if (r.Foreign) InCore([&] { Volume()->ForeignImplementation = 1; });
  ULONG code = 0;
  EXPECT_EQ(nullptr, Create(u"\\NEW.TXT", &code));
  EXPECT_EQ(r.Code, code);
  EXPECT_FALSE(CreateDir(u"\\NEWDIR", &code));
  EXPECT_EQ(r.Code, code);
  EXPECT_FALSE(Exists(u"\\NEW.TXT"));
  const FileSystemInformation info = FsInfo();
  if (!r.Foreign) {
    EXPECT_EQ(0u, info.Flags & FSINFO_APPENDABLE);
    const MediaStats stats = Stats();
    EXPECT_EQ(0u, stats.Remaining);
    EXPECT_EQ(stats.Capacity, stats.Used);
  }
}

// A 2.50 volume whose entries lie in a metadata partition, alone or beside a virtual one, is
// read, never written: its files read back, every change is refused as on a write-protected
// disc, and the volume says why.
class WriteOnceMetadataVolume : public WriteOnceMachine, public testing::WithParamInterface<bool> {};

TEST_P(WriteOnceMetadataVolume, IsServedReadOnly) {
  using udfa::test::VatVolumeImage;
  const VatVolumeImage image = GetParam() ? VatVolumeImage{VatVolumeImage::MetadataBesideVirtualForm{}}
                                          : VatVolumeImage{VatVolumeImage::MetadataForm{}};
  InsertAndMount(image.Bytes, "BD-R");
  const Bytes file = ReadBack(u"\\A.TXT");
  ASSERT_EQ(udfa::test::VatVolumeImage::kFileBytes, file.size());
  for (ULONG i = 0; i < file.size(); i++) ASSERT_EQ(udfa::test::VatVolumeImage::FileByte(i), file[i]) << i;
  ULONG code = 0;
  EXPECT_EQ(nullptr, Create(u"\\NEW.TXT", &code));
  EXPECT_EQ(ULONG(RESULT_WRITEPROTECTED), code);
  EXPECT_FALSE(Delete(u"\\A.TXT", &code));
  EXPECT_EQ(ULONG(RESULT_WRITEPROTECTED), code);
  FileSystemInformation info{};
  ASSERT_TRUE(Call([&] { return Drive()->GetFileSystemInformation(Drive(), &info) != FALSE; }));
  EXPECT_EQ(ULONG(FSINFO_METADATA_PARTITION), info.Flags & (FSINFO_METADATA_PARTITION | FSINFO_APPENDABLE));
}

INSTANTIATE_TEST_SUITE_P(Forms, WriteOnceMetadataVolume, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) {
                           return std::string(Info.param ? "BesideVirtual" : "Alone");
                         });

INSTANTIATE_TEST_SUITE_P(WriteOnceMedia, RefusedChanges,
                         testing::Values(Refusal{"ReadOnlyTable", "1.50", false, RESULT_WRITEPROTECTED},
                                         Refusal{"ForeignVolume", "2.01", true, RESULT_MEDIAFULL}),
                         [](const testing::TestParamInfo<Refusal>& Info) { return std::string(Info.param.Name); });

// A disc filled until a file's data finds no room: the files closed before stay after the
// dismount writes the volume back. With the drive's idle flush after each file, as the core
// runs it in a machine, every flush sends the packet it holds padded to a whole packet: the
// next file's blocks must come after that padding, or the recorder refuses every packet that
// follows and the volume is lost once the retries run out. Written as the core's cache writes
// a copy, the last file grown whole leaves less room than its padded packets and the recorder's
// links take: the medium reports itself full while the data the file was promised room for is
// still to come, and every byte of it must go in (the cache has no one to tell of a refusal).
class FullDisc : public WriteOnceMachine, public testing::WithParamInterface<const char*> {
 protected:
  // How each file of the fill reaches the formatter.
  enum class Writing {
    Whole,  // sized and written in one go
    FlushedAfterEachFile,  // the same, with the drive's idle flush after each file
    // as a program's cached copy arrives: the file grows a chunk at a time with the idle
    // flush between, then the cache writes the data behind it in pieces no packet ends with,
    // the idle flush sending each half-full packet out padded
    CachedInChunks,
  };
  // A blank disc of the parameter's kind with a new volume, filled with files of 1 MB until
  // one finds no room; the names of those written whole in Kept.
  void Fill(Writing How, std::vector<std::u16string>* Kept) {
    const storage::ProfileInfo* profile = storage::FindProfileByName(GetParam());
    ASSERT_NE(nullptr, profile);
    std::string error;
    ASSERT_TRUE(storage::Medium::CreateBlank(Folder + "/media/E", profile->Number, 40000, &error)) << error;
    FormatBlank(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(CreateDir(u"\\FILL"));
    ULONG code = 0;
    for (int i = 1; i < 200; ++i) {
      const std::string text = "\\FILL\\F" + std::to_string(i);
      const std::u16string name(text.begin(), text.end());
      DRIVE_FILE file = Create(name, &code);
      if (!file) break;
      const bool ok = How == Writing::CachedInChunks ? PutInChunks(file, text, &code) : PutWhole(file, &code);
      Close(file);
      if (!ok) break;
      Kept->push_back(name);
      if (How == Writing::FlushedAfterEachFile) IdleFlush();
    }
    EXPECT_EQ(ULONG(RESULT_MEDIAFULL), code) << "the refusal that ended the fill";
    ASSERT_GT(Kept->size(), 10u);
    EXPECT_EQ(0u, Volume()->Layout.State & (STATE_WRITING_STOPPED | STATE_MEDIA_DAMAGED));
  }
  bool PutWhole(DRIVE_FILE File, ULONG* Code) {
    return SetSize(File, kData.size(), Code) && Write(File, 0, kData.data(), ULONG(kData.size()), Code);
  }
  // False when the file could not grow to its size; every write into what it grew to must go in.
  bool PutInChunks(DRIVE_FILE File, const std::string& Name, ULONG* Code) {
    constexpr ULONGLONG kChunk = 256 * 1024, kPiece = 40960;
    ULONGLONG grown = 0;
    for (; grown < kData.size(); IdleFlush()) {
      const ULONGLONG size = std::min<ULONGLONG>(grown + kChunk, kData.size());
      if (!SetSize(File, size, Code)) break;
      grown = size;
    }
    for (ULONGLONG at = 0; at < grown; at += kPiece, IdleFlush()) {
      const ULONG n = ULONG(std::min(kPiece, grown - at));
      ULONG code = 0;
      EXPECT_TRUE(Write(File, at, kData.data() + at, n, &code))
          << Name << ": a write into the blocks promised when it grew was refused at " << at << ", code " << code;
    }
    return grown == kData.size();
  }
  void IdleFlush() {
    ASSERT_TRUE(InCore([&] { return Drive()->Flush(Drive()) != FALSE; }));
  }
  void ExpectKept(const std::vector<std::u16string>& Kept) {
    for (const auto& name : Kept) EXPECT_EQ(kData, ReadBack(name)) << std::string(name.begin(), name.end());
  }
  // Every file written whole before the disc was full reads back after a remount.
  void FillAndExpectKeptAfterARemount(Writing How) {
    std::vector<std::u16string> kept;
    Fill(How, &kept);
    ASSERT_FALSE(HasFatalFailure());
    Remount();
    ExpectKept(kept);
  }
  const Bytes kData = testtools::PatternBytes(1000000, 7);
};

TEST_P(FullDisc, FilesClosedBeforeItWasFullAreThereAfterARemount) {
  FillAndExpectKeptAfterARemount(Writing::Whole);
}

TEST_P(FullDisc, FilesFlushedOneByOneUntilItWasFullAreThereAfterARemount) {
  FillAndExpectKeptAfterARemount(Writing::FlushedAfterEachFile);
}

// On CD-R the recorder refuses the packet after each flushed piece until a commit places it
// again, its buffer held meanwhile: the writer must not wait for a buffer while those fill the pool.
TEST_P(FullDisc, FilesGrownInChunksUntilItWasFullAreThereAfterARemount) {
  FillAndExpectKeptAfterARemount(Writing::CachedInChunks);
}

// The session of a full disc is closed: the next session begins with what the medium still
// holds beyond the reserves, and the core's mount walk finds the volume there. On DVD+R only for
// now: on a CD-R the recorder's link blocks after an idle flush still move the append point
// under the new session's packets now and then (as SessionDismount's close-flag test shows).
using FullDiscClosed = FullDisc;

TEST_P(FullDiscClosed, SessionClosedWhenItWasFullMountsAgainWithEveryFile) {
  std::vector<std::u16string> kept;
  Fill(Writing::Whole, &kept);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(0u, InCore([&] { return Drive()->Unmount(Drive(), OPFLAG_UNMOUNT_CLOSESESSION); }));
  ULONG flags = 0;
  ASSERT_TRUE(InCore([&] { return RunFormatters(DriveFromTable(Drive()), nullptr, nullptr, &flags, 0, nullptr); }));
  ASSERT_NE(nullptr, Volume());
  ExpectKept(kept);
}

INSTANTIATE_TEST_SUITE_P(Media, FullDisc, testing::Values("DVD+R", "CD-R"),
                         [](const auto& Info) { return std::string(Info.param[0] == 'C' ? "CDR" : "DVDPlusR"); });
INSTANTIATE_TEST_SUITE_P(Media, FullDiscClosed, testing::Values("DVD+R"), [](const auto&) { return std::string("DVDPlusR"); });

}  // namespace
