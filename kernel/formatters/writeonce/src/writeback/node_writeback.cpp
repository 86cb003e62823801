// The node write-back: every changed node of the node table, deepest first, gets a new copy of
// its entry (and a directory a new copy of its identifiers) appended at the append point; the
// allocation table then points the node's virtual blocks at the copies. The entries carry the
// values the rewritable formatter writes; identifiers carry the node's unique ID from UDF 2.00
// on, as that revision requires.
#include <udf/builders/entry_builders.h>

#include <cstring>

#include "writeback/directory_layout.h"
#include "writeback/entry_blocks.h"

namespace udfa {

using namespace udf;

namespace {

constexpr ULONG kDirectoryDataKind = KIND_VIRTUAL | KIND_DIRECTORY;

bool Extended(const UdfaVolume& Volume) { return Volume.Revision >= UDF_REVISION_200; }

// A buffer from the runtime heap, freed with its scope.
struct HeapBuffer {
  explicit HeapBuffer(SIZE_T Bytes) : Bytes(static_cast<UCHAR*>(Bytes ? Rtl::malloc(Bytes) : nullptr)) {
    if (this->Bytes) std::memset(this->Bytes, 0, Bytes);
  }
  ~HeapBuffer() { Rtl::free(Bytes); }
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  template <typename T>
  T* As() { return reinterpret_cast<T*>(Bytes); }
  UCHAR* Bytes;
};

// What the node holds of its previous copy: its extents and continuation blocks.
struct PreviousCopy {
  ExtentList Extents;
  ULONG* Continuations = nullptr;
  ULONG ContinuationCount = 0;
  ~PreviousCopy() {
    Extents.Clear();
    Rtl::free(Continuations);
  }
};

bool ReadPrevious(NodeTable& Nodes, ULONG Node, PreviousCopy* Out) {
  NodeAccess access;
  if (!Nodes.BeginNodeAccess(Node, &access)) return false;
  bool ok = true;
  Extent e;
  for (ULONG i = 0; ok && Nodes.GetExtentEntry(&access, i, &e); i++) ok = Out->Extents.PushBack(e);
  if (ok && access.AedCount) {
    Out->Continuations = static_cast<ULONG*>(Rtl::malloc(access.AedCount * sizeof(ULONG)));
    ok = Out->Continuations != nullptr;
    for (ULONG i = 0; ok && i < access.AedCount; i++) ok = Nodes.GetAedBlock(&access, i, &Out->Continuations[i]);
    if (ok) Out->ContinuationCount = access.AedCount;
  }
  Nodes.EndNodeAccess(&access, kEndAccessOnly);
  return ok;
}

// The continuation blocks in use (Count of them) replace the old ones; the old ones no longer
// used are freed in the allocation table.
bool RecordContinuations(UdfaVolume& Volume, ULONG Node, const PreviousCopy& Old, const EntryBlocks* Blocks) {
  const ULONG count = Blocks ? Blocks->ContinuationCount() : 0;
  NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(Node, &access)) return false;
  bool ok = true;
  while (ok && access.AedCount) ok = Volume.Nodes->RemoveAedBlock(&access, access.AedCount - 1);
  for (ULONG i = 0; ok && i < count; i++) ok = Volume.Nodes->AddAedBlock(&access, Blocks->Continuation(i));
  Volume.Nodes->EndNodeAccess(&access, kEndAccessOnly);
  for (ULONG i = count; ok && i < Old.ContinuationCount; i++)
    ok = Volume.Budget.Views.Vat.SetEntries(Old.Continuations[i], kFreeEntry, 1);
  return ok;
}

// The header values of a node's entry; false for a node that is neither file nor directory.
bool NodeEntryValues(UdfaVolume& Volume, ULONG Node, const NodeHeader& Header, EntryValues* Out) {
  if (Header.Kind != NODE_FILE && Header.Kind != NODE_DIRECTORY) return false;
  const bool extended = Extended(Volume);
  const bool isFile = Header.Kind == NODE_FILE;
  const bool isStreamDirectory = !isFile && (Header.Attributes & NODE_STREAM);
  EntryValues v{};
  v.Extended = extended;
  v.FileTimes = !extended;
  v.FileType = isFile ? FILE_TYPE_FILE
               : extended && isStreamDirectory ? FILE_TYPE_STREAM_DIRECTORY
                                               : FILE_TYPE_DIRECTORY;
  v.Flags = ICB_FLAG_AD_LONG;
  if (Header.Attributes & NODE_ARCHIVE) v.Flags |= ICB_FLAG_ARCHIVE;
  if (Header.Attributes & NODE_SYSTEM) v.Flags |= ICB_FLAG_SYSTEM;
  if (extended && isFile && (Header.Attributes & NODE_STREAM)) v.Flags |= ICB_FLAG_STREAM;
  v.Permissions = (Header.Attributes & NODE_READ_ONLY) ? kPermissionsReadOnly : kPermissionsWritable;
  ULONG links = 1;
  if (!isFile) {
    for (ULONG i = 0, n = Volume.Nodes->GetChildCount(Node); i < n; i++) {
      UCHAR kind = NODE_FILE;
      ULONG child = Volume.Nodes->GetChild(Node, i);
      if (child && Volume.Nodes->GetNameLength(child, &kind) && kind == NODE_DIRECTORY) links++;
    }
  }
  v.LinkCount = USHORT(links < kMaxLinkCount ? links : kMaxLinkCount);
  v.InformationLength = isFile ? Header.Size : 0;  // a directory's follows its identifiers
  v.ObjectSize = isFile ? Volume.Nodes->SizeWithStreams(Node) : 0;
  v.Access = v.Modification = Header.ModificationTime;
  v.Creation = v.Attribute = Header.CreationTime;
  v.UniqueId = Header.UniqueId;
  *Out = v;
  return true;
}

EntryFields FieldsOf(UdfaVolume& Volume, UCHAR* Block) { return EntryFieldsOf(Block, Extended(Volume)); }

const EmbeddedCopy* FindEmbeddedCopy(const UdfaVolume& Volume, ULONG Index) {
  const EmbeddedCopy* copy = Volume.EmbeddedCopies;
  for (ULONG i = 0; copy && i < Index; i++) copy = copy->Next;
  return copy;
}

// The entry's virtual block: a node never written gets a new allocation table entry.
bool EntryBlockOf(UdfaVolume& Volume, ULONG Node, Extent* Icb) {
  if (Icb->Kind() != ExtentUnallocated && Icb->Partition == PARTITION_VIRTUAL) return true;
  const ULONG block = NewVirtualBlock(Volume);
  if (block == kNoBlock) return false;
  *Icb = ExtentAt(block, Volume.Layout.BlockSize, PARTITION_VIRTUAL);
  return Volume.Nodes->SetIcb(Node, *Icb);
}

bool WriteFileEntry(UdfaVolume& Volume, ULONG Node, ULONG Icb, UCHAR* Block, const PreviousCopy& Old,
                    ULONG* BlocksUsed) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  EntryFields fields = FieldsOf(Volume, Block);
  const Extent* first = Old.Extents.Head ? &Old.Extents.Head->Value : nullptr;
  if (first && first->Partition == kEmbeddedPartition) {
    // Data held in the entry: the whole file, copied from its in-memory copy.
    const EmbeddedCopy* copy = FindEmbeddedCopy(Volume, first->Block);
    const ULONG length = first->Length();
    if (Old.Extents.Head->Next || !copy || length > copy->Length || length > blockSize - fields.HeaderBytes)
      return false;
    SetAllocationType(fields, ICB_FLAG_AD_IN_ICB);
    std::memcpy(Block + fields.HeaderBytes, copy->Bytes, length);
    *fields.LengthOfDescriptors = length;
    *fields.BlocksRecorded = 0;
    SealEntryTags(StampOf(Volume), Block, Icb, blockSize, Extended(Volume));
    *BlocksUsed += 1;
    return AppendVirtualBlock(Volume, Icb, Block, KIND_VIRTUAL, Node) &&
           RecordContinuations(Volume, Node, Old, nullptr);
  }
  // Blocks recorded: the size in blocks less the blocks of extents that hold no recorded data.
  ULONGLONG unrecorded = 0;
  for (ExtentNode* n = Old.Extents.Head; n; n = n->Next)
    if (n->Value.Kind() != ExtentRecorded) unrecorded += DivideByBlockRoundUp64(n->Value.Length(), blockSize);
  const ULONGLONG blocks = DivideByBlockRoundUp64(*fields.InformationLength, blockSize);
  *fields.BlocksRecorded = blocks > unrecorded ? blocks - unrecorded : 0;
  EntryBlocks entry(Volume, Icb, Block, Node, Old.Continuations, Old.ContinuationCount);
  bool ok = true;
  for (ExtentNode* n = Old.Extents.Head; ok && n; n = n->Next)
    ok = n->Value.Partition != kEmbeddedPartition && entry.Append(n->Value);
  ok = ok && entry.Finish();
  *BlocksUsed += entry.BlocksWritten();
  return ok && RecordContinuations(Volume, Node, Old, &entry);
}

