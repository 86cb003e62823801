// The file and volume slots of a mounted volume, called through a drive table filled the way
// the mount entry fills it, on a volume set up as the format leaves it: one partition whose
// blocks are all free and an empty root.
#include <fscore/wire/file_system_info.h>
#include <fscore/operation.h>
#include <fscore/status.h>
#include <runtime/thread.h>

#include <cstring>
#include <string>
#include <vector>

#include "slot_call.h"
#include "slot_path.h"
#include "slots/file_slots.h"
#include "udf_machine.h"

namespace {

using udf::Extent;
using udfm::UdfVolume;

// Extents count blocks from here, not from the start of the medium: the packet test adds this
// value to a map's block before checking packet alignment or reading the image.
constexpr ULONG kPartitionStart = 256;
// A multiple of 32, because the bitmap is filled one 32-block word at a time: 4096 blocks take 128
// words.
constexpr ULONG kPartitionBlocks = 4096;
// Differs from kTime so that the media info test can tell the root's time from that of a file made
// through the slots.
constexpr LONG kRootTime = 0x5F000000;
constexpr LONG kTime = 0x60000000;
// The bit GetAttribs reports while a file has at least one open left.
constexpr ULONG kOpenAttribute = 0x40;

// Byte i is Seed + 7i + i/251, cut to eight bits. The last term keeps the run from repeating every
// 256 bytes: with seed 5, byte 0 is 5 but byte 256 is 6, so data read back from a wrong place does
// not compare equal by chance of the period.
std::vector<UCHAR> ByteRun(size_t Bytes, UCHAR Seed) {
  std::vector<UCHAR> out(Bytes);
  for (size_t i = 0; i < Bytes; i++) out[i] = UCHAR(Seed + i * 7 + i / 251);
  return out;
}

// Tests that need a volume begin with StartVolume, which builds one in memory and fills Slots; the
// helpers then go through Slots by way of Call, while InCore reaches the volume's structures
// directly to prepare or inspect them. Paths start at the root with a backslash, and a colon
// separates a stream's name from its file's. A DRIVE_FILE is the node id cast to a pointer, which
// is why Map can take a file that is already closed.
class FileSlots : public UdfMachine {
 protected:
  void TearDown() override {
    // The drive holds the volume as a bare number, so it is cleared while the machine still runs
    // and before the base class takes it down. A test that never mounted has no volume and skips
    // this.
    if (Hardware && Volume) InCore([&] { SetFormatterSlotData(Drive(), udfm::g_UdfSlot, 0); });
    UdfMachine::TearDown();
  }

  // A mounted volume of the revision on a new medium of the profile.
  void StartVolume(USHORT Revision, const char* Medium = "DVD+RW") {
    Mount(Medium);
    // A blank medium takes writes once its format has started, as the format starts it.
    ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
    // The order matters: the geometry gives the block size that the node table and the root's
    // extent use, and the partition must exist before its bitmap can be filled.
    InCore([&] {
      Volume = new UdfVolume(Drive());
      ASSERT_TRUE(Volume->Valid());
      ASSERT_TRUE(Volume->ReadGeometry());
      // The medium is written as the format leaves it writable.
      Volume->Writer->Writable = 1;
      Volume->Revision = Revision;
      Volume->IntegrityType = udfm::INTEGRITY_OPEN;
      ASSERT_TRUE(Volume->AddPartition(0, kPartitionStart, kPartitionBlocks));
      udf::PartitionSpace* partition = Volume->Partition0();
      // A set bit is a free block, so all ones makes the whole partition free; the media stats
      // test writes zeros to mark blocks used.
      for (ULONG w = 0; w < kPartitionBlocks; w += 32) partition->SetBitmapWord(w, 0xFFFFFFFF);
      udf::NodeTable& nodes = *Volume->Nodes;
      nodes.BlockSize = Volume->BlockBytes;
      // The root needs a record of its own before WriteNode can fill it in.
      ASSERT_TRUE(Volume->NodeRecords.AppendRecord());
      udf::NodeHeader root{};
      root.Kind = udf::NODE_DIRECTORY;
      root.State = udf::NODE_PRESENT;
      root.CreationTime = root.ModificationTime = kRootTime;
      root.AllocationRecord = nodes.NewAllocationRecord();
      // Block 1 of the partition, one block long.
      root.Icb = Extent{1, Volume->BlockBytes, 0};
      // The root's name doubles as the volume label, which the media info test reads back.
      ASSERT_TRUE(nodes.WriteNode(udf::kRootNode, root, u"SLOTS"));
      // The slots receive only the drive and find the volume through this entry; with zero here
      // GetFileSystemInformation fails.
      SetFormatterSlotData(Drive(), udfm::g_UdfSlot, ULONG_PTR(Volume));
      udfm::InstallFileSlots(&Slots);
    });
  }

  // Runs one slot call through CallSlot and hands back its result. Code, when given, receives the
  // error code of the call, which tells a plain refusal (RESULT_SUCCESS) from a protected volume
  // (RESULT_WRITEPROTECTED). Slots without a result are wrapped in a body that returns 0.
  template <typename F>
  auto Call(F Body, ULONG* Code = nullptr) {
    return CallSlot(Body, Code);
  }

