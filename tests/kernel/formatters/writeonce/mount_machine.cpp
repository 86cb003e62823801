/*
 * Puts a write-once disc image through a mount and reads the result back for the tests. Insert
 * places the image in the drive, prepares the medium and leaves an initialised object in Volume;
 * MountIt comes next, and the readers then ask that volume's node table. Calls on the volume run
 * through InCore, and what they find is copied into plain values the test can compare outside it.
 */
#include "mount_machine.h"

#include <fscore/config_values.h>

#include "mkudffs_volume.h"
#include "open_disc.h"

void MountMachine::TearDown() {
  if (Hardware)
    InCore([&] {
      // Clearing goes through the core, so it happens before the base teardown and only when there
      // is a machine.
      for (ULONG item : Configured_) SetPCLongValue(item, 0);
    });
  Configured_.clear();
  VolumeMachine::TearDown();
}

void MountMachine::Insert(const std::vector<uint8_t>& Image, const char* Profile) {
  udfa_test::PutOpenDisc(Folder, Image, Profile);
  // An ASSERT inside a helper leaves only that helper, so its failure has to be asked for here.
  ASSERT_FALSE(HasFatalFailure());
  Mount(Profile);
  ASSERT_FALSE(HasFatalFailure());
  // The mount entry prepares the medium before it makes the volume read it.
  ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), 0x1); }));
  InCore([&] {
    ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
    Volume = new udfa::UdfaVolume(Drive());
    ASSERT_TRUE(Volume->Init());
  });
  ASSERT_NE(nullptr, Volume->Writer);
}

void MountMachine::Configure(ULONG Item, ULONG Value) {
  InCore([&] { ASSERT_TRUE(SetPCLongValue(Item, Value)); });
  Configured_.push_back(Item);
}

bool MountMachine::MountIt(bool* Mounted, bool Probe) {
  return InCore([&] { return Volume->Mount(Mounted, Probe); });
}

bool MountMachine::Lookup(const std::u16string& Path, ULONG* Node) {
  std::vector<std::u16string> names;
  // "SUB/B.BIN" gives "SUB" and "B.BIN". An empty path gives one empty name, because the loop also
  // runs with start equal to the size.
  for (size_t start = 0; start <= Path.size();) {
    size_t end = Path.find(u'/', start);
    if (end == std::u16string::npos) end = Path.size();
    names.emplace_back(Path.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const WCHAR*> list;
  // The pointers are taken once names is complete; growing it could move short strings and leave
  // them dangling.
  for (const auto& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  return InCore([&] { return Volume->Nodes->LookupPath(list.data(), Node); });
}

std::vector<std::u16string> MountMachine::Children(ULONG Directory) {
  std::vector<std::u16string> names;
  InCore([&] {
    udf::NodeHeader h;
    if (!Volume->Nodes->ReadNode(Directory, &h, nullptr, true)) return;
    udf::NodeInfo info;
    for (ULONG i = 0; Volume->Nodes->EnumerateChild(Directory, i, &info); i++)
      if (info.Id && !(info.Attributes & udf::NODE_STREAM)) names.emplace_back(info.LongName);
  });
  return names;
}

udf::NodeHeader MountMachine::Header(ULONG Node) {
  udf::NodeHeader h{};
  EXPECT_TRUE(InCore([&] { return Volume->Nodes->ReadNode(Node, &h, nullptr, true); }));
  return h;
}

std::vector<uint8_t> MountMachine::FileBytes(ULONG Node) {
  std::vector<uint8_t> bytes;
  InCore([&] {
    udf::NodeHeader h;
    if (!Volume->Nodes->ReadNode(Node, &h, nullptr, true)) return;
    udf::NodeAccess access;
    if (!Volume->Nodes->BeginNodeAccess(Node, &access)) return;
    ULONGLONG left = h.Size;
    for (ULONG i = 0; left && i < Volume->Nodes->ExtentCount(&access); i++) {
      udf::Extent e;
      if (!Volume->Nodes->GetExtentEntry(&access, i, &e)) break;
      // The last piece is cut to what remains of the file size, since an extent may be longer than
      // the data in it.
      ULONG n = ULONG(left < e.Length() ? left : e.Length());
      std::vector<uint8_t> piece(n);
      if (!Volume->Writer->Read(e, 0, n, piece.data())) break;
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      left -= n;
    }
    // Reached after a failed read too, so the access is closed either way and the caller gets the
    // bytes read so far.
    Volume->Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
  });
  return bytes;
}

std::u16string MountMachine::Label() {
  WCHAR name[udf::kMaxLongName + 1] = {};
  InCore([&] { Volume->Nodes->GetName(udf::kRootNode, name, udf::kMaxLongName + 1); });
  return name;
}