// A directory's identifiers and where they point.
struct Listing {
  ~Listing() {
    Rtl::free(Nodes);
    Rtl::free(Sizes);
    Rtl::free(Places);
  }
  ULONG Count = 0;  // the parent entry and the listed children
  ULONG* Nodes = nullptr;  // [0]: the directory itself (its parent entry)
  ULONG* Sizes = nullptr;
  IdentifierPlace* Places = nullptr;
  ULONGLONG Bytes = 0;  // without block-end padding
};

bool ListIdentifiers(UdfaVolume& Volume, ULONG Node, Listing* Out) {
  const ULONG children = Volume.Nodes->GetChildCount(Node);
  const ULONG room = children + 1;
  Out->Nodes = static_cast<ULONG*>(Rtl::malloc(room * sizeof(ULONG)));
  Out->Sizes = static_cast<ULONG*>(Rtl::malloc(room * sizeof(ULONG)));
  Out->Places = static_cast<IdentifierPlace*>(Rtl::malloc(room * sizeof(IdentifierPlace)));
  if (!Out->Nodes || !Out->Sizes || !Out->Places) return false;
  Out->Nodes[0] = Node;
  Out->Sizes[0] = kParentIdentifierBytes;
  Out->Count = 1;
  Out->Bytes = kParentIdentifierBytes;
  WCHAR name[kMaxLongName + 1];
  for (ULONG i = 0; i < children; i++) {
    const ULONG child = Volume.Nodes->GetChild(Node, i);
    const ULONG characters = child ? Volume.Nodes->GetNameLength(child, nullptr) : 0;
    if (!characters) continue;  // a child without a name is not listed
    if (!Volume.Nodes->GetName(child, name, kMaxLongName + 1)) return false;
    const ULONG size = FileIdentifierBytes(characters, NeedsUnicode16(name), false);
    if (!size) return false;  // a name no identifier can carry
    Out->Nodes[Out->Count] = child;
    Out->Sizes[Out->Count++] = size;
    Out->Bytes += size;
  }
  return Out->Bytes <= kMaxExtentBytes;
}