  // Null means no file was made; the reason is only in Code. A file made here is open and counts
  // as one open until it is closed.
  DRIVE_FILE Create(const std::u16string& Name, ULONG* Code = nullptr) {
    return Call([&] { return Slots.Create(Drive(), SlotPath(Name), kTime); }, Code);
  }
  // Each open that succeeds needs its own Close, even though a second open returns the same value.
  DRIVE_FILE Open(const std::u16string& Name) { return Call([&] { return Slots.Open(Drive(), SlotPath(Name)); }); }
  void Close(DRIVE_FILE File) {
    Call([&] {
      Slots.Close(Drive(), File, nullptr);
      return 0;
    });
  }
  // The slot takes the offset as two 32-bit halves: 0x100000200 goes in as low 0x200 and high 1.
  // Bytes may be null, which the sparse file test uses to pass over a hole.
  bool Write(DRIVE_FILE File, ULONGLONG Offset, const void* Bytes, ULONG Count) {
    return Call([&] { return Slots.Write(Drive(), File, ULONG(Offset), ULONG(Offset >> 32), Bytes, Count, 0); });
  }
  // False does not mean an untouched buffer: a read that runs past the end still copies the bytes
  // before it.
  bool Read(DRIVE_FILE File, ULONGLONG Offset, void* Bytes, ULONG Count) {
    return Call([&] { return Slots.Read(Drive(), File, ULONG(Offset), ULONG(Offset >> 32), Bytes, Count); });
  }
  // Grows or cuts the file, with the size split into halves like the offsets above.
  bool SetSize(DRIVE_FILE File, ULONGLONG Size) {
    return Call([&] { return Slots.SetSize(Drive(), File, ULONG(Size), ULONG(Size >> 32)); });
  }
  // Mask names the protecting attributes the caller accepts, such as hidden or system. The default
  // 0xFF still does not let a read-only file go.
  bool Delete(const std::u16string& Name, ULONG Mask = 0xFF) {
    return Call([&] { return Slots.Delete(Drive(), SlotPath(Name), Mask); });
  }
  // A name that is not found gives 0xFFFFFFFF, since 0 is a valid set of attributes. That value
  // has every bit set, so testing a single bit of a missing name finds it set.
  ULONG Attributes(const std::u16string& Name) {
    ULONG attributes = 0;
    LONG modified;
    ULONGLONG size;
    WCHAR longName[256], shortName[16];
    bool found = Call([&] {
      return Slots.GetAttribs(Drive(), SlotPath(Name), longName, 256, shortName, &attributes, 0, &modified, &size);
    });
    return found ? attributes : 0xFFFFFFFF;
  }
  // The names FindNext lists in the directory.
  std::vector<std::u16string> List(const std::u16string& Directory) {
    // InitFind sets the low and high position and FindNext moves it on from entry to entry. A
    // directory that cannot be searched gives an empty list, just as an empty one does.
    std::vector<std::u16string> names;
    Call([&] {
      ULONG low, high;
      if (!Slots.InitFind(Drive(), SlotPath(Directory), &low, &high)) return 0;
      WCHAR longName[256], shortName[16];
      ULONG attributes;
      LONG modified;
      ULONGLONG size;
      // The bound ends the loop even if the position never reaches the end of the directory.
      for (int guard = 0; guard < 1000; guard++) {
        if (!Slots.FindNext(Drive(), &low, &high, longName, 256, shortName, &attributes, 0, &modified, &size)) break;
        names.push_back(longName);
      }
      return 0;
    });
    return names;
  }
  // The file's map, entry by entry.
  std::vector<Extent> Map(DRIVE_FILE File) {
    // Goes to the node table rather than a slot, so it needs no open file. A node that cannot be
    // accessed gives an empty map.
    std::vector<Extent> map;
    InCore([&] {
      udf::NodeAccess access;
      ULONG id = ULONG(reinterpret_cast<ULONG_PTR>(File));
      if (!Volume->Nodes->BeginNodeAccess(id, &access)) return;
      for (ULONG i = 0; i < access.Header.Count; i++) {
        Extent e;
        Volume->Nodes->GetExtentEntry(&access, i, &e);
        map.push_back(e);
      }
      // Ends the access without reporting a change, as nothing was modified; the sparse file test
      // passes NODE_CHANGED instead because it resizes the node.
      Volume->Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
    });
    return map;
  }
  // A node made as the mount's loaders make them, outside the slots.
  ULONG LoadedNode(const std::u16string& Name, UCHAR Kind, UCHAR Attributes = 0) {
    // Adds the node straight under the root, without any slot's checks, which is how tests get
    // names and attributes that Create would refuse. Returns 0 if the node could not be made.
    ULONG id = 0;
    InCore([&] {
      udf::NodeValues values{Kind, Attributes, kTime, kTime, 0, 99, Extent{2, Volume->BlockBytes, 0}};
      bool failedAfter;
      ASSERT_TRUE(Volume->Nodes->CreateInDirectory(udf::kRootNode, Name.c_str(), values, 0, false, &id, &failedAfter));
      // Its entry counts as read already.
      udf::NodeHeader header;
      ASSERT_TRUE(Volume->Nodes->ReadNode(id, &header, nullptr, false));
      // With this state the slots take the node as it stands in memory; no entry for it was ever
      // written to the medium.
      header.State = udf::NODE_PRESENT;
      ASSERT_TRUE(Volume->Nodes->WriteNode(id, header, nullptr));
    });
    return id;
  }

