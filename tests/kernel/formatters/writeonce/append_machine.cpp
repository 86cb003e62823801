/*
 * Runs an append writer on an emulated write-once drive, with RecordingOwner answering its
 * callbacks and keeping them in containers that tests inspect. Writer and owner share one Layout,
 * whose NextWritable moves on with each allocation. Repairs reported through SetVatEntries change
 * Vat, so later lookups of virtual blocks lead to the moved data. The medium is mounted before the
 * writer is made.
 */
#include "append_machine.h"

#include <fscore/config_values.h>
#include <udf/descriptor_reader.h>

#include "open_disc.h"

ULONG RecordingOwner::MapToAbsoluteBlock(const udf::Extent& At) {
  if (At.Partition != udfa::PARTITION_VIRTUAL) return At.Block;
  auto it = Vat.find(At.Block);
  // A virtual block with no entry gives kNoBlock; other partitions' blocks count as absolute
  // already.
  return it == Vat.end() ? udfa::kNoBlock : it->second;
}

bool RecordingOwner::ReserveAppend(ULONG Blocks, ULONG* First) {
  *First = Allocate(Blocks);
  Reserved.push_back(*First);
  return true;
}

ULONG RecordingOwner::Allocate(ULONG Blocks) {
  const ULONG first = Layout->NextWritable;
  Layout->NextWritable += Blocks;
  return first;
}

bool RecordingOwner::SetVatEntries(ULONG FirstVirtual, ULONG Count, ULONG OldBlock, ULONG NewBlock) {
  VatRepairs.push_back({FirstVirtual, Count, NewBlock});
  // Only entries still naming the old block move: with 100 at 50 and 101 since remapped to 60, a
  // move of two blocks from 50 to 80 sets 100 to 80 and leaves 101 at 60.
  for (ULONG i = 0; i < Count; i++)
    if (Vat[FirstVirtual + i] == OldBlock + i) Vat[FirstVirtual + i] = NewBlock + i;
  return true;
}

bool RecordingOwner::MoveFileExtent(ULONG_PTR Node, ULONG FileBlock, ULONG Count, ULONG OldBlock, ULONG NewBlock) {
  // A refused move is not recorded, so ExtentRepairs holds just the accepted ones; Unmovable 0
  // refuses none.
  if (Unmovable && Node == Unmovable) return false;
  ExtentRepairs.push_back({Node, FileBlock, Count, OldBlock, NewBlock});
  return true;
}

bool RecordingOwner::RetagDescriptor(UCHAR* Bytes, ULONG Block) {
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(Bytes);
  // A UDF tag names its own block, so a moved descriptor is sealed again over the same length,
  // with its other tag values kept.
  udf::SealDescriptor(Bytes, sizeof(udf::DescriptorTag) + tag->DescriptorCrcLength, tag->TagIdentifier,
                      tag->DescriptorVersion, tag->TagSerialNumber, Block);
  Retagged.push_back(Block);
  return true;
}

void AppendMachine::TearDown() {
  DropWriter();
  if (Hardware) InCore([] { SetPCLongValue(PC_ALLOWWRITE, 0); });
  BlockMachine::TearDown();
}

void AppendMachine::Start(const char* NewMedium) {
  // The first write opens the disc's session; the writer starts on it as the formatter does.
  MountAppendable(NewMedium);
  MakeWriter();
}

void AppendMachine::StartOnOpenDisc(const char* Profile, ULONG Blocks) {
  udfa_test::PutOpenDisc(Folder, Pattern(Blocks, 0x5A), Profile);
  // A failed ASSERT leaves only the helper it is in, so the failure must be checked here before
  // going on.
  ASSERT_FALSE(HasFatalFailure());
  Mount(Profile);
  ASSERT_FALSE(HasFatalFailure());
  MakeWriter();
}

void AppendMachine::MakeWriter() {
  Layout = {};
  Layout.Drive = Drive();
  Owner = new RecordingOwner(&Layout);
  InCore([&] {
    // Writing allowed, as the product's configuration of an installed system has it.
    ASSERT_TRUE(SetPCLongValue(PC_ALLOWWRITE, 1));
    Writer = udfa::AppendWriter::Create(Owner, &Layout);
  });
  ASSERT_NE(nullptr, Writer);
}

void AppendMachine::DropWriter() {
  if (Writer) InCore([&] { Writer->Release(); });
  Writer = nullptr;
  // The writer holds a pointer to the owner, so the owner goes last.
  delete Owner;
  Owner = nullptr;
}

void AppendMachine::Restart() {
  // Copied first, because DropWriter deletes the owner that holds it.
  std::map<ULONG, ULONG> vat = Owner->Vat;
  DropWriter();
  Layout = {};
  Layout.Drive = Drive();
  Owner = new RecordingOwner(&Layout);
  Owner->Vat = vat;
  Writer = InCore([&] { return udfa::AppendWriter::Create(Owner, &Layout); });
  ASSERT_NE(nullptr, Writer);
}

udf::Extent AppendMachine::Absolute(ULONG Block, ULONG Bytes) {
  udf::Extent e;
  e.Block = Block;
  e.SetLength(Bytes);
  e.Partition = udfa::PARTITION_ABSOLUTE;
  return e;
}

udf::Extent AppendMachine::Virtual(ULONG Block, ULONG Bytes) {
  udf::Extent e = Absolute(Block, Bytes);
  e.Partition = udfa::PARTITION_VIRTUAL;
  return e;
}

bool AppendMachine::WriteAndCommit(const udfa::AppendWrite& Request) {
  return InCore([&] {
    const bool written = Writer->Write(Request);
    const bool committed = Writer->Commit(true);
    Writer->WaitAll(true);
    return written && committed;
  });
}

std::vector<UCHAR> AppendMachine::ReadBack(const udf::Extent& At, ULONG Bytes) {
  std::vector<UCHAR> v(Bytes);
  if (!InCore([&] { return Writer->Read(At, 0, Bytes, v.data()); })) v.clear();
  return v;
}

size_t AppendMachine::SentTo(ULONG Address) {
  size_t n = 0;
  // Compares start addresses only: a write from 96 that also covers 100 does not count for 100.
  for (const SentWrite& w : Sent()) n += !w.Filler && w.Address == Address;
  return n;
}

size_t AppendMachine::SentAtOrAfter(ULONG Address) {
  size_t n = 0;
  for (const SentWrite& w : Sent()) n += !w.Filler && w.Address >= Address;
  return n;
}
