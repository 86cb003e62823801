// Writing a changed node: its entry gets a block when it has none, then a file's entry is
// written with its allocation descriptors, a directory's with its identifiers embedded when
// they fit or in new extents when they do not. What the node held before on the medium (a
// directory's old extents, continuation blocks) goes to the freed list for the next commit.
#include <cstring>

#include "entries/entry_layout.h"
#include "entries/entry_writers.h"
#include "entries/file_identifier.h"
#include "slots/slot_support.h"

namespace udfm {

using namespace udf;

namespace {

// What the node holds on the medium before this write.
struct PreviousState {
  ExtentList Extents;
  ExtentList AedBlocks;
  ~PreviousState() {
    Extents.Clear();
    AedBlocks.Clear();
  }
};

bool ReadPrevious(UdfVolume& Volume, ULONG Node, const Extent& Icb, PreviousState* Out) {
  NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(Node, &access)) return false;
  bool ok = true;
  Extent e;
  for (ULONG i = 0; ok && Volume.Nodes->GetExtentEntry(&access, i, &e); i++) ok = Out->Extents.PushBack(e);
  ULONG block;
  for (ULONG i = 0; ok && Volume.Nodes->GetAedBlock(&access, i, &block); i++) {
    Extent aed{};
    aed.Block = block;
    aed.SetLength(Volume.BlockBytes);
    aed.Partition = Icb.Partition;
    ok = Out->AedBlocks.PushBack(aed);
  }
  Volume.Nodes->EndNodeAccess(&access, kEndAccessOnly);
  return ok;
}

// The continuation blocks now in use replace the old ones in the node's list.
bool RecordAedBlocks(UdfVolume& Volume, ULONG Node, const ExtentList& Blocks) {
  NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(Node, &access)) return false;
  bool ok = true;
  while (ok && access.AedCount) ok = Volume.Nodes->RemoveAedBlock(&access, access.AedCount - 1);
  for (ExtentNode* n = Blocks.Head; ok && n; n = n->Next) ok = Volume.Nodes->AddAedBlock(&access, n->Value.Block);
  Volume.Nodes->EndNodeAccess(&access, kEndAccessOnly);
  return ok;
}

bool HandOver(UdfVolume& Volume, const ExtentList& List) {
  for (ExtentNode* n = List.Head; n; n = n->Next) {
    const Extent& e = n->Value;
    // Copies of embedded data and extents without blocks hold nothing on the medium.
    if (e.Partition < 0 || e.Kind() == ExtentUnallocated || e.Kind() == ExtentContinuation || !e.Length()) continue;
    if (!Volume.FreedExtents.PushBack(e)) return false;
  }
  return true;
}

EntryFields FieldsOf(UdfVolume& Volume, UCHAR* Block) {
  return EntryFieldsOf(Block, Volume.Revision >= UDF_REVISION_200);
}

EmbeddedCopy* FindEmbeddedCopy(UdfVolume& Volume, ULONG Index) {
  EmbeddedCopy* copy = Volume.EmbeddedCopies;
  for (ULONG i = 0; copy && i < Index; i++) copy = copy->Next;
  return copy;
}

// Data another writer embedded in an entry with more room than this one (a plain file entry
// without extended attributes) cannot stay embedded: it moves to a block of its own.
bool MoveEmbeddedDataThatDoesNotFit(UdfVolume& Volume, ULONG Node) {
  NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(Node, &access)) return false;
  Extent first;
  bool ok = true;
  if (Volume.Nodes->GetExtentEntry(&access, 0, &first) && first.Partition == kEmbeddedPartition &&
      first.Length() > Volume.BlockBytes - EntryHeaderBytes(Volume)) {
    bool moved = false;
    ok = MoveEmbeddedData(Volume, Node, &access, &moved);
  }
  // The node is being written now: it is not queued again.
  Volume.Nodes->EndNodeAccess(&access, kEndAccessOnly);
  return ok;
}

// A file: its extents as long_ads, or its data embedded when the map holds the in-memory copy
// of data that was embedded on the medium.
bool WriteFileEntry(UdfVolume& Volume, ULONG Node, const Extent& Icb, UCHAR* Block, const ExtentList& Extents,
                    ExtentList* NewAeds) {
  EntryFields fields = FieldsOf(Volume, Block);
  if (Extents.Head && Extents.Head->Value.Partition == kEmbeddedPartition) {
    EmbeddedCopy* copy = FindEmbeddedCopy(Volume, Extents.Head->Value.Block);
    ULONG length = Extents.Head->Value.Length();
    if (Extents.Head->Next || !copy || length > copy->Length || length > Volume.BlockBytes - fields.HeaderBytes)
      return false;
    SetAllocationType(fields, ICB_FLAG_AD_IN_ICB);
    std::memcpy(Block + fields.HeaderBytes, copy->Bytes, length);
    *fields.LengthOfDescriptors = length;
    *fields.BlocksRecorded = 0;
    SealEntryBlock(Volume, Block, Icb.Block, true);
    return WriteExtentBytes(Volume, Icb, Block, Volume.BlockBytes, Node);
  }
  EntryBlocks blocks(Volume, Icb, Block, Node);
  bool ok = true;
  // Data held in memory can only be recorded embedded, as the whole of the file.
  for (ExtentNode* n = Extents.Head; ok && n; n = n->Next)
    ok = n->Value.Partition != kEmbeddedPartition && blocks.Append(n->Value);
  if (!ok || !blocks.Finish()) {
    FreeExtents(Volume, blocks.NewBlocks);  // continuation blocks no entry names
    return false;
  }
  NewAeds->Append(blocks.NewBlocks);
  return true;
}