  // The fixture's own table, empty until StartVolume has it filled; the tests call through it and
  // not through the drive's table.
  DriveOperationTable Slots{};
};

// Needs no volume, as the map stands alone. Eleven ids go in out of order: the eleventh no longer
// fits in ten places, so the capacity becomes 20. The refused duplicate leaves the count at 11.
TEST_F(FileSlots, OpenFileMapKeepsItsFilesSortedAndGrowsByTen) {
  udfm::OpenFileMap* map = InCore([] { return udfm::CreateOpenFileMap(); });
  ASSERT_NE(nullptr, map);
  InCore([&] {
    for (ULONG id : {50u, 7u, 31u, 12u, 99u, 1u, 64u, 8u, 3u, 40u, 22u}) ASSERT_NE(nullptr, InsertOpenFile(map, id, 0));
    EXPECT_EQ(nullptr, InsertOpenFile(map, 31, 0)) << "a second entry for a node";
    EXPECT_EQ(11u, map->Count);
    EXPECT_EQ(20u, map->Capacity);
    // Strictly less, so this shows both the order and that no key occurs twice.
    for (ULONG i = 1; i < map->Count; i++) EXPECT_LT(map->Items[i - 1].Key, map->Items[i].Key);
    RemoveOpenFile(map, 12);
    // Removing an id that is not in the map changes nothing: the count falls from 11 to 10 for
    // node 12 alone.
    RemoveOpenFile(map, 1000);
    EXPECT_EQ(10u, map->Count);
    EXPECT_EQ(nullptr, FindOpenFile(map, 12));
    ASSERT_NE(nullptr, FindOpenFile(map, 22));
    EXPECT_EQ(22u, FindOpenFile(map, 22)->NodeId);
    EXPECT_EQ(1u, FindOpenFile(map, 22)->RefCount);
    udfm::DestroyOpenFileMap(map);
  });
}

// The opens are counted per node: two opens make 2, the first close leaves 1 and the open bit
// stays, the second leaves 0 and the bit goes.
TEST_F(FileSlots, OpeningTwiceAndClosingOnceKeepsTheFileOpen) {
  StartVolume(0x250);
  LoadedNode(u"twice.txt", udf::NODE_FILE);
  DRIVE_FILE first = Open(u"\\twice.txt");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, Open(u"\\twice.txt")) << "the node id is the file";
  EXPECT_EQ(kOpenAttribute, Attributes(u"\\twice.txt") & kOpenAttribute);
  Close(first);
  EXPECT_EQ(kOpenAttribute, Attributes(u"\\twice.txt") & kOpenAttribute) << "one open is left";
  Close(first);
  EXPECT_EQ(0u, Attributes(u"\\twice.txt") & kOpenAttribute);
  Close(first);  // a file no longer open is ignored
  // A file that is not open has size 0 rather than an error.
  EXPECT_EQ(0u, Call([&] { return Slots.GetSize(Drive(), first); }));
  EXPECT_EQ(nullptr, Open(u"\\")) << "a directory is not opened";
  EXPECT_EQ(nullptr, Open(u"\\missing"));
}

// The name alone makes the file special: it is loaded with no attributes, yet its attributes come
// back with the non-allocatable mark. Every slot called on it here then refuses or leaves it out.
TEST_F(FileSlots, NonAllocatableSpaceIsNeitherListedNorOpenedNorChanged) {
  StartVolume(0x250);
  ULONG space = LoadedNode(u"Non-Allocatable Space", udf::NODE_FILE);
  LoadedNode(u"visible", udf::NODE_FILE);
  ASSERT_NE(0u, Attributes(u"\\Non-Allocatable Space") & udf::NODE_NON_ALLOCATABLE);
  EXPECT_EQ(std::vector<std::u16string>{u"visible"}, List(u"\\"));
  EXPECT_EQ(nullptr, Open(u"\\Non-Allocatable Space"));
  EXPECT_FALSE(Delete(u"\\Non-Allocatable Space"));
  EXPECT_FALSE(Call([&] { return Slots.SetAttribs(Drive(), SlotPath(u"\\Non-Allocatable Space"), 0, 0); }));
  EXPECT_FALSE(Call([&] {
    // Rename takes the new path first and the existing one second.
    return Slots.Rename(Drive(), SlotPath(u"\\elsewhere"), SlotPath(u"\\Non-Allocatable Space"));
  }));
  EXPECT_EQ(nullptr, Create(u"\\Non-Allocatable Space:stream"));
  ULONG found = 0;
  SlotPath path(u"\\Non-Allocatable Space");
  // The record belongs to the SlotPath, so path has to stay alive while record is used.
  PathRecord* record = path;
  // Looks the name up in the node table, past the slots that hide it, to show that none of the
  // refused calls removed or replaced the node.
  ASSERT_TRUE(InCore([&] { return Volume->Nodes->LookupPath(record->Components, &found); }));
  EXPECT_EQ(space, found) << "still the volume's own";
}

