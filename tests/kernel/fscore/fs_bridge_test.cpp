// The file-system bridge over a drive whose file slots a fake formatter fills: what each bridge
// hands its slot, the refusals, the status questions and the order of the volume purge.
#include <fscore/fs_bridge.h>
#include <fscore/path_record.h>
#include <runtime/time.h>

#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

// The fakes append here as they are called, so a test can compare the order of calls, and an empty
// log shows that no logging slot was reached.
std::vector<std::string> log;

// Narrows each character to one byte, which is enough for the plain ASCII names used here; a null
// pointer gives an empty string.
std::string Text(const WCHAR* w) {
  std::string s;
  for (; w && *w; ++w) s += static_cast<char>(*w);
  return s;
}
// Components ends with a null pointer. The parts are joined with a slash, so \dir\file is logged
// as "dir/file".
std::string PathText(const PathRecord* P) {
  std::string s;
  for (ULONG i = 0; P->Components[i]; ++i) s += (i ? "/" : "") + Text(P->Components[i]);
  return s;
}

// Owns the text its UNICODE_STRING points into. Length counts bytes without a terminator: \f has
// two characters and a Length of 4.
struct Name {
  explicit Name(const char16_t* s) : text(s) {
    value.Buffer = text.data();
    value.Length = static_cast<USHORT>(text.size() * 2);
    value.MaximumLength = value.Length;
  }
  // Lets a test write &Name(...) on a temporary, which the built-in operator does not allow. The
  // pointer is good until the end of the full expression, long enough for the call it is passed
  // to.
  const UNICODE_STRING* operator&() const { return &value; }
  std::u16string text;
  UNICODE_STRING value;
};

// A marker the fakes never dereference; being non-null, it tells an open that reached the slot
// from a refused one.
DRIVE_FILE const FakeFile = reinterpret_cast<DRIVE_FILE>(0x1000);

DRIVE_FILE FakeOpen(DRIVE, PathRecord* P) {
  log.push_back("open " + PathText(P));
  return FakeFile;
}
DRIVE_FILE FakeCreate(DRIVE, PathRecord* P, LONG) {
  log.push_back("create " + PathText(P));
  return FakeFile;
}
BOOLEAN FakeRename(DRIVE, PathRecord* New, PathRecord* Old) {
  log.push_back("rename new=" + PathText(New) + " old=" + PathText(Old));
  return 1;
}
// The two different results let a test see that both find positions come back to the caller
// unswapped.
BOOLEAN FakeInitFind(DRIVE, PathRecord* P, ULONG* Low, ULONG* High) {
  log.push_back("find " + PathText(P));
  *Low = 1;
  *High = 2;
  return 1;
}
// Logs the capacity it was given and copies both names with their terminators, leaving the caller
// to work out the lengths.
BOOLEAN FakeFindNext(DRIVE, ULONG*, ULONG*, WCHAR* Long, ULONG LongSize, WCHAR* Short,
                     ULONG* Attributes, ULONG, LONG*, ULONGLONG*) {
  log.push_back("next " + std::to_string(LongSize));
  std::u16string name = u"Report.txt";
  std::copy(name.begin(), name.end() + 1, Long);
  std::u16string brief = u"REPORT.TXT";
  std::copy(brief.begin(), brief.end() + 1, Short);
  *Attributes = 0x20;
  return 1;
}
BOOLEAN FakeDelete(DRIVE, PathRecord* P, ULONG Mask) {
  log.push_back("delete " + PathText(P) + " " + std::to_string(Mask));
  return 1;
}
BOOLEAN FakeDeleteDir(DRIVE, PathRecord* P) {
  log.push_back("deletedir " + PathText(P));
  return 1;
}
// Reads through Time, so the bridge has to pass a valid pointer.
VOID FakeClose(DRIVE, DRIVE_FILE, LONGLONG* Time) { log.push_back("close " + std::to_string(*Time)); }
BOOLEAN FakeSetAttribs(DRIVE, PathRecord* P, ULONG Reserved, UCHAR Attributes) {
  log.push_back("setattribs " + PathText(P) + " " + std::to_string(Reserved) + " " +
                std::to_string(Attributes));
  return 1;
}
BOOLEAN FakeSetMediaInfo(DRIVE, const WCHAR* Label) {
  log.push_back("label " + Text(Label));
  return 1;
}
// Not reset by SetUp, so a test that reads media statistics sets it first.
ULONGLONG remaining = 0;
VOID FakeGetMediaStats(DRIVE, MediaStats* Out) { Out->Remaining = remaining; }
BOOLEAN FakeReserve(DRIVE, ULONG Register, ULONG Mode) {
  log.push_back("reserve " + std::to_string(Register) + " " + std::to_string(Mode));
  return 1;
}
VOID FakeRelease(DRIVE) { log.push_back("release"); }