// Identifier Index of the listing (its place already decided) at Location.
bool BuildIdentifier(UdfaVolume& Volume, ULONG Directory, const Listing& L, ULONG Index, UCHAR* To, ULONG Location) {
  ULONG pointee = L.Nodes[Index];
  FileIdentifierValues values{};
  WCHAR name[kMaxLongName + 1];
  NodeHeader header;
  if (Index == 0) {
    // The root is its own parent.
    if (!Volume.Nodes->ReadNode(Directory, &header, nullptr, false)) return false;
    if (Directory != Volume.Nodes->GetRoot()) pointee = header.Parent;
    values.Characteristics = FID_DIRECTORY | FID_PARENT;
  } else {
    if (!Volume.Nodes->GetName(pointee, name, kMaxLongName + 1)) return false;
    values.Name = name;
  }
  if (!Volume.Nodes->ReadNode(pointee, &header, nullptr, false)) return false;
  if (Index != 0) {
    if (header.Attributes & NODE_HIDDEN) values.Characteristics |= FID_HIDDEN;
    if (header.Kind == NODE_DIRECTORY) values.Characteristics |= FID_DIRECTORY;
  }
  // A node not written yet gets its entry's virtual block now; it is written in this pass.
  Extent icb = header.Icb;
  if (!EntryBlockOf(Volume, pointee, &icb)) return false;
  values.Icb = ExtentToLongAd(icb);
  if (Extended(Volume)) StampUniqueId(&values.Icb, header.UniqueId);
  values.ImplementationUse = L.Places[Index].ImplementationUse;
  return BuildFileIdentifierDescriptor(StampOf(Volume), values, To, Location) == L.Places[Index].Bytes;
}