TEST_F(FileSlots, MediaInfoNamesTheFormatByRevision) {
  // Static because the replacement for GetDriveStatus is a plain function pointer: its lambda
  // cannot capture, but it can read a static.
  static ULONGLONG status1;
  struct Case {
    USHORT Revision;
    ULONGLONG Status1;
    const char* Name;
  } cases[] = {
      {0x102, 0, "UDF1.02"},
      {0x102, S1_HARDWARE_DEFECT_MAPPING | S1_MOUNT_RAINER_DEVICE, "UDF EW"},
      {0x102, S1_MOUNT_RAINER_DEVICE, "UDF1.02"},
      {0x150, S1_HARDWARE_DEFECT_MAPPING | S1_MOUNT_RAINER_DEVICE, "UDF1.50"},
      {0x200, 0, "UDF2.00"},
      {0x201, 0, "UDF2.01"},
      {0x250, 0, "UDF2.50"},
      {0x260, 0, "UDF"},
  };
  StartVolume(0x102);
  // Kept so that the drive has its own function back before the fixture is taken down.
  auto saved = Drive()->GetDriveStatus;
  Drive()->GetDriveStatus = [](DRIVE, ULONG* Status2) -> ULONGLONG {
    if (Status2) *Status2 = 0;
    return status1;
  };
  // One volume serves all cases; only its revision and the drive's status change. "UDF EW" needs
  // both status bits and revision 1.02: one bit alone, or both with 1.50, gives the usual name.
  for (const Case& c : cases) {
    Volume->Revision = c.Revision;
    status1 = c.Status1;
    ULONG value = 0;
    WCHAR label[8];
    CHAR name[16];
    Call([&] {
      Slots.GetMediaInfo(Drive(), &value, label, 8, name, sizeof name);
      return 0;
    });
    EXPECT_STREQ(c.Name, name) << std::hex << c.Revision;
    EXPECT_EQ(ULONG(kRootTime), value);
    EXPECT_EQ(std::u16string(u"SLOTS"), std::u16string(label));
  }
  CHAR shortName[4];
  Call([&] {
    // Value and label may be null when the caller wants only the name.
    Slots.GetMediaInfo(Drive(), nullptr, nullptr, 0, shortName, sizeof shortName);
    return 0;
  });
  EXPECT_STREQ("UDF", shortName) << "cut to the buffer, terminated";
  Drive()->GetDriveStatus = saved;
}

TEST_F(FileSlots, FileSystemInformationCarriesTheRevisionAndFlags) {
  StartVolume(0x250);
  Volume->GenericOwn = 1;
  FileSystemInformation info;
  // Filled with a pattern so that a byte the slot leaves unwritten shows up; the loop below relies
  // on it to prove that the tail is zeroed.
  std::memset(&info, 0xA5, sizeof info);
  ASSERT_TRUE(Call([&] { return Slots.GetFileSystemInformation(Drive(), &info); }));
  EXPECT_STREQ("UDF", info.TypeName);
  const auto* bytes = reinterpret_cast<const UCHAR*>(&info);
  // The revision is split in two: 0x250 gives 0x02 here and 0x50 at 0x2A.
  EXPECT_EQ(0x02, bytes[0x28]);
  EXPECT_EQ(0x50, bytes[0x2A]);
  EXPECT_EQ(0x0100, info.Version);
  EXPECT_EQ(0xF579, info.Signature);
  // Compared as a whole, so any further flag would fail the test.
  EXPECT_EQ(ULONG(FSINFO_GENERIC_OWN), info.Flags) << "no sparing table, no metadata partition";
  for (size_t i = 0x38; i < sizeof info; i++) ASSERT_EQ(0, bytes[i]) << i;
  InCore([&] { SetFormatterSlotData(Drive(), udfm::g_UdfSlot, 0); });
  EXPECT_FALSE(Call([&] { return Slots.GetFileSystemInformation(Drive(), &info); })) << "no volume on the drive";
  InCore([&] { SetFormatterSlotData(Drive(), udfm::g_UdfSlot, ULONG_PTR(Volume)); });
}

// Capacity here is the whole volume, all of it counted as used. On a writable volume it is the
// partition without the Non-Allocatable Space.
TEST_F(FileSlots, MediaStatsOfAReadOnlyVolumeHaveNothingRemaining) {
  StartVolume(0x250);
  Volume->SetFlags(udfm::VOLUME_READ_ONLY);
  MediaStats stats;
  std::memset(&stats, 0xA5, sizeof stats);
  Call([&] {
    Slots.GetMediaStats(Drive(), &stats);
    return 0;
  });
  EXPECT_EQ(ULONGLONG(Volume->CapacityBlocks) * Volume->BlockBytes, stats.Capacity);
  EXPECT_EQ(0u, stats.Remaining);
  EXPECT_EQ(stats.Capacity, stats.Used);
  EXPECT_EQ(0u, stats.Header + stats.Filler + stats.Directory);
}