struct FsBridge : CoreFixture {
  void SetUp() override {
    CoreFixture::SetUp();
    // A fatal failure in the base SetUp returns from that function alone; without this check the
    // code below would go on with a core that did not start.
    if (HasFatalFailure()) return;
    drive = AttachDrive('E', 0);
    ASSERT_NE(nullptr, drive);
    drive->Open = FakeOpen;
    drive->Create = FakeCreate;
    drive->Rename = FakeRename;
    drive->InitFind = FakeInitFind;
    drive->FindNext = FakeFindNext;
    drive->Delete = FakeDelete;
    drive->DeleteDir = FakeDeleteDir;
    drive->Close = FakeClose;
    drive->SetAttribs = FakeSetAttribs;
    drive->SetMediaInfo = FakeSetMediaInfo;
    drive->GetMediaStats = FakeGetMediaStats;
    drive->ReserveDevice = FakeReserve;
    drive->ReleaseDevice = FakeRelease;
    // The log is shared by all tests here, so entries of an earlier test or of the attach must not
    // count.
    log.clear();
  }
  void TearDown() override {
    // The drive belongs to the core, so it is released before the core is torn down.
    ReleaseDrive(drive);
    CoreFixture::TearDown();
  }
  DRIVE drive = nullptr;
};

// The leading backslash disappears in the component list. The delete bridge adds the mask 255
// itself, and attributes 0x21 arrive as 33 after a reserved 0.
TEST_F(FsBridge, PathBridgesHandTheirSlotsTheComponentList) {
  EXPECT_EQ(FakeFile, DriveOpen(drive, &Name(u"\\dir\\file")));
  EXPECT_EQ(FakeFile, DriveCreate(drive, &Name(u"\\new")));
  EXPECT_TRUE(DriveDelete(drive, &Name(u"\\old")));
  EXPECT_TRUE(DriveSetAttribs(drive, &Name(u"\\f"), 0x21));
  EXPECT_EQ((std::vector<std::string>{"open dir/file", "create new", "delete old 255",
                                      "setattribs f 0 33"}),
            log);
}

TEST_F(FsBridge, RenamePassesTheNewNameFirstAsTheSlotTakesIt) {
  EXPECT_TRUE(DriveRename(drive, &Name(u"\\b.txt"), &Name(u"\\a.txt")));
  EXPECT_EQ((std::vector<std::string>{"rename new=b.txt old=a.txt"}), log);
}

// The long name has 300 characters with its backslash. In the rename just the old name is too
// long, so both names have to be converted before the slot is called.
TEST_F(FsBridge, NamesThatDoNotFitFailWithoutCallingTheSlot) {
  std::u16string longName = u"\\" + std::u16string(299, u'x');
  EXPECT_EQ(nullptr, DriveOpen(drive, &Name(longName.c_str())));
  EXPECT_FALSE(DriveRename(drive, &Name(u"\\ok"), &Name(longName.c_str())));
  EXPECT_FALSE(DriveDelete(drive, nullptr));
  EXPECT_EQ(nullptr, DriveOpen(nullptr, &Name(u"\\f"))) << "no drive linked";
  EXPECT_TRUE(log.empty());
}

TEST_F(FsBridge, InitFindDropsTheSearchPatternUnlessToldToKeepIt) {
  ULONG low = 0, high = 0;
  EXPECT_TRUE(DriveInitFind(drive, 0, &Name(u"\\dir\\*.txt"), &low, &high));
  EXPECT_TRUE(DriveInitFind(drive, 1, &Name(u"\\dir\\*.txt"), &low, &high));
  EXPECT_TRUE(DriveInitFind(drive, 0, &Name(u"\\dir\\"), &low, &high));
  EXPECT_EQ((std::vector<std::string>{"find dir", "find dir/*.txt", "find dir"}), log);
  EXPECT_EQ(1u, low);
  EXPECT_EQ(2u, high);
}