// The children a directory lists, in the node table's order.
bool ListChildren(UdfVolume& Volume, ULONG Node, ULONG** Children, ULONG* Count, ULONGLONG* Bytes) {
  ULONG total = Volume.Nodes->GetChildCount(Node);
  *Children = total ? static_cast<ULONG*>(Rtl::malloc(total * sizeof(ULONG))) : nullptr;
  if (total && !*Children) return false;
  *Count = 0;
  *Bytes = kParentIdentifierBytes;
  for (ULONG i = 0; i < total; i++) {
    ULONG child = Volume.Nodes->GetChild(Node, i);
    if (!ListedInDirectory(Volume, Node, child)) continue;
    ULONG size = FileIdentifierSize(Volume, child, false);
    if (!size) return false;  // a name no identifier can carry
    (*Children)[(*Count)++] = child;
    *Bytes += size;
  }
  return *Bytes <= kMaxExtentBytes;
}

// Lays identifiers one after the other over extents allocated as they are needed; an
// identifier that does not fit at the end of an extent continues at the start of the next.
class DirectoryExtents {
 public:
  DirectoryExtents(UdfVolume& Volume, SHORT Partition, ULONGLONG Total, ULONG Owner)
      : Volume_(Volume), Partition_(Partition), Remaining_(Total), Owner_(Owner) {}
  ~DirectoryExtents() {
    Rtl::free(Buffer_);
    Written.Clear();
  }

  // The block in which the next identifier starts (an extent is opened when needed).
  bool NextLocation(ULONG* Block) {
    if (Used_ == Capacity_ && !Advance()) return false;
    *Block = Current_.Block + Used_ / Volume_.BlockBytes;
    return true;
  }

  bool Put(const UCHAR* Bytes, ULONG Count) {
    while (Count) {
      if (Used_ == Capacity_ && !Advance()) return false;
      ULONG piece = Capacity_ - Used_ < Count ? Capacity_ - Used_ : Count;
      if (piece > Remaining_) return false;  // more bytes than the directory was sized for
      std::memcpy(Buffer_ + Used_, Bytes, piece);
      Used_ += piece;
      Bytes += piece;
      Count -= piece;
      Remaining_ -= piece;
    }
    return true;
  }

  // Writes the last extent (its tail zero-filled) and answers the blocks recorded.
  bool Finish(ULONGLONG* Blocks) {
    if (Remaining_ || (Used_ && !Flush())) return false;
    *Blocks = Written.CountBlocks(Volume_.BlockBytes);
    return true;
  }

  // A write that failed: every extent taken for it goes to the freed list, as no entry names it.
  void GiveBack() {
    if (Held_) FreeExtent(Volume_, Current_);
    Held_ = false;
    FreeExtents(Volume_, Written);
  }

  ExtentList Written;

 private:
  bool Flush() {
    Extent done = Current_;
    done.SetLength(Used_);
    if (!WriteExtentBytes(Volume_, done, Buffer_, Used_, Owner_) || !Written.PushBack(done)) return false;
    Held_ = false;
    return true;
  }

  bool Advance() {
    if (Capacity_ && !Flush()) return false;
    ULONGLONG want = Remaining_ < kMaxDirectoryExtentBytes ? Remaining_ : kMaxDirectoryExtentBytes;
    ULONG bytes = RoundUpToBlock(ULONG(want), Volume_.BlockBytes);
    if (!bytes) return false;
    if (!Buffer_ && !(Buffer_ = static_cast<UCHAR*>(Rtl::malloc(kMaxDirectoryExtentBytes)))) return false;
    if (!AllocateBlocks(Volume_, Partition_, bytes, true, &Current_)) return false;
    Held_ = true;
    Capacity_ = RoundDownToBlock(Current_.Length(), Volume_.BlockBytes);
    if (!Capacity_) return false;
    Used_ = 0;
    std::memset(Buffer_, 0, Capacity_);
    return true;
  }

  UdfVolume& Volume_;
  SHORT Partition_;
  ULONGLONG Remaining_;
  ULONG Owner_;
  UCHAR* Buffer_ = nullptr;
  Extent Current_;
  ULONG Capacity_ = 0;
  ULONG Used_ = 0;
  bool Held_ = false;  // Current_ is allocated and not in Written yet
};