// A volume only read answers a change as protected, never as full: it has room.
TEST_F(FileSlots, ChangesToAReadOnlyVolumeAreRefusedAsWriteProtected) {
  StartVolume(0x250);
  Volume->SetFlags(udfm::VOLUME_REFUSED);
  ULONG code = 0;
  EXPECT_EQ(nullptr, Create(u"\\new", &code));
  EXPECT_EQ(ULONG(RESULT_WRITEPROTECTED), code);
  EXPECT_FALSE(Call([&] { return Slots.CreateDir(Drive(), SlotPath(u"\\folder"), kTime); }, &code));
  EXPECT_EQ(ULONG(RESULT_WRITEPROTECTED), code);
}

// Waits for the volume's writability check.
TEST_F(FileSlots, CreateOfAnExistingNameAnswersZeroWithoutAnErrorCode) {
  StartVolume(0x250);
  ULONG code = 0;
  DRIVE_FILE file = Create(u"\\once", &code);
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(ULONG(RESULT_SUCCESS), code);
  EXPECT_EQ(nullptr, Create(u"\\ONCE", &code)) << "names compare without case";
  EXPECT_EQ(ULONG(RESULT_SUCCESS), code);
  EXPECT_EQ(1u, Volume->FileCount);
  EXPECT_EQ(nullptr, Create(u"\\missing\\file", &code));
  EXPECT_EQ(ULONG(RESULT_SUCCESS), code) << "a missing directory is a failed lookup";
  // The reserved name is refused although no such file exists on this volume.
  EXPECT_EQ(nullptr, Create(u"\\Non-Allocatable Space", &code)) << "the volume's own file";
  EXPECT_FALSE(Call([&] {
    return Slots.Rename(Drive(), SlotPath(u"\\Non-Allocatable Space"), SlotPath(u"\\once"));
  })) << "nor a file renamed to it";
  // A named stream shares its file's unique ID from revision 2.00 on.
  DRIVE_FILE stream = Create(u"\\once:extra");
  ASSERT_NE(nullptr, stream);
  // The stream was created, but it is not counted as a file.
  EXPECT_EQ(1u, Volume->FileCount);
}

// Waits for the volume's writability check.
TEST_F(FileSlots, DeleteRefusesOpenFilesAndProtectedOnesTheMaskDoesNotAllow) {
  StartVolume(0x250);
  struct Case {
    const char16_t* Name;
    UCHAR Attributes;
    ULONG Mask;
    bool Open;
    bool Deleted;
  } cases[] = {
      {u"plain", 0, 0xFF, false, true},
      {u"open", 0, 0xFF, true, false},
      {u"readonly", udf::NODE_READ_ONLY, 0xFF, false, false},
      {u"hidden", udf::NODE_HIDDEN, 0x00, false, false},
      {u"hidden2", udf::NODE_HIDDEN, udf::NODE_HIDDEN, false, true},
      {u"system", udf::NODE_SYSTEM, udf::NODE_SYSTEM, false, true},
  };
  for (const Case& c : cases) {
    LoadedNode(c.Name, udf::NODE_FILE, c.Attributes);
    std::u16string path = u"\\" + std::u16string(c.Name);
    if (c.Open) {
      // Left open on purpose: the refusal depends on it, and the file that remains serves the
      // DeleteDir check below.
      ASSERT_NE(nullptr, Open(path));
    }
    EXPECT_EQ(c.Deleted, Delete(path, c.Mask)) << std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name));
    EXPECT_EQ(!c.Deleted, Attributes(path) != 0xFFFFFFFF);
  }
  EXPECT_FALSE(Delete(u"\\")) << "the root";
  EXPECT_FALSE(Call([&] { return Slots.DeleteDir(Drive(), SlotPath(u"\\open")); })) << "a file";
  EXPECT_FALSE(Delete(u"\\missing"));
}