// Both lengths start at 0. The long buffer's 128 bytes reach the slot as 64 characters, and each
// ten-character name comes back as 20 bytes, terminator not counted.
TEST_F(FsBridge, FindNextSetsTheNameLengthsToTheWrittenText) {
  WCHAR longBuffer[64], shortBuffer[14];
  UNICODE_STRING longName{0, sizeof longBuffer, longBuffer};
  UNICODE_STRING shortName{0, sizeof shortBuffer, shortBuffer};
  ULONG low = 1, high = 2, attributes = 0;
  LONG time = 0;
  ULONGLONG size = 0;
  ASSERT_TRUE(DriveFindNext(drive, &low, &high, &longName, &shortName, &attributes, 0, &time, &size));
  EXPECT_EQ("next 64", log.at(0)) << "the long buffer's capacity in characters";
  EXPECT_EQ(20, longName.Length);
  EXPECT_EQ(20, shortName.Length);
  EXPECT_EQ(0x20u, attributes);
}

TEST_F(FsBridge, HeldDriveGivesFileRequestsTheDefaultAnswer) {
  Drive* d = DriveFromTable(drive);
  // Setting the field by hand marks the drive held without making this thread the holder; after
  // DriveLockExclusive its own requests would still reach the formatter.
  d->Lock.Exclusive = 1;  // as while a mount or eject holds the drive
  EXPECT_EQ(nullptr, DriveOpen(drive, &Name(u"\\f")));
  EXPECT_FALSE(DriveDelete(drive, &Name(u"\\f")));
  DriveClose(drive, FakeFile, 0, 5, 0);
  remaining = 123;
  EXPECT_EQ(0u, DriveGetFreeSpace(drive)) << "stats read as zero while held";
  d->Lock.Exclusive = 0;
  EXPECT_TRUE(log.empty());
  // A refused request must not leave a shared hold behind, or the count would stay above zero.
  EXPECT_EQ(0u, d->Lock.SharedCount);
}

TEST_F(FsBridge, MediaStatsAnswerFreeSpaceAndFullness) {
  // The low 32 bits of this value are zero, so cutting it to a ULONG anywhere on the way would
  // report no free space and a full medium.
  remaining = 0x100000000ULL;
  EXPECT_EQ(0x100000000ULL, DriveGetFreeSpace(drive));
  EXPECT_FALSE(DriveIsMediaFull(drive));
  remaining = 0;
  EXPECT_TRUE(DriveIsMediaFull(drive));
  EXPECT_FALSE(DriveIsMediaFull(nullptr));
}

// The counted string holds 300 characters (600 bytes). The slot takes a terminated string, so the
// bridge passes 255 characters and a terminator of its own.
TEST_F(FsBridge, LabelsAreCutAndTerminatedBeforeTheSlotSeesThem) {
  std::u16string label(300, u'L');
  UNICODE_STRING counted{static_cast<USHORT>(label.size() * 2), static_cast<USHORT>(label.size() * 2),
                         label.data()};
  EXPECT_TRUE(DriveSetMediaInfo(drive, &counted));
  EXPECT_EQ("label " + std::string(255, 'L'), log.at(0));
}

// A request half with two files and a directory, recording what the purge does to them.
struct FakeFcb {
  const char16_t* name;
  FcbBridgeInfo info;
};
// The array order is the order in which the bridge walks the volume's files.
FakeFcb fcbs[3];
int volumeCondition = VOLUME_MOUNTED;
bool dirty = true;
bool filesOpen = false;