bool WriteDirectoryEntry(UdfVolume& Volume, ULONG Node, const Extent& Icb, UCHAR* Block, ExtentList* NewExtents,
                         ExtentList* NewAeds) {
  EntryFields fields = FieldsOf(Volume, Block);
  ULONG* children = nullptr;
  ULONG count = 0;
  ULONGLONG total = 0;
  bool ok = ListChildren(Volume, Node, &children, &count, &total);
  UCHAR identifier[kMaxIdentifierBytes];
  if (ok && total <= Volume.BlockBytes - fields.HeaderBytes) {
    // Embedded: the identifiers follow the header in the entry's own block.
    ULONG at = fields.HeaderBytes;
    ULONG size = 0;
    ok = BuildFileIdentifier(Volume, Node, Block + at, true, Icb.Block, &size);
    at += size;
    for (ULONG i = 0; ok && i < count; i++) {
      ok = BuildFileIdentifier(Volume, children[i], identifier, false, Icb.Block, &size) &&
           at + size <= Volume.BlockBytes;
      if (ok) std::memcpy(Block + at, identifier, size);
      at += size;
    }
    if (ok && at - fields.HeaderBytes == total) {
      SetAllocationType(fields, ICB_FLAG_AD_IN_ICB);
      *fields.LengthOfDescriptors = ULONG(total);
      *fields.InformationLength = total;
      if (fields.ObjectSize) *fields.ObjectSize = total;
      *fields.BlocksRecorded = 0;
      SealEntryBlock(Volume, Block, Icb.Block, true);
      ok = WriteExtentBytes(Volume, Icb, Block, Volume.BlockBytes, Node);
    } else {
      ok = false;
    }
    Rtl::free(children);
    return ok;
  }
  DirectoryExtents extents(Volume, Icb.Partition, total, Node);
  ULONG location = 0, size = 0;
  ok = ok && extents.NextLocation(&location) &&
       BuildFileIdentifier(Volume, Node, identifier, true, location, &size) && extents.Put(identifier, size);
  for (ULONG i = 0; ok && i < count; i++)
    ok = extents.NextLocation(&location) &&
         BuildFileIdentifier(Volume, children[i], identifier, false, location, &size) && extents.Put(identifier, size);
  Rtl::free(children);
  ULONGLONG blocksRecorded = 0;
  if (!ok || !extents.Finish(&blocksRecorded)) {
    extents.GiveBack();
    return false;
  }
  *fields.InformationLength = total;
  if (fields.ObjectSize) *fields.ObjectSize = total;
  *fields.BlocksRecorded = blocksRecorded;
  EntryBlocks blocks(Volume, Icb, Block, Node);
  for (ExtentNode* n = extents.Written.Head; ok && n; n = n->Next) ok = blocks.Append(n->Value);
  if (!ok || !blocks.Finish()) {
    extents.GiveBack();
    FreeExtents(Volume, blocks.NewBlocks);
    return false;
  }
  NewExtents->Append(extents.Written);
  NewAeds->Append(blocks.NewBlocks);
  return true;
}

}  // namespace

bool WriteNode(UdfVolume& Volume, ULONG Node) {
  NodeHeader header;
  if (!Volume.Nodes->ReadNode(Node, &header, nullptr, true)) return false;
  Extent icb = header.Icb;
  // Nothing to write for a node without an entry; a new node's entry may come without a length
  // (a stream directory made on first use), its kind still says it needs a block.
  if (!icb.Length() && icb.Kind() == ExtentRecorded) return true;
  if (Volume.BlockBytes < EntryHeaderBytes(Volume) + 2 * kLongAdBytes) return false;
  if (icb.Kind() != ExtentRecorded || icb.Partition < 0) {
    // A new entry: one block of its partition.
    if (!AllocateBlocks(Volume, icb.Partition >= 0 ? icb.Partition : 0, Volume.BlockBytes, false, &icb)) return false;
    if (!Volume.Nodes->SetIcb(Node, icb)) {
      FreeExtent(Volume, icb);
      return false;
    }
  }
  if (header.Kind == NODE_FILE && !MoveEmbeddedDataThatDoesNotFit(Volume, Node)) return false;
  PreviousState previous;
  if (!ReadPrevious(Volume, Node, icb, &previous)) return false;
  UCHAR* block = static_cast<UCHAR*>(Rtl::malloc(Volume.BlockBytes));
  if (!block) return false;
  std::memset(block, 0, Volume.BlockBytes);
  bool isFile = false;
  bool built = Volume.Revision < UDF_REVISION_200 ? BuildFileEntry(Volume, Node, block, &isFile)
                                                  : BuildExtendedFileEntry(Volume, Node, block, &isFile);
  ExtentList newExtents, newAeds;
  bool ok = built && (isFile ? WriteFileEntry(Volume, Node, icb, block, previous.Extents, &newAeds)
                             : WriteDirectoryEntry(Volume, Node, icb, block, &newExtents, &newAeds));
  Rtl::free(block);
  if (ok && !isFile) {
    // The directory's contents now live in the new extents (none when embedded).
    ok = Volume.Nodes->SetExtentList(Node, newExtents, header.State) && HandOver(Volume, previous.Extents);
  }
  ok = ok && HandOver(Volume, previous.AedBlocks) && RecordAedBlocks(Volume, Node, newAeds);
  newExtents.Clear();
  newAeds.Clear();
  return ok;
}

}  // namespace udfm