// The virtual blocks of the directory's data: its old ones first, then new entries.
bool DataBlocks(UdfaVolume& Volume, const PreviousCopy& Old, ULONG Count, ULONG* Out) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  ULONG n = 0;
  for (ExtentNode* e = Old.Extents.Head; e && n < Count; e = e->Next) {
    if (e->Value.Partition != PARTITION_VIRTUAL || e->Value.Kind() != ExtentRecorded) continue;
    for (ULONG b = 0; b < DivideByBlockRoundUp(e->Value.Length(), blockSize) && n < Count; b++)
      Out[n++] = e->Value.Block + b;
  }
  while (n < Count) {
    if ((Out[n] = NewVirtualBlock(Volume)) == kNoBlock) return false;
    n++;
  }
  return true;
}

// Old data blocks the new copy does not use are freed in the allocation table.
bool FreeUnusedDataBlocks(UdfaVolume& Volume, const PreviousCopy& Old, ULONG Used) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  ULONG n = 0;
  bool ok = true;
  for (ExtentNode* e = Old.Extents.Head; ok && e; e = e->Next) {
    if (e->Value.Partition != PARTITION_VIRTUAL || e->Value.Kind() != ExtentRecorded) continue;
    for (ULONG b = 0; ok && b < DivideByBlockRoundUp(e->Value.Length(), blockSize); b++, n++)
      if (n >= Used) ok = Volume.Budget.Views.Vat.SetEntries(e->Value.Block + b, kFreeEntry, 1);
  }
  return ok;
}

bool WriteEmbeddedDirectory(UdfaVolume& Volume, ULONG Node, ULONG Icb, UCHAR* Block, const Listing& L,
                            const PreviousCopy& Old, ULONG* BlocksUsed) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  EntryFields fields = FieldsOf(Volume, Block);
  for (ULONG i = 0; i < L.Count; i++)
    if (!BuildIdentifier(Volume, Node, L, i, Block + fields.HeaderBytes + L.Places[i].Offset, Icb)) return false;
  SetAllocationType(fields, ICB_FLAG_AD_IN_ICB);
  *fields.LengthOfDescriptors = ULONG(L.Bytes);
  *fields.InformationLength = L.Bytes;
  if (fields.ObjectSize) *fields.ObjectSize = L.Bytes;
  *fields.BlocksRecorded = 0;
  SealEntryTags(StampOf(Volume), Block, Icb, blockSize, Extended(Volume));
  ExtentList none;
  NodeHeader header;
  bool ok = AppendVirtualBlock(Volume, Icb, Block, KIND_VIRTUAL, Node);
  if (ok) *BlocksUsed += 1;
  return ok && FreeUnusedDataBlocks(Volume, Old, 0) && Volume.Nodes->ReadNode(Node, &header, nullptr, false) &&
         Volume.Nodes->SetExtentList(Node, none, header.State) && RecordContinuations(Volume, Node, Old, nullptr);
}

// The runs of consecutive virtual blocks as extents over Bytes of data.
bool DataExtents(const ULONG* Blocks, ULONG Count, ULONGLONG Bytes, ULONG BlockSize, ExtentList* Out) {
  for (ULONG i = 0; i < Count;) {
    ULONG run = 1;
    while (i + run < Count && Blocks[i + run] == Blocks[i] + run) run++;
    const ULONGLONG from = ULONGLONG(i) * BlockSize;
    const ULONGLONG length = Bytes - from < ULONGLONG(run) * BlockSize ? Bytes - from : ULONGLONG(run) * BlockSize;
    if (!Out->PushBack(ExtentAt(Blocks[i], ULONG(length), PARTITION_VIRTUAL))) return false;
    i += run;
  }
  return true;
}

