// Reading a recorded allocation table into the budget's table, and the search for the newest
// one at mount. Every length, count and extent the disc gives is checked before it is used.
#include "vat/vat_search.h"

#include <udf/descriptor_reader.h>
#include <runtime/memory.h>

#include <cstring>

#include "vat/vat_format.h"

namespace udfa {

using namespace udf;

namespace {

constexpr ULONGLONG kSmallestUniqueId = 16;

// A two-block buffer from the runtime heap, freed on every path.
class BlockPair {
 public:
  explicit BlockPair(ULONG BlockSize)
      : Bytes_(BlockSize ? static_cast<UCHAR*>(Rtl::malloc(2 * BlockSize)) : nullptr), Size_(BlockSize) {}
  ~BlockPair() {
    if (Bytes_) Rtl::free(Bytes_);
  }
  BlockPair(const BlockPair&) = delete;
  BlockPair& operator=(const BlockPair&) = delete;
  UCHAR* First() const { return Bytes_; }
  UCHAR* Second() const { return Bytes_ + Size_; }
  bool Valid() const { return Bytes_ != nullptr; }

 private:
  UCHAR* Bytes_;
  ULONG Size_;
};

// The bytes of a table body: embedded in the entry, or spread over recorded extents of the
// physical partition, read one block at a time.
class BodyReader {
 public:
  BodyReader(VatSearch& Search, UCHAR* Cache) : S_(Search), Cache_(Cache) {}
  ~BodyReader() { Extents_.Clear(); }

  void UseEmbedded(const UCHAR* Bytes) { Embedded_ = Bytes; }
  ExtentList& Extents() { return Extents_; }

  bool Read(ULONG Offset, void* Out, ULONG Length) {
    if (Embedded_) {
      std::memcpy(Out, Embedded_ + Offset, Length);
      return true;
    }
    UCHAR* out = static_cast<UCHAR*>(Out);
    ULONG blockSize = S_.Budget->Layout->BlockSize;
    while (Length > 0) {
      ULONG partitionBlock;
      ULONG within;
      if (!Locate(Offset, &partitionBlock, &within)) return false;
      if (partitionBlock != Cached_) {
        Extent e{};
        e.Block = partitionBlock;
        e.Partition = PARTITION_PHYSICAL;
        ULONG absolute = S_.Budget->Views.MapToAbsoluteBlock(e);
        if (absolute == kNoBlock || !S_.Source->ReadBlock(absolute, Cache_)) return false;
        Cached_ = partitionBlock;
      }
      ULONG n = blockSize - within < Length ? blockSize - within : Length;
      std::memcpy(out, Cache_ + within, n);
      out += n;
      Offset += n;
      Length -= n;
    }
    return true;
  }

 private:
  bool Locate(ULONG Offset, ULONG* PartitionBlock, ULONG* Within) {
    ULONG blockSize = S_.Budget->Layout->BlockSize;
    for (ExtentNode* n = Extents_.Head; n; n = n->Next) {
      if (Offset < n->Value.Length()) {
        *PartitionBlock = n->Value.Block + Offset / blockSize;
        *Within = Offset % blockSize;
        return true;
      }
      Offset -= n->Value.Length();
    }
    return false;
  }