// The path delete comes after every check; should it fail all the same (here the root's slot
// of the file is hidden from it), the file keeps its data and blocks, and none is freed.
TEST_F(FileSlots, ADeleteWhosePathDeleteFailsLeavesTheFileWhole) {
  StartVolume(0x250);
  const std::vector<UCHAR> data = ByteRun(3 * kBlockSize, 5);
  DRIVE_FILE file = Create(u"\\kept");
  ASSERT_NE(nullptr, file);
  ASSERT_TRUE(SetSize(file, data.size()));
  ASSERT_TRUE(Write(file, 0, data.data(), ULONG(data.size())));
  Close(file);
  const std::vector<Extent> map = Map(file);
  ASSERT_FALSE(map.empty());
  const ULONG id = ULONG(reinterpret_cast<ULONG_PTR>(file));
  // Where the root records the file among its children.
  ULONG slotOffset = 0;
  InCore([&] {
    udf::NodeHeader root;
    ULONG tail = 0;
    ASSERT_TRUE(Volume->Nodes->ReadNode(udf::kRootNode, &root, &tail, false));
    // A node's record holds the header, the long name in two-byte characters, the short name in
    // single bytes and then the child ids. The tail that ReadNode returns is the length of those
    // ids in bytes.
    const ULONG first = sizeof(udf::NodeHeader) + root.LongNameLength * sizeof(WCHAR) + root.ShortNameLength;
    for (ULONG at = first; at < first + tail; at += sizeof(ULONG)) {
      ULONG child = 0;
      Volume->NodeRecords.ReadBytes(udf::kRootNode, at, &child, sizeof(child));
      if (child == id) slotOffset = at;
    }
  });
  // Zero can stand for "not found" because the child ids lie behind the header, never at offset 0.
  ASSERT_NE(0u, slotOffset);
  auto setSlot = [&](ULONG Value) {
    InCore([&] { Volume->NodeRecords.WriteBytes(udf::kRootNode, slotOffset, &Value, sizeof(Value)); });
  };
  // With 0 in its place the root no longer lists the file as a child, so the last step of the
  // delete fails. The id has to be put back before the file is opened again.
  setSlot(0);
  EXPECT_FALSE(Delete(u"\\kept"));
  setSlot(id);
  EXPECT_EQ(nullptr, Volume->FreedExtents.Head) << "nothing freed";
  const std::vector<Extent> after = Map(file);
  ASSERT_EQ(map.size(), after.size());
  for (size_t i = 0; i < map.size(); i++) EXPECT_EQ(map[i].LengthAndKind, after[i].LengthAndKind);
  DRIVE_FILE again = Open(u"\\kept");
  ASSERT_NE(nullptr, again);
  std::vector<UCHAR> back(data.size());
  EXPECT_TRUE(Read(again, 0, back.data(), ULONG(back.size())));
  EXPECT_EQ(data, back);
  Close(again);
  // The delete that succeeds frees the data blocks.
  EXPECT_TRUE(Delete(u"\\kept"));
  EXPECT_EQ(3u, Volume->FreedExtents.CountBlocks(kBlockSize));
}

// Waits for the volume's writability check.
TEST_F(FileSlots, WriteWithoutBufferOverAHoleSkipsItAndFailsWhenItEndsInside) {
  StartVolume(0x250);
  DRIVE_FILE file = Create(u"\\sparse");
  ASSERT_NE(nullptr, file);
  InCore([&] {
    udf::NodeAccess access;
    ASSERT_TRUE(Volume->Nodes->BeginNodeAccess(ULONG(reinterpret_cast<ULONG_PTR>(file)), &access));
    udf::ExtentList freed;
    // Resizes the node directly, which leaves ten blocks of hole. The SetSize slot would allocate
    // them and there would be no hole to test.
    EXPECT_TRUE(Volume->Nodes->SetFileSize(&access, 10 * kBlockSize, &freed));
    Volume->Nodes->EndNodeAccess(&access, udf::NODE_CHANGED);
  });
  // Covers blocks 0 to 4 of a hole that ends after block 9. The next write covers 5 to 9 and so
  // reaches its end exactly.
  EXPECT_FALSE(Write(file, 0, nullptr, 5 * kBlockSize)) << "ends inside the hole";
  EXPECT_TRUE(Write(file, 5 * kBlockSize, nullptr, 5 * kBlockSize)) << "ends with it";
  ASSERT_EQ(1u, Map(file).size());
  EXPECT_EQ(udf::ExtentUnallocated, Map(file)[0].Kind()) << "nothing allocated for zeros";
}

// Waits for the volume's writability check.
TEST_F(FileSlots, MediaStatsOfAWritableVolumeKeepTheMarginAndNeverGoNegative) {
  StartVolume(0x250);
  // The Non-Allocatable Space holds the first 96 blocks, marked used.
  Volume->NonAllocatableBlocks = 96;
  InCore([&] {
    for (ULONG w = 0; w < 96; w += 32) Volume->Partition0()->SetBitmapWord(w, 0);
    // Freed blocks count as room again, hence the + 3 in the expected remainder.
    Volume->FreedExtents.PushBack(Extent{500, 3 * kBlockSize, 0});
  });
  MediaStats stats;
  Call([&] {
    Slots.GetMediaStats(Drive(), &stats);
    return 0;
  });
  EXPECT_EQ(ULONGLONG(kPartitionBlocks - 96) * kBlockSize, stats.Capacity);
  // 4096 - 96 - 1 + 3 - 32 leaves 3970 blocks of a capacity of 4000, so 30 count as used. The 32
  // is the margin held back from what is reported.
  EXPECT_EQ(ULONGLONG(kPartitionBlocks - 96 - 1 + 3 - 32) * kBlockSize, stats.Remaining);
  EXPECT_EQ(stats.Capacity - stats.Remaining, stats.Used);
  // Twenty free blocks are less than the margin.
  InCore([&] {
    Volume->FreedExtents.Clear();
    // The first word keeps its low 20 bits and all others become 0. Taking the margin of 32 from
    // 20 would fall below zero, so the remainder stops at 0.
    for (ULONG w = 0; w < kPartitionBlocks; w += 32) Volume->Partition0()->SetBitmapWord(w, w ? 0 : 0xFFFFF);
  });
  Call([&] {
    Slots.GetMediaStats(Drive(), &stats);
    return 0;
  });
  EXPECT_EQ(0u, stats.Remaining);
  EXPECT_EQ(stats.Capacity, stats.Used);
}