// The callbacks are matched by position, so their order has to follow the members of
// VolumeBridgeOps. They ignore the volume pointer and work on the globals above, which is why the
// tests can link the address of a plain int as the volume.
VolumeBridgeOps fakeVolume = {
    [](PVOID) -> ULONG { return volumeCondition; },
    [](PVOID) {
      // The condition changes at this first logged step; a second dismount then finds the volume
      // purged and does nothing.
      volumeCondition = VOLUME_PURGED;
      log.push_back("purged");
    },
    [](PVOID) -> BOOLEAN { return !filesOpen; },
    [](PVOID) { log.push_back("flush"); },
    [](PVOID) -> BOOLEAN { return dirty; },
    [](PVOID) { log.push_back("lock"); },
    [](PVOID) { log.push_back("unlock"); },
    [](PVOID, PVOID f) -> PVOID {
      // Null asks for the first file and a file asks for the one after it; after fcbs[2] the
      // answer is null and the walk ends.
      auto* fcb = static_cast<FakeFcb*>(f);
      if (!fcb) return &fcbs[0];
      return fcb + 1 < fcbs + 3 ? fcb + 1 : nullptr;
    },
    [](PVOID f) { log.push_back("purge " + Text(static_cast<FakeFcb*>(f)->name)); },
    [](PVOID f, FcbBridgeInfo* Out) { *Out = static_cast<FakeFcb*>(f)->info; },
    [](PVOID f, FcbBridgeChange c) {
      // Changes are applied to info, so the bridge sees them on its next query. A handle is
      // dropped one at a time, and a.txt with two handles needs two drops.
      auto* fcb = static_cast<FakeFcb*>(f);
      if (c == FCB_MARK_PURGED) fcb->info.Purged = 1;
      if (c == FCB_CLEAR_DELETE_PENDING) fcb->info.DeletePending = 0;
      if (c == FCB_DROP_HANDLE) --fcb->info.HandleCount;
    },
    [](PVOID) { log.push_back("announce"); },
    [](PVOID const* Link) -> PVOID { return *Link; },
    [](PVOID) {},
};

void SetUpVolume() {
  // Static because fcbs keeps pointers into these strings after the function returns.
  static std::u16string names[3] = {u"\\a.txt", u"\\dir", u"\\b.txt"};
  for (int i = 0; i < 3; ++i) {
    // The empty braces clear the whole info, so marks and counts from an earlier run do not carry
    // over.
    fcbs[i] = {names[i].c_str(), {}};
    fcbs[i].info.Name = {static_cast<USHORT>(names[i].size() * 2),
                         static_cast<USHORT>(names[i].size() * 2), names[i].data()};
  }
  // a.txt: open twice and delete pending; dir: delete pending; b.txt: never opened.
  fcbs[0].info.File = FakeFile;
  fcbs[0].info.HandleCount = 2;
  fcbs[0].info.DeletePending = 1;
  // Local second 1000 is stored as NT time in UTC; the close slot must get it converted back,
  // which the log shows as "close 1000".
  fcbs[0].info.LastWriteTime = TimeUnixToNt(TimeUnixLocalToUct(1000));
  fcbs[1].info.File = FakeFile;
  fcbs[1].info.KeyHigh = FCB_KEY_DIRECTORY;
  fcbs[1].info.DeletePending = 1;
  volumeCondition = VOLUME_MOUNTED;
  dirty = true;
  filesOpen = false;
}

// The purge runs inside the drive's exclusive hold, as its callers take it: the holder's own
// closes and deletes reach the formatter although the purge goes preemptive and every bridge
// opens a context of its own.
TEST_F(FsBridge, DismountAndDisablePurgeThroughTheFormatterInOrder) {
  struct Caller {
    const char* Name;
    void (*Run)(Drive*);
  } callers[] = {
      {"Dismount", [](Drive* D) { Dismount(D, 0); }},
      {"DisableDrive", [](Drive* D) { DisableDrive(D, 1); }},
  };
  // The two closes are a.txt's two handles. Deletes follow once the closes are done, with the
  // device reserved outside the volume lock and the lock taken again for each delete. The
  // directory goes through DeleteDir, and b.txt, never opened, is neither closed nor deleted.
  const std::vector<std::string> expected = {
      "purged", "flush", "lock", "purge \\a.txt", "purge \\dir", "purge \\b.txt", "unlock",
      "flush", "lock",
      "close 1000", "close 1000", "unlock", "reserve 0 0", "lock", "delete a.txt 255",
      "unlock", "reserve 0 0", "lock", "deletedir dir",
      "unlock", "announce"};
  static int volume;
  for (const Caller& c : callers) {
    // Needed per caller: the run before leaves the volume purged, and the next one would have
    // nothing to do.
    SetUpVolume();
    SetVolumeBridge(&fakeVolume);
    LinkDriveVolume(drive, &volume);
    log.clear();
    c.Run(DriveFromTable(drive));
    EXPECT_EQ(expected, log) << c.Name;
    // Includes b.txt, which had no open file: the mark goes on all three entries.
    for (auto& f : fcbs) EXPECT_TRUE(f.info.Purged) << c.Name;
    EXPECT_EQ(0u, fcbs[0].info.HandleCount) << c.Name;
    EXPECT_FALSE(fcbs[0].info.DeletePending) << c.Name;
    EXPECT_FALSE(fcbs[1].info.DeletePending) << c.Name;
    EXPECT_FALSE(DriveFromTable(drive)->Lock.Exclusive) << c.Name;

    log.clear();
    c.Run(DriveFromTable(drive));
    EXPECT_TRUE(log.empty()) << c.Name << ": a purged volume is left alone";
  }
}

