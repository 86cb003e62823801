// MakeUdfIdf: the layout of the new volume, its place for every entry, then the blocks, into the
// handle's temporary files or onto the disc.
#include "image/udf_image_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "image/descriptor_library.h"
#include "image/iso_record_writer.h"
#include "image/udf_volume.h"
#include "udf_image_context.h"

namespace image {

namespace {
constexpr uint32_t kBlockBytes = 2048;
constexpr uint32_t kSequenceBytes = 0x8000;
constexpr uint32_t kIntegrityBytes = 2 * kBlockBytes;
// Unique IDs 1 to 15 are kept for the root and the system (UDF 3.2.1.1).
constexpr uint64_t kFirstUniqueId = 16;
// The label when the caller gives none: the template with the minute and second of now.
constexpr char kLabelTemplate[] = "KORVA";

// The blocks of the layout that hold a descriptor the writer fills (the file set's included).
bool IsWrittenCode(uint32_t Code) {
  switch (Code) {
    case kLayoutAnchor: case kLayoutPrimary: case kLayoutLogicalVolume: case kLayoutLogicalVolumeVirtual:
    case kLayoutPartition: case kLayoutUnallocatedSpace: case kLayoutImplementationUse: case kLayoutIntegrity:
    case kLayoutTerminator: case kLayoutFileSet:
      return true;
    default:
      return false;
  }
}

bool IsVolumeDescriptor(uint32_t Code) { return Code >= kLayoutPrimary && Code <= kLayoutImplementationUse; }

std::u16string TemplateLabel() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%s%02d%02d", kLabelTemplate, local.tm_min % 100, local.tm_sec % 100);
  return std::u16string(text, text + std::strlen(text));
}

std::u16string LabelFor(UdfVolumeHandle* Handle, int Kind) {
  const std::u16string* fileSet = GetFileSetLabel(Handle);
  const std::u16string* given = GetVolumeLabel(Handle);
  if (Kind != kImageVirtual && fileSet && !fileSet->empty()) return *fileSet;
  if (given && !given->empty()) return *given;
  return TemplateLabel();
}

void Take(ImageWriter& W, uint32_t Block, uint32_t Count) {
  if (Count) W.Taken.emplace_back(Block, Count);
}

// The disc block after a recorded extent of file data; 0 for one that takes no block.
uint64_t ExtentEnd(const DataExtent& E) {
  return E.Recorded && E.Length ? uint64_t(E.Physical) + (uint64_t(E.Length) + kBlockBytes - 1) / kBlockBytes : 0;
}

// A file's recorded data under a block the volume writes would be overwritten by it: refused.
// The runs taken never overlap, so only the last one starting before an extent's end can reach
// into it.
void CheckDataIsClear(ImageWriter& W) {
  std::sort(W.Taken.begin(), W.Taken.end());
  for (size_t i = 0; i < W.Tree->Size(); ++i) {
    for (const DataExtent& e : W.Tree->Node(uint32_t(i)).Extents) {
      const uint64_t end = ExtentEnd(e);
      if (!end) continue;
      const std::pair<uint32_t, uint32_t> key(uint32_t(std::min<uint64_t>(end, UINT32_MAX)), 0);
      const auto after = std::upper_bound(W.Taken.begin(), W.Taken.end(), key);
      if (after != W.Taken.begin() && uint64_t(std::prev(after)->first) + std::prev(after)->second > e.Physical)
        throw WriterFailure{kIdfTreeFailed};
    }
  }
}

// The block after the last one of the tree's data.
uint32_t DataEnd(const ImageWriter& W) {
  uint64_t end = 0;
  for (size_t i = 0; i < W.Tree->Size(); ++i)
    for (const DataExtent& e : W.Tree->Node(uint32_t(i)).Extents) end = std::max(end, ExtentEnd(e));
  if (end > UINT32_MAX - 1) throw WriterFailure{kIdfTreeFailed};
  return uint32_t(end);
}

void FlushDisc(ImageWriter& W) {
  if (!W.Cache) return;
  const uint32_t status = W.Cache->FlushAll();
  W.Cache.reset();
  if (status) throw WriterFailure{kIdfTreeFailed};
}

int Make(ImageWriter& W, UdfVolumeHandle* Handle, uint32_t RegionBytes, uint32_t RegionStart, uint32_t LimitBlock,
         uint32_t AlternativeStart, int Kind) {
  W.Tree = GetTree(Handle);
  W.Device = GetDevice(Handle);
  W.Kind = Kind;
  W.RegionStart = RegionStart;
  W.RegionEnd = uint32_t(std::min<uint64_t>(uint64_t(RegionStart) + RegionBytes / kBlockBytes, UINT32_MAX));
  W.Limit = std::max(LimitBlock, W.RegionEnd);
  W.Alternative = AlternativeStart;
  W.FileOutput = Kind == kImageVirtual || UsesFileOutput(GetFlags(Handle));
  W.RegionFile = GetTempFile1(Handle);
  W.BeyondFile = GetTempFile2(Handle);
  if (!W.FileOutput && !W.Device) throw WriterFailure{kIdfTreeFailed};
  W.Capacity = W.Device ? W.Device->Media().CapacityBlocks : UINT32_MAX;

  const std::vector<LayoutPair> layout = ImageLayout(Kind, RegionStart);
  const LayoutPair* pairs = layout.data();
  const size_t count = layout.size();
  uint32_t value = 0;
  FindLayoutEntry(kLayoutRevision, pairs, count, 0, &value);
  W.Revision = uint16_t(value);
  FindLayoutEntry(kLayoutPartitionStart, pairs, count, 0, &W.PartitionStart);
  uint32_t fileSet = 0, main = 0, reserve = 0, integrity = 0;
  FindLayoutEntry(kLayoutFileSet, pairs, count, 0, &fileSet);
  FindLayoutEntry(kLayoutMainSequence, pairs, count, 0, &main);
  FindLayoutEntry(kLayoutReserveSequence, pairs, count, 0, &reserve);
  FindLayoutEntry(kLayoutIntegrity, pairs, count, 0, &integrity);
  // Every structure written lies in the region, and the volume on the disc.
  for (const LayoutPair& p : layout) {
    if ((p.Value & kLayoutParameter) || !IsWrittenCode(p.Code)) continue;
    if (p.Value < W.RegionStart || p.Value >= W.RegionEnd || p.Value >= W.Capacity)
      throw WriterFailure{kIdfTreeFailed};
    Take(W, p.Value, 1);
  }

  if (fileSet < W.PartitionStart) throw WriterFailure{kIdfTreeFailed};
  if (Kind == kImageVirtual) {
    W.Vat.assign(size_t(W.Tree->Size()) + 1, 0xFFFFFFFF);
    AddVatEntry(W, fileSet);
  }
  for (size_t i = 0; i < W.Tree->Size(); ++i)
    W.NextUniqueId = std::max(W.NextUniqueId, W.Tree->Node(uint32_t(i)).UniqueId + 1);
  W.NextUniqueId = std::max(W.NextUniqueId, kFirstUniqueId);
  W.NextBlock = fileSet + 1;
  AllocateTree(W);
  if (Kind == kImageVirtual) AllocateVat(W);
  else W.ClosingAnchor = AllocateBlocks(W, std::max(W.NextBlock, DataEnd(W)), 1);
  CheckDataIsClear(W);

  LayoutVolume& v = W.Volume;
  v.Kind = Kind;
  v.Revision = W.Revision;
  v.Label = LabelFor(Handle, Kind);
  MakeTimestampNow(&v.Recorded);
  v.PartitionStart = W.PartitionStart;
  // A plain volume ends at its closing anchor; a virtual one's partition is the whole disc,
  // written on after the table.
  if (Kind != kImageVirtual) v.PartitionLength = W.ClosingAnchor - W.PartitionStart;
  else v.PartitionLength = (W.Capacity == UINT32_MAX ? W.NextBlock : W.Capacity) - W.PartitionStart;
  v.Main = {kSequenceBytes, main};
  v.Reserve = {kSequenceBytes, reserve};
  v.Integrity = {kIntegrityBytes, integrity};
  const uint16_t reference = Kind == kImageVirtual ? 1 : 0;
  v.FileSet.ExtentLength = kBlockBytes;
  v.FileSet.ExtentLocation = {uint32_t(VatIndexOf(W, fileSet)), reference};
  const NodePlace& root = W.Places[DirectoryTree::kRoot];
  v.Root.ExtentLength = kBlockBytes;
  v.Root.ExtentLocation = {uint32_t(VatIndexOf(W, root.EntryBlock)), reference};
  v.Files = W.Tree->FileCount();
  v.Directories = W.Tree->DirectoryCount();
  v.NextUniqueId = W.NextUniqueId + (Kind == kImageVirtual ? 1 : 0);
  v.FreeBlocks = Kind == kImageVirtual && W.Capacity > W.NextBlock ? W.Capacity - W.NextBlock : 0;
  v.VirtualBlocks = uint32_t(W.VatUsed);

  // The tree first, the table after it, and the volume's descriptors last: a failure before
  // them leaves no anchor naming a half-written volume.
  WriteTree(W);
  if (Kind == kImageVirtual) WriteVat(W);
  // On the disc the tree is flushed before any descriptor goes out, so that a failing write
  // leaves no anchor naming a tree that is not all there.
  FlushDisc(W);
  std::vector<uint8_t> block(kBlockBytes);
  uint32_t sequence = 0;
  for (size_t i = 0; i < count; ++i) {
    const LayoutPair& p = layout[i];
    if ((p.Value & kLayoutParameter) || !IsWrittenCode(p.Code)) continue;
    if (p.Code == kLayoutFileSet) {
      WriteFileSetDescriptor(block.data(), uint32_t(VatIndexOf(W, p.Value)), v);
    } else {
      // A descriptor and its copy in the reserve sequence carry the same sequence number.
      if (p.Code == kLayoutPrimary) sequence = 0;
      WriteLayoutDescriptor(block.data(), p.Value, p.Code, IsVolumeDescriptor(p.Code) ? sequence++ : 0, v);
    }
    WriteImageBlocks(W, block.data(), 1, p.Value);
  }
  if (Kind != kImageVirtual) {
    WriteLayoutDescriptor(block.data(), W.ClosingAnchor, kLayoutAnchor, 0, v);
    WriteImageBlocks(W, block.data(), 1, W.ClosingAnchor);
  }
  FlushDisc(W);
  return 0;
}
}  // namespace