bool WriteDirectoryInBlocks(UdfaVolume& Volume, ULONG Node, ULONG Icb, UCHAR* Block, Listing& L,
                            const PreviousCopy& Old, ULONG* BlocksUsed) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  const ULONGLONG bytes = PlaceIdentifiers(L.Sizes, L.Count, true, blockSize, L.Places);
  const ULONG count = ULONG(DivideByBlockRoundUp64(bytes, blockSize));
  HeapBuffer data(SIZE_T(count) * blockSize);
  auto* blocks = static_cast<ULONG*>(Rtl::malloc(count * sizeof(ULONG)));
  bool ok = data.Bytes && blocks && DataBlocks(Volume, Old, count, blocks);
  for (ULONG i = 0; ok && i < L.Count; i++)
    ok = BuildIdentifier(Volume, Node, L, i, data.Bytes + L.Places[i].Offset, blocks[L.Places[i].Offset / blockSize]);
  for (ULONG i = 0; ok && i < count; i++) {
    ok = AppendVirtualBlock(Volume, blocks[i], data.Bytes + SIZE_T(i) * blockSize, kDirectoryDataKind, Node);
    if (ok) *BlocksUsed += 1;
  }
  ExtentList extents;
  ok = ok && FreeUnusedDataBlocks(Volume, Old, count) && DataExtents(blocks, count, bytes, blockSize, &extents);
  Rtl::free(blocks);
  EntryFields fields = FieldsOf(Volume, Block);
  *fields.InformationLength = bytes;
  if (fields.ObjectSize) *fields.ObjectSize = bytes;
  *fields.BlocksRecorded = count;
  EntryBlocks entry(Volume, Icb, Block, Node, Old.Continuations, Old.ContinuationCount);
  for (ExtentNode* n = extents.Head; ok && n; n = n->Next) ok = entry.Append(n->Value);
  ok = ok && entry.Finish();
  *BlocksUsed += entry.BlocksWritten();
  NodeHeader header;
  ok = ok && Volume.Nodes->ReadNode(Node, &header, nullptr, false) &&
       Volume.Nodes->SetExtentList(Node, extents, header.State) && RecordContinuations(Volume, Node, Old, &entry);
  extents.Clear();
  return ok;
}

bool WriteDirectory(UdfaVolume& Volume, ULONG Node, ULONG Icb, UCHAR* Block, const PreviousCopy& Old,
                    ULONG* BlocksUsed) {
  Listing listing;
  if (!ListIdentifiers(Volume, Node, &listing)) return false;
  const EntryFields fields = FieldsOf(Volume, Block);
  if (listing.Bytes <= Volume.Layout.BlockSize - fields.HeaderBytes) {
    PlaceIdentifiers(listing.Sizes, listing.Count, false, Volume.Layout.BlockSize, listing.Places);
    return WriteEmbeddedDirectory(Volume, Node, Icb, Block, listing, Old, BlocksUsed);
  }
  return WriteDirectoryInBlocks(Volume, Node, Icb, Block, listing, Old, BlocksUsed);
}

}  // namespace

bool UdfaVolume::WriteNodeEntry(ULONG Id, ULONG* BlocksUsed) {
  *BlocksUsed = 0;
  NodeHeader header;
  if (!Nodes || !Nodes->ReadNode(Id, &header, nullptr, true)) return false;
  Extent icb = header.Icb;
  if (!icb.Length() && icb.Kind() == ExtentRecorded) return true;  // no entry of its own
  const ULONG blockSize = Layout.BlockSize;
  const bool extended = Extended(*this);
  if (blockSize < EntryHeaderBytes(extended, !extended) + 2 * kLongAdBytes) return false;
  const bool moved = icb.Kind() != ExtentUnallocated && icb.Partition != PARTITION_VIRTUAL;
  if (!EntryBlockOf(*this, Id, &icb)) return false;
  // An entry read from the physical partition now lives at a virtual block: the identifier
  // that names it is written again.
  if (moved && Id != Nodes->GetRoot() && !Nodes->QueueNode(header.Parent, header.Depth ? header.Depth - 1 : 0))
    return false;
  EntryValues values;
  if (!NodeEntryValues(*this, Id, header, &values)) return false;
  PreviousCopy old;
  HeapBuffer block(blockSize);
  if (!block.Bytes || !ReadPrevious(*Nodes, Id, &old)) return false;
  BuildEntryHeader(StampOf(*this), values, block.Bytes);
  Clean = false;
  return header.Kind == NODE_FILE ? WriteFileEntry(*this, Id, icb.Block, block.Bytes, old, BlocksUsed)
                                  : WriteDirectory(*this, Id, icb.Block, block.Bytes, old, BlocksUsed);
}

bool UdfaVolume::WriteChangedNodes() {
  if (!Nodes) return false;
  ULONG id = 0, reserved = 0;
  while (Nodes->PopQueuedNode(&id, &reserved)) {
    ULONG used = 0;
    const bool ok = WriteNodeEntry(id, &used);
    // What the node's reservation held beyond the blocks its copy took goes back.
    if (reserved > used) Budget.Release(reserved - used, SPACE_NODES);
    if (ok) continue;
    // Written again at the next write-back.
    ULONG depth = 0;
    Nodes->GetIcb(id, nullptr, &depth, nullptr);
    Nodes->QueueNode(id, depth);
    return false;
  }
  return true;
}

}  // namespace udfa