TEST_F(FsBridge, HeldByAnotherThreadTheHoldersBypassDoesNotApply) {
  Drive* d = DriveFromTable(drive);
  // Takes the hold through the lock itself, so this thread becomes the holder, unlike a test that
  // just sets the Exclusive field.
  DriveLockExclusive(d);
  // Another thread's request while this one holds the drive gets the default answers.
  struct Other {
    DRIVE Drive;
    DRIVE_FILE Opened;
    // Opened starts as FakeFile so that a null afterwards proves the open returned and was
    // refused. Done is signalled after both requests, so Opened is final when the wait succeeds.
    KEVENT Done;
  } other{drive, FakeFile, {}};
  // Has to be ready before the thread starts, since the thread may signal it at once.
  KeInitializeEvent(&other.Done, NotificationEvent, FALSE);
  HANDLE thread = nullptr;
  ASSERT_EQ(STATUS_SUCCESS,
            PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr,
                                 [](PVOID p) {
                                   auto* o = static_cast<Other*>(p);
                                   o->Opened = DriveOpen(o->Drive, &Name(u"\\f"));
                                   DriveClose(o->Drive, FakeFile, 0, 5, 0);
                                   KeSetEvent(&o->Done, 0, FALSE);
                                 },
                                 &other));
  SystemContext* token = ThreadBeginPreemptive();
  LARGE_INTEGER limit;
  // A negative value is relative, in units of 100 ns: 60 times 10,000,000 is one minute. The limit
  // turns a request that blocks on the held drive into a test failure instead of a hang.
  limit.QuadPart = -60LL * 10000000;  // a minute of clock time
  NTSTATUS waited = KeWaitForSingleObject(&other.Done, Executive, KernelMode, FALSE, &limit);
  // The preemptive section is ended and the handle closed before the assertion, which may leave
  // the body.
  ThreadEndPreemptive(token);
  ZwClose(thread);
  ASSERT_EQ(STATUS_SUCCESS, waited) << "the other thread's requests never returned";
  EXPECT_EQ(nullptr, other.Opened);
  EXPECT_TRUE(log.empty()) << "neither the open nor the close reached the formatter";
  EXPECT_EQ(FakeFile, DriveOpen(drive, &Name(u"\\f"))) << "the holder's own request does";
  DriveLockRelease(d);
}

// Compared with the full purge, a volume that is not dirty skips the locked purge of its files, no
// pending deletes means no reserve or delete, and ejecting drops the announcement. Both flushes
// and the two closes remain.
TEST_F(FsBridge, DismountWhileEjectingSkipsTheAnnouncement) {
  SetUpVolume();
  dirty = false;
  fcbs[0].info.DeletePending = fcbs[1].info.DeletePending = 0;
  SetVolumeBridge(&fakeVolume);
  static int volume;
  LinkDriveVolume(drive, &volume);
  SetDriveEjecting(drive, 1);
  Dismount(DriveFromTable(drive), 0);
  EXPECT_EQ((std::vector<std::string>{"purged", "flush", "flush", "lock", "close 1000",
                                      "close 1000", "unlock"}),
            log);
}

// Open files block a dismount while the volume is mounted; with no volume linked, or one already
// dismounting, they do not count.
TEST_F(FsBridge, DismountAllowedUnlessAMountedVolumeHasOpenFiles) {
  SetUpVolume();
  Drive* d = DriveFromTable(drive);
  EXPECT_TRUE(DriveCanDismount(d)) << "no volume";
  SetVolumeBridge(&fakeVolume);
  static int volume;
  LinkDriveVolume(drive, &volume);
  filesOpen = true;
  EXPECT_FALSE(DriveCanDismount(d));
  // filesOpen is still true here, so the changed condition alone turns the answer.
  volumeCondition = VOLUME_DISMOUNTING;
  EXPECT_TRUE(DriveCanDismount(d));
  filesOpen = false;
  volumeCondition = VOLUME_MOUNTED;
  EXPECT_TRUE(DriveCanDismount(d));
}

}  // namespace