int FindUnallocatedExtent(const UdfVolumeHandle* Handle, uint64_t Bytes, bool MustFind, const udf::ExtentAd** Extent) {
  *Extent = nullptr;
  if (const std::vector<udf::ExtentAd>* extents = GetUnallocatedExtents(Handle))
    for (const udf::ExtentAd& e : *extents)
      if (e.Length >= Bytes) {
        *Extent = &e;
        return 0;
      }
  return MustFind ? kIdfTreeFailed : 0;
}

bool UsesFileOutput(uint32_t Flags) {
  return (Flags & (kOpenWriterFiles | kOpenWriterFileOutput)) && !(Flags & kOpenWriterToDisc);
}

uint32_t AllocateBlocks(ImageWriter& W, uint32_t Block, uint32_t Count) {
  uint64_t first = Block;
  if (first < W.Limit) {
    const bool inRegion = first >= W.RegionStart && first + Count <= W.RegionEnd;
    if (!inRegion) first = std::max(W.Limit, W.Alternative);
  }
  if (first + Count > W.Capacity || first + Count > UINT32_MAX) throw WriterFailure{kIdfTreeFailed};
  W.NextBlock = uint32_t(first + Count);
  Take(W, uint32_t(first), Count);
  return uint32_t(first);
}

void WriteImageBlocks(ImageWriter& W, const void* Data, uint32_t Count, uint32_t Block) {
  if (Count == 0) return;
  if (!W.FileOutput) {
    // Whole pages go back to the disc: each is read first, so the blocks around ours stay.
    if (!W.Cache) W.Cache.reset(new BlockCache(*W.Device));
    const auto* bytes = static_cast<const uint8_t*>(Data);
    for (uint32_t i = 0; i < Count; ++i)
      if (W.Cache->Write(Block + i, bytes + size_t(i) * kBlockBytes, false)) throw WriterFailure{kIdfTreeFailed};
    return;
  }
  HANDLE file;
  uint32_t fileBlock;
  if (Block >= W.RegionStart && Block < W.RegionEnd) {
    file = W.RegionFile;
    fileBlock = Block - W.RegionStart;
  } else if (Block >= W.Limit) {
    file = W.BeyondFile;
    fileBlock = Block - W.Limit;
  } else {
    throw WriterFailure{kIdfTreeFailed};
  }
  const uint32_t status = WriteImageBlocks(file, fileBlock, Data, Count * kBlockBytes);
  if (status == kImageSeekFailed) throw WriterFailure{kIdfFileSeekFailed};
  if (status) throw WriterFailure{kIdfFileWriteFailed};
}

int MakeUdfIdf(UdfVolumeHandle* Handle, uint32_t RegionBytes, uint32_t RegionStart, uint32_t LimitBlock,
               uint32_t AlternativeStart, int Kind) {
  if (!IsUdfVolumeRead(Handle)) return kUdfWrongState;
  if (Kind != kImagePlain && Kind != kImagePlainToo && Kind != kImageVirtual) return kIdfTreeFailed;
  SetWriterKind(Handle, Kind);
  ImageWriter writer;
  int code = kIdfNoMemory;
  try {
    return Make(writer, Handle, RegionBytes, RegionStart, LimitBlock, AlternativeStart, Kind);
  } catch (const WriterFailure& f) {
    code = f.Code;
  } catch (const std::bad_alloc&) {
  }
  // Blocks still in the cache stay off the disc.
  if (writer.Cache) writer.Cache->Discard();
  return code;
}

}  // namespace image