// Waits for the volume's writability check and the block writer.
TEST_F(FileSlots, CreatedFileIsWrittenAndReadBackAcrossPackets) {
  StartVolume(0x250);
  DRIVE_FILE file = Create(u"\\data.bin");
  ASSERT_NE(nullptr, file);
  // Three full packets and part of a fourth, so the write has to cross packet borders and end
  // inside a packet.
  const ULONG size = 3 * Volume->PacketBytes + 1000;
  ASSERT_TRUE(SetSize(file, size));
  EXPECT_EQ(size, Call([&] { return Slots.GetSize(Drive(), file); }));
  auto data = ByteRun(size - 300, 0x11);
  ASSERT_TRUE(Write(file, 300, data.data(), ULONG(data.size())));
  auto again = ByteRun(5000, 0x77);
  // Starts 2000 bytes before the end of the first packet and runs 3000 bytes into the second, over
  // data already written.
  ASSERT_TRUE(Write(file, Volume->PacketBytes - 2000, again.data(), ULONG(again.size())));
  // data begins at file offset 300, so its index is the file offset less 300.
  std::copy(again.begin(), again.end(), data.begin() + (Volume->PacketBytes - 2000 - 300));
  std::vector<UCHAR> back(size, 0xEE);
  ASSERT_TRUE(Read(file, 0, back.data(), size));
  // The buffer was filled with 0xEE, so these zeros come from the read: the start of the file was
  // never written and must not show what the blocks held before.
  EXPECT_EQ(std::vector<UCHAR>(300, 0), std::vector<UCHAR>(back.begin(), back.begin() + 300));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 300));
  for (const Extent& e : Map(file)) EXPECT_EQ(udf::ExtentRecorded, e.Kind());
  Close(file);
}

// Waits for the volume's writability check and the block writer.
TEST_F(FileSlots, WriteIntoAnAllocatedExtentRecordsWholePacketsZeroFilled) {
  StartVolume(0x250);
  DRIVE_FILE file = Create(u"\\packets");
  ASSERT_NE(nullptr, file);
  const ULONG packet = Volume->PacketBytes, blocks = Volume->PacketSize;
  ASSERT_TRUE(SetSize(file, 4 * packet));
  ASSERT_EQ(1u, Map(file).size());
  const ULONG first = Map(file)[0].Block;
  // Packets are counted from the start of the medium, so the partition's start is added before the
  // check.
  ASSERT_EQ(0u, (kPartitionStart + first) % blocks) << "the allocation starts on a packet";
  auto data = ByteRun(200, 0x3C);
  ASSERT_TRUE(Write(file, packet + 100, data.data(), 200));
  std::vector<Extent> map = Map(file);
  // Only the second packet is touched by the 200 bytes, so the single allocated extent splits in
  // three: one packet before, the recorded packet, and two packets after.
  ASSERT_EQ(3u, map.size());
  EXPECT_EQ(udf::ExtentAllocated, map[0].Kind());
  EXPECT_EQ(udf::ExtentRecorded, map[1].Kind());
  EXPECT_EQ(first + blocks, map[1].Block);
  EXPECT_EQ(packet, map[1].Length());
  EXPECT_EQ(udf::ExtentAllocated, map[2].Kind());
  InCore([&] {
    // The writer may still hold the packet; it has to finish and all writes have to end before the
    // image can be compared.
    Volume->Writer->Finish();
    Volume->Writer->WaitAll();
  });
  // The whole packet is expected on the medium: zeros, with the 200 bytes at offset 100.
  std::vector<UCHAR> expected(packet, 0);
  std::copy(data.begin(), data.end(), expected.begin() + 100);
  EXPECT_EQ(expected, ImageBlocks(kPartitionStart + first + blocks, blocks));
}

// Waits for the volume's writability check and the block writer.
TEST_F(FileSlots, ReadPastTheEndOfTheMapCopiesUpToItAndFails) {
  StartVolume(0x250);
  DRIVE_FILE file = Create(u"\\short");
  ASSERT_NE(nullptr, file);
  auto data = ByteRun(3000, 0x5A);
  ASSERT_TRUE(SetSize(file, 3000));
  ASSERT_TRUE(Write(file, 0, data.data(), 3000));
  std::vector<UCHAR> back(5000, 0xEE);
  EXPECT_FALSE(Read(file, 0, back.data(), 5000));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  // The 2000 bytes past the end keep their fill, so a short read does not write beyond what it
  // has.
  EXPECT_EQ(std::vector<UCHAR>(2000, 0xEE), std::vector<UCHAR>(back.begin() + 3000, back.end()));
  // Bytes 2990 to 2999 are the last ten and can be read; one byte at 3000 is already past the end.
  EXPECT_TRUE(Read(file, 2990, back.data(), 10));
  EXPECT_FALSE(Read(file, 3000, back.data(), 1));
  // A write past the end inside the last block grows the file; the gap reads as zeros.
  ASSERT_TRUE(Write(file, 3500, data.data(), 100));
  // 3500 + 100: the size follows the end of the write without a call to SetSize.
  EXPECT_EQ(3600u, Call([&] { return Slots.GetSize(Drive(), file); }));
  std::vector<UCHAR> grown(600, 0xEE);
  ASSERT_TRUE(Read(file, 3000, grown.data(), 600));
  EXPECT_EQ(std::vector<UCHAR>(500, 0), std::vector<UCHAR>(grown.begin(), grown.begin() + 500));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, grown.begin() + 500));
  // With 2048-byte blocks the 3600 bytes take two blocks, which end at 4096, so this write would
  // need a third.
  EXPECT_FALSE(Write(file, 4096, data.data(), 1)) << "past the last block";
}