  VatSearch& S_;
  UCHAR* Cache_;
  const UCHAR* Embedded_ = nullptr;
  ExtentList Extents_;
  ULONG Cached_ = kNoBlock;
};

ULONG PartitionBlocks(const SpaceBudget& Budget) {
  ULONG start = Budget.Views.Physical.Start;
  return Budget.Layout->Capacity > start ? Budget.Layout->Capacity - start : 0;
}

bool ReadPartitionBlock(VatSearch& S, ULONG Block, UCHAR* Buffer) {
  Extent e{};
  e.Block = Block;
  e.Partition = PARTITION_PHYSICAL;
  ULONG absolute = S.Budget->Views.MapToAbsoluteBlock(e);
  return absolute != kNoBlock && S.Source->ReadBlock(absolute, Buffer);
}

// The body's extents from the entry's descriptors, allocation extent blocks followed (each at
// most once, and no more than kMaxVatContinuations). Every extent must be recorded data inside
// the physical partition, and together they must hold Needed bytes.
bool CollectBodyExtents(VatSearch& S, const FileEntryView& View, ULONGLONG Needed, UCHAR* Scratch, ExtentList* Out) {
  ULONG blockSize = S.Budget->Layout->BlockSize;
  if (ReadAllocationDescriptors(View.AllocationDescriptors, View.AllocationDescriptorsLength, View.Icb->Flags,
                                PARTITION_PHYSICAL, Out) != DESCRIPTOR_OK)
    return false;
  ULONG visited[kMaxVatContinuations];
  ULONG followed = 0;
  ULONGLONG held = 0;
  ExtentNode* n = Out->Head;
  while (n && held < Needed) {
    Extent e = n->Value;
    ULONG blocks = DivideByBlockRoundUp(e.Length(), blockSize);
    if (e.Partition != PARTITION_PHYSICAL || ULONGLONG(e.Block) + blocks > PartitionBlocks(*S.Budget)) return false;
    if (e.Kind() == ExtentContinuation) {
      for (ULONG i = 0; i < followed; i++)
        if (visited[i] == e.Block) return false;
      if (followed == kMaxVatContinuations) return false;
      visited[followed++] = e.Block;
      AllocationExtentView aed;
      if (!ReadPartitionBlock(S, e.Block, Scratch) ||
          ReadAllocationExtent(Scratch, blockSize, e.Block, &aed) != DESCRIPTOR_OK)
        return false;
      ExtentList more;
      if (ReadAllocationDescriptors(aed.AllocationDescriptors, aed.Length, View.Icb->Flags, PARTITION_PHYSICAL,
                                    &more) != DESCRIPTOR_OK) {
        more.Clear();
        return false;
      }
      // A continuation that holds nothing ends the descriptors short of the body.
      if (more.Head == nullptr) return false;
      ExtentNode* first = more.Head;
      Out->Replace(n, more);
      n = first;
      continue;
    }
    if (e.Kind() != ExtentRecorded) return false;
    held += e.Length();
    n = n->Next;
  }
  return held >= Needed;
}

// A candidate must describe the volume: the file set descriptor it maps checks at its own
// location, and so does the root directory's entry the file set names.
bool MapsFileSet(VatSearch& S, UCHAR* Scratch) {
  if (S.FileSet.Length() == 0) return true;
  ULONG blockSize = S.Budget->Layout->BlockSize;
  ULONG absolute = S.Budget->Views.MapToAbsoluteBlock(S.FileSet);
  if (absolute == kNoBlock || !S.Source->ReadBlock(absolute, Scratch) ||
      CheckDescriptor(Scratch, blockSize, S.FileSet.Block, TAG_FILE_SET) != DESCRIPTOR_OK)
    return false;
  FileSetDescriptor fsd;
  std::memcpy(&fsd, Scratch, sizeof(fsd));
  Extent root = ExtentFromLongAd(fsd.RootDirectoryIcb);
  absolute = S.Budget->Views.MapToAbsoluteBlock(root);
  FileEntryView view;
  return absolute != kNoBlock && S.Source->ReadBlock(absolute, Scratch) &&
         ReadFileEntry(Scratch, blockSize, root.Block, &view) == DESCRIPTOR_OK &&
         view.Icb->FileType == FILE_TYPE_DIRECTORY;
}

bool ReadEntries(VatSearch& S, BodyReader& Body, ULONG First, ULONG Count) {
  VatTable& table = S.Budget->Views.Vat;
  for (ULONG i = 0; i < Count; i++) {
    ULONG value;
    if (!Body.Read(First + i * kVatEntryBytes, &value, sizeof(value)) || !table.SetEntries(i, value, 1)) return false;
  }
  return true;
}

// The blocks a table taken for the volume maps are written: the writer learns them.
void NoteMappedBlocks(VatSearch& S) {
  Extent mapped{};
  mapped.Partition = PARTITION_VIRTUAL;
  for (mapped.Block = 0; mapped.Block < S.Budget->Views.Vat.Count(); mapped.Block++) {
    ULONG absolute = S.Budget->Views.MapToAbsoluteBlock(mapped);
    if (absolute != kNoBlock) S.Source->NoteRecorded(absolute);
  }
}

bool ReadTable(VatSearch& S, const Extent& Icb, UCHAR* Entry, UCHAR* Scratch) {
  SpaceBudget& budget = *S.Budget;
  ULONG blockSize = budget.Layout->BlockSize;
  if (Icb.Partition != PARTITION_PHYSICAL || !ReadPartitionBlock(S, Icb.Block, Entry)) return false;
  // Another tool writes the 2.00 table in an extended file entry: both kinds are read.
  FileEntryView view;
  if (ReadFileEntry(Entry, blockSize, Icb.Block, &view) != DESCRIPTOR_OK) return false;
  UCHAR fileType = view.Icb->FileType;
  if (fileType != 0 && fileType != FILE_TYPE_VAT20) return false;

  VatVolumeFields& volume = *S.Volume;
  volume.Clean = false;
  volume.IcbBufferHoldsEntry = false;
  std::memcpy(S.IcbBuffer, Entry, blockSize);
  ULONGLONG uniqueId = view.UniqueId;

  // The body can hold no more entries than the partition has blocks.
  VatTable& table = budget.Views.Vat;
  ULONGLONG body = view.InformationLength;
  ULONGLONG largest = ULONGLONG(table.MaxEntries()) * kVatEntryBytes + VatFormOverhead(UDF_REVISION_200);
  if (body == 0 || body > largest) return false;

  BodyReader reader(S, Scratch);
  if ((view.Icb->Flags & ICB_FLAG_AD_MASK) == ICB_FLAG_AD_IN_ICB) {
    if (body > view.AllocationDescriptorsLength) return false;
    reader.UseEmbedded(view.AllocationDescriptors);
  } else if (!CollectBodyExtents(S, view, body, Scratch, &reader.Extents())) {
    return false;
  }

  VatFacts facts;
  ULONG first;
  ULONG entryBytes;
  if (fileType == FILE_TYPE_VAT20) {
    VatHeader header;
    if (body < sizeof(header) || !reader.Read(0, &header, sizeof(header)) ||
        !ParseVatHeader(reinterpret_cast<const UCHAR*>(&header), sizeof(header), ULONG(body), &first, &facts))
      return false;
    entryBytes = ULONG(body) - first;
  } else {
    VatTrailer trailer;
    if (body < sizeof(trailer) || (body - sizeof(trailer)) % kVatEntryBytes) return false;
    if (!reader.Read(ULONG(body) - sizeof(trailer), &trailer, sizeof(trailer)) ||
        !ParseVatTrailer(trailer, volume.UseUdf15, &facts))
      return false;
    if (view.ExtendedAttributesLength)
      ParseVatExtendedAttribute(view.ExtendedAttributes, view.ExtendedAttributesLength, Icb.Block, uniqueId, &facts);
    first = 0;
    entryBytes = ULONG(body) - sizeof(trailer);
  }
  ULONG count = entryBytes / kVatEntryBytes;
  if (count > table.MaxEntries()) return false;
  table.Revision = fileType == FILE_TYPE_VAT20 ? facts.Revision : USHORT(UDF_REVISION_150);
  table.MinimumWriteRevision = facts.MinimumWriteRevision;
  table.MaximumWriteRevision = facts.MaximumWriteRevision;
  if (!ReadEntries(S, reader, first, count) || !MapsFileSet(S, Scratch)) return false;
  NoteMappedBlocks(S);

  volume.ReadOnly = facts.ReadOnly;
  if (facts.HasCounts) {
    volume.NumberOfFiles = facts.NumberOfFiles;
    volume.NumberOfDirectories = facts.NumberOfDirectories;
  }
  if (facts.HasIdentifier) {
    volume.HasIdentifier = true;
    std::memcpy(volume.LogicalVolumeIdentifier, facts.LogicalVolumeIdentifier, sizeof(facts.LogicalVolumeIdentifier));
  }
  volume.VatIcbLocation = Icb.Block;
  ULONGLONG next = uniqueId + 1;
  volume.NextUniqueId = (next >> 32) == 0 && next < kSmallestUniqueId ? kSmallestUniqueId : next;
  volume.Clean = true;
  volume.IcbBufferHoldsEntry = true;
  table.Unchanged = true;
  return true;
}

// Blocks of [Low, High) that check as a file entry at their own location, newest last.
ULONG CollectCandidates(VatSearch& S, ULONG Low, ULONG High, UCHAR* Buffer, ULONG* Found, ULONG* Done) {
  ULONG blockSize = S.Budget->Layout->BlockSize;
  ULONG start = S.Budget->Views.Physical.Start;
  ULONG count = 0;
  for (ULONG block = Low; block < High;) {
    if (!S.Source->ReadBlock(block, Buffer)) {
      block += kRecoverySkip;
      *Done += kRecoverySkip;
    } else {
      const DescriptorTag* tag = reinterpret_cast<const DescriptorTag*>(Buffer);
      bool entry = tag->TagIdentifier == TAG_FILE_ENTRY || tag->TagIdentifier == TAG_EXTENDED_FILE_ENTRY;
      if (entry && CheckDescriptor(Buffer, blockSize, block - start, kAnyTag) == DESCRIPTOR_OK)
        Found[count++] = block - start;
      block++;
      *Done += 1;
    }
    S.Source->RecoveryProgress(*Done);
  }
  return count;
}

// The newest table in [Low, High), searched from its end down.
bool ScanBlocks(VatSearch& S, ULONG Low, ULONG High, UCHAR* Entry, UCHAR* Scratch) {
  MediaLayout& layout = *S.Budget->Layout;
  ULONG low = Low, high = High;
  if (low >= high) return false;
  S.Source->RecoveryStarted(high - low);
  ULONG candidates[kRecoveryWindow];
  ULONG done = 0;
  while (high > low && !layout.AbortRequested()) {
    ULONG windowLow = high - low > kRecoveryWindow ? high - kRecoveryWindow : low;
    ULONG count = CollectCandidates(S, windowLow, high, Entry, candidates, &done);
    for (ULONG i = count; i-- > 0;) {
      Extent icb{};
      icb.Block = candidates[i];
      icb.Partition = PARTITION_PHYSICAL;
      if (ReadTable(S, icb, Entry, Scratch)) return true;
      S.Budget->Views.Vat.Reset();
    }
    high = windowLow;
  }
  return false;
}

// The last session's table; a session without one (its start could not be written) leaves the
// volume to the table the sessions before it ended with.
bool ScanSession(VatSearch& S, UCHAR* Entry, UCHAR* Scratch) {
  MediaLayout& layout = *S.Budget->Layout;
  const ULONG start = S.Budget->Views.Physical.Start;
  ULONG high = layout.RecordedEnd > layout.WrittenEnd ? layout.RecordedEnd : layout.WrittenEnd;
  if (high > layout.Capacity) high = layout.Capacity;
  const ULONG low = layout.SessionStart > start ? layout.SessionStart : start;
  if (ScanBlocks(S, low, high, Entry, Scratch)) return true;
  return low > start && !layout.AbortRequested() && ScanBlocks(S, start, low, Entry, Scratch);
}

}  // namespace

bool ReadVirtualAllocationTable(VatSearch& Search, const Extent& Icb) {
  BlockPair buffers(Search.Budget->Layout->BlockSize);
  return buffers.Valid() && ReadTable(Search, Icb, buffers.First(), buffers.Second());
}

bool FindVirtualAllocationTable(VatSearch& Search, bool Probe) {
  SpaceBudget& budget = *Search.Budget;
  MediaLayout& layout = *budget.Layout;
  VatTable& table = budget.Views.Vat;
  table.Reset();
  BlockPair buffers(layout.BlockSize);
  ULONG start = budget.Views.Physical.Start;
  bool found = false;
  if (layout.BlockSize != 0 && buffers.Valid() && start < layout.WrittenEnd) {
    Extent last{};
    last.Block = layout.WrittenEnd - start - 1;
    last.Partition = PARTITION_PHYSICAL;
    found = ReadTable(Search, last, buffers.First(), buffers.Second());
    if (!found && !Probe) {
      table.Reset();
      found = ScanSession(Search, buffers.First(), buffers.Second());
    }
  }
  if (!found) {
    Search.Volume->NoVatFound = true;
    table.Reset();
  }
  return found;
}

}  // namespace udfa