// Waits for the volume's writability check.
TEST_F(FileSlots, DirectoriesAreRemovedOnlyWhenEmpty) {
  StartVolume(0x250);
  auto makeDirectory = [&](const std::u16string& Name) {
    return Call([&] { return Slots.CreateDir(Drive(), SlotPath(Name), kTime); });
  };
  auto removeDirectory = [&](const std::u16string& Name) {
    return Call([&] { return Slots.DeleteDir(Drive(), SlotPath(Name)); });
  };
  ASSERT_TRUE(makeDirectory(u"\\dir"));
  EXPECT_FALSE(makeDirectory(u"\\dir")) << "exists";
  EXPECT_EQ(1u, Volume->DirectoryCount);
  // 0x20 for archive and 0x10 for a directory.
  EXPECT_EQ(0x30u, Attributes(u"\\dir")) << "archive, and a directory";
  DRIVE_FILE inner = Create(u"\\dir\\inner");
  ASSERT_NE(nullptr, inner);
  Close(inner);
  // Refused while inner exists; the same call succeeds below once that file is deleted.
  EXPECT_FALSE(removeDirectory(u"\\dir")) << "not empty";
  EXPECT_FALSE(removeDirectory(u"\\")) << "the root";
  EXPECT_TRUE(Delete(u"\\dir\\inner"));
  EXPECT_EQ(0u, Volume->FileCount);
  EXPECT_TRUE(removeDirectory(u"\\dir"));
  EXPECT_EQ(0u, Volume->DirectoryCount);
  EXPECT_EQ(std::vector<std::u16string>{}, List(u"\\"));
}

// Waits for the volume's writability check.
TEST_F(FileSlots, SetSizeAllocatesTheGrownRangeAndFreesTheCutOne) {
  StartVolume(0x250);
  DRIVE_FILE file = Create(u"\\sized");
  ASSERT_NE(nullptr, file);
  ASSERT_TRUE(SetSize(file, 10 * kBlockSize));
  std::vector<Extent> map = Map(file);
  ASSERT_EQ(1u, map.size());
  EXPECT_EQ(udf::ExtentAllocated, map[0].Kind());
  EXPECT_EQ(10 * kBlockSize, map[0].Length());
  ASSERT_TRUE(SetSize(file, 3 * kBlockSize + 5));
  // The extent keeps the length in bytes, not rounded up to blocks.
  EXPECT_EQ(3 * kBlockSize + 5, Map(file)[0].Length());
  // Three blocks and 5 bytes need four blocks, so six of the ten are freed.
  EXPECT_EQ(6u, Volume->FreedExtents.CountBlocks(kBlockSize)) << "the blocks after the fourth";
  EXPECT_FALSE(SetSize(file, ULONGLONG(kPartitionBlocks) * kBlockSize)) << "more than the partition holds";
  // The refused growth left the earlier size in place.
  EXPECT_EQ(3 * kBlockSize + 5, Call([&] { return Slots.GetSize(Drive(), file); }));
  EXPECT_FALSE(SetSize(nullptr, 1)) << "not an open file";
}

// Waits for the volume's writability check and the block writer.
TEST_F(FileSlots, AttributesAreSetWithoutTouchingTheVolumesOwnMarks) {
  StartVolume(0x250);
  DRIVE_FILE file = Create(u"\\marked");
  ASSERT_NE(nullptr, file);
  DRIVE_FILE stream = Create(u"\\marked:side");
  ASSERT_NE(nullptr, stream);
  auto set = [&](const std::u16string& Name, UCHAR Bits) {
    return Call([&] { return Slots.SetAttribs(Drive(), SlotPath(Name), 0, Bits); });
  };
  // Both are closed first because the open bit would otherwise appear in the exact comparisons
  // below.
  Close(stream);
  Close(file);
  // 0x80 is what programs pass for a plain file: it must not make a Non-Allocatable Space.
  ASSERT_TRUE(set(u"\\marked", 0x80 | udf::NODE_HIDDEN));
  EXPECT_EQ(ULONG(udf::NODE_HIDDEN), Attributes(u"\\marked"));
  ASSERT_TRUE(set(u"\\marked:side", udf::NODE_READ_ONLY));
  // The caller passed only read-only; the stream mark is kept by the slot itself.
  EXPECT_EQ(ULONG(udf::NODE_READ_ONLY | udf::NODE_STREAM), Attributes(u"\\marked:side")) << "still a stream";
}

}  // namespace
