// The tree's part of a new volume: where every folder's and file's entry and every folder's
// identifiers go, and the entries themselves. File data stays where the tree found it.
#include <udf/osta_udf.h>
#include <udf/primitives.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "image/descriptor_library.h"
#include "udf_image_context.h"

namespace image {

namespace {
constexpr uint32_t kBlockBytes = 2048;
constexpr uint32_t kEntryBytes = sizeof(udf::FileEntry);
// What IdentifierBytes(0) yields for the nameless parent identifier: 38 fixed bytes rounded up to
// 40. PutIdentifier computes the size itself, so the two must agree or the folder's length comes
// out wrong.
constexpr uint32_t kParentIdentifierBytes = 40;
// An identifier keeps its name's length in one byte.
constexpr uint32_t kMaxIdentifierNameBytes = 255;
// Identifiers are embedded in a folder's entry while they leave this much of its block free.
constexpr uint32_t kEmbeddingReserve = 220;
constexpr uint32_t kDefaultPermissions = 0x7FFF;
// Write for owner, group and others: a write-once volume's entries are written again.
constexpr uint32_t kVirtualWritePermissions = 0x842;
// The longest length a descriptor can say, cut to whole blocks: 0x3FFFFFFF becomes 0x3FFFF800,
// which is 524287 blocks. Pieces of a split extent therefore start on block boundaries.
constexpr uint32_t kLargestExtentBytes = udf::kExtentLengthMask & ~(kBlockBytes - 1);
constexpr char16_t kAudioFolder[] = u"AUDIO_TS", kVideoFolder[] = u"VIDEO_TS";

uint8_t CompressionOf(const std::u16string& Name) {
  return udf::NeedsUnicode16(Name.c_str()) ? udf::kCompression16 : udf::kCompression8;
}

// L_FI: the compression ID and the characters.
uint32_t NameBytes(const std::u16string& Name) {
  // "abc" takes 4 bytes; three characters that need 16 bits take 7.
  return 1 + uint32_t(Name.size()) * (CompressionOf(Name) == udf::kCompression16 ? 2 : 1);
}

// Identifiers are padded to a multiple of 4: a name of 4 bytes gives 38 + 4 = 42, rounded up to
// 44.
uint32_t IdentifierBytes(uint32_t NameLength) {
  return (sizeof(udf::FileIdentifierDescriptor) + NameLength + 3) & ~3u;
}

uint32_t BlocksFor(uint64_t Bytes) { return uint32_t((Bytes + kBlockBytes - 1) / kBlockBytes); }

// Block has 64 bits so that the end of a long extent can be tested without wrapping.
bool IsPartitionBlock(const ImageWriter& W, uint64_t Block) {
  return Block >= W.PartitionStart && Block < W.Capacity;
}

// The subtraction is unchecked and would wrap for a block before the partition, so file extents go
// through IsPartitionBlock first.
uint32_t PartitionBlock(const ImageWriter& W, uint32_t Block) { return Block - W.PartitionStart; }

// Where an entry is named: its virtual block (virtual kind) or its partition block.
udf::LongAd EntryIcb(ImageWriter& W, uint32_t Block) {
  udf::LongAd icb{};
  icb.ExtentLength = kBlockBytes;
  icb.ExtentLocation.LogicalBlockNumber = uint32_t(VatIndexOf(W, Block));
  // Reference 1 is the virtual partition, whose block numbers are looked up in the table; 0 is the
  // physical one.
  icb.ExtentLocation.PartitionReferenceNumber = W.Kind == kImageVirtual ? 1 : 0;
  return icb;
}

uint32_t EntryLocation(ImageWriter& W, uint32_t Block) { return uint32_t(VatIndexOf(W, Block)); }

// This flag tells a reader which descriptor form follows the entry, so it must change together
// with DescriptorBytes and PutDescriptor.
uint16_t AllocationType(const ImageWriter& W) {
  return W.Kind == kImageVirtual ? udf::ICB_FLAG_AD_LONG : udf::ICB_FLAG_AD_SHORT;
}

uint32_t DescriptorBytes(const ImageWriter& W) {
  return W.Kind == kImageVirtual ? sizeof(udf::LongAd) : sizeof(udf::ShortAd);
}

// Puts one allocation descriptor of the kind's form at At; Block is a disc block.
void PutDescriptor(const ImageWriter& W, uint8_t* At, uint32_t LengthAndKind, uint32_t Block) {
  // Block is stored as given; the callers have already made it relative to the partition. The long
  // form's partition reference stays 0, so data is found in the physical partition and not through
  // the table.
  if (W.Kind == kImageVirtual) {
    udf::LongAd ad{};
    ad.ExtentLength = LengthAndKind;
    ad.ExtentLocation.LogicalBlockNumber = Block;
    std::memcpy(At, &ad, sizeof ad);
  } else {
    const udf::ShortAd ad{LengthAndKind, Block};
    std::memcpy(At, &ad, sizeof ad);
  }
}

// The header every entry of the tree shares.
udf::FileEntry* FillEntry(ImageWriter& W, uint8_t* Block, const TreeNode& Node, uint8_t FileType, uint16_t Flags) {
  // The block must come in zeroed: fields not set here, such as the length of the extended
  // attributes, count as 0. The caller still has to fill in the sizes and descriptors and then
  // call SealEntry.
  auto* fe = reinterpret_cast<udf::FileEntry*>(Block);
  MakeIcbTag(&fe->Icb, 0, FileType, Flags);
  fe->Uid = fe->Gid = 0xFFFFFFFF;
  fe->Permissions = Node.Permissions ? Node.Permissions : kDefaultPermissions;
  // This only matters for a node with permissions of its own, since the default 0x7FFF already
  // includes these bits.
  if (W.Kind == kImageVirtual) fe->Permissions |= kVirtualWritePermissions;
  fe->FileLinkCount = 1;
  fe->AccessTime = Node.Accessed;
  fe->ModificationTime = Node.Modified;
  fe->AttributeTime = Node.Attributes;
  fe->Checkpoint = 1;
  BuildEntityId(&fe->ImplementationIdentifier, kImageImplementation, EntityKind::Implementation, W.Revision);
  fe->UniqueId = Node.UniqueId;
  return fe;
}

// Has to be the last step on an entry: the tag carries a CRC over the bytes after it, and the two
// lengths that decide how many are covered must be final.
void SealEntry(ImageWriter& W, udf::FileEntry* Fe, uint32_t Block) {
  BuildDescriptorTag(Fe, udf::TAG_FILE_ENTRY, W.Revision, EntryLocation(W, Block),
                     kEntryBytes + Fe->LengthOfExtendedAttributes + Fe->LengthOfAllocationDescriptors);
}

// One identifier at At; answers its bytes.
uint32_t PutIdentifier(ImageWriter& W, uint8_t* At, uint32_t Location, uint8_t Characteristics,
                       const std::u16string* Name, uint32_t EntryBlock) {
  auto* fid = reinterpret_cast<udf::FileIdentifierDescriptor*>(At);
  fid->FileVersionNumber = 1;
  fid->FileCharacteristics = Characteristics;
  fid->Icb = EntryIcb(W, EntryBlock);
  uint32_t nameBytes = 0;
  // Without a name this is the parent identifier, whose name length is 0.
  if (Name) {
    nameBytes = NameBytes(*Name);
    if (EncodeCs0(Name->size(), CompressionOf(*Name), Name->c_str(), At + sizeof *fid) < 0)
      throw WriterFailure{kIdfTreeFailed};
  }
  // The cast loses nothing, because FolderIdentifierBytes refused names above 255 bytes when the
  // tree was allocated.
  fid->LengthOfFileIdentifier = uint8_t(nameBytes);
  const uint32_t bytes = IdentifierBytes(nameBytes);
  BuildDescriptorTag(fid, udf::TAG_FILE_IDENTIFIER, W.Revision, Location, bytes);
  return bytes;
}

// The two names match at any depth and only in this exact spelling.
bool AlwaysHasDataBlock(const DirectoryTree& Tree, uint32_t Folder) {
  const std::u16string& name = Tree.Node(Folder).Name;
  return Folder == DirectoryTree::kRoot || name == kAudioFolder || name == kVideoFolder;
}

// Relies on AllocateTree having placed the whole tree, since identifiers name the entry blocks of
// the parent and of children written later. The identifiers must add up to the bytes counted
// there, because the buffer and the block run were sized from that count.
void WriteDirectory(ImageWriter& W, uint32_t Folder) {
  const TreeNode& node = W.Tree->Node(Folder);
  const NodePlace& place = W.Places[Folder];
  const bool embedded = place.DataBlocks == 0;
  std::vector<uint8_t> entry(kBlockBytes, 0);
  std::vector<uint8_t> data(size_t(place.DataBlocks) * kBlockBytes, 0);
  const uint16_t type = embedded ? uint16_t(udf::ICB_FLAG_AD_IN_ICB) : AllocationType(W);
  udf::FileEntry* fe = FillEntry(W, entry.data(), node, udf::FILE_TYPE_DIRECTORY, type);
  fe->InformationLength = place.IdentifierBytes;
  fe->LogicalBlocksRecorded = place.DataBlocks;

  uint8_t* area = embedded ? entry.data() + kEntryBytes : data.data();
  // An embedded identifier is located where its entry is; others at the block they fall in.
  auto location = [&](uint32_t Offset) {
    // Outside the entry, the identifier's first byte decides: one starting at offset 2040 is
    // located in the first data block even though it runs into the second.
    return embedded ? EntryLocation(W, place.EntryBlock) : PartitionBlock(W, place.DataBlock + Offset / kBlockBytes);
  };
  // The root is its own parent.
  const uint32_t parent = Folder == DirectoryTree::kRoot ? Folder : node.Parent;
  uint32_t at = PutIdentifier(W, area, location(0), udf::FID_DIRECTORY | udf::FID_PARENT, nullptr,
                              W.Places[parent].EntryBlock);
  for (uint32_t child : node.Children) {
    const TreeNode& c = W.Tree->Node(child);
    const uint8_t characteristics = uint8_t((c.Directory ? udf::FID_DIRECTORY : 0) | (c.Hidden ? udf::FID_HIDDEN : 0));
    at += PutIdentifier(W, area + at, location(at), characteristics, &c.Name, W.Places[child].EntryBlock);
  }
  if (embedded) {
    // Embedded identifiers take the place of the allocation descriptors, so their size is recorded
    // as that length.
    fe->LengthOfAllocationDescriptors = place.IdentifierBytes;
  } else {
    // The two kind bits above the length stay 0, which marks the extent as recorded.
    PutDescriptor(W, entry.data() + kEntryBytes, place.IdentifierBytes, PartitionBlock(W, place.DataBlock));
    fe->LengthOfAllocationDescriptors = DescriptorBytes(W);
  }
  SealEntry(W, fe, place.EntryBlock);
  WriteImageBlocks(W, entry.data(), 1, place.EntryBlock);
  // An embedded folder has 0 data blocks, and WriteImageBlocks then returns at once.
  WriteImageBlocks(W, data.data(), place.DataBlocks, place.DataBlock);
}

// The file's extents as descriptors of the new volume; a recorded extent must lie in one run
// of the new partition.
void PutFileDescriptors(ImageWriter& W, const TreeNode& Node, udf::FileEntry* Fe, uint8_t* Area) {
  // 1872 bytes are left after the entry: 234 short descriptors or 117 long ones. A file that needs
  // more is refused, as no further descriptor block is chained.
  const uint32_t room = kBlockBytes - kEntryBytes, step = DescriptorBytes(W);
  uint32_t used = 0;
  uint64_t blocks = 0;
  for (const DataExtent& e : Node.Extents) {
    // A descriptor of length 0 would end the list for a reader: an empty extent has none.
    if (e.Length == 0) continue;
    const uint64_t last = uint64_t(e.Physical) + BlocksFor(e.Length) - 1;
    if (e.Recorded && (!e.Contiguous || !IsPartitionBlock(W, e.Physical) || !IsPartitionBlock(W, last)))
      throw WriterFailure{kIdfTreeFailed};
    // Extents longer than a descriptor can say go in several.
    uint32_t length = 0;
    // The body sets length before the step adds it. A recorded extent of 1 GiB becomes one piece
    // of 524287 blocks and one of a single block, the second starting 524287 blocks further on.
    for (uint64_t done = 0; done < e.Length; done += length) {
      length = uint32_t(std::min<uint64_t>(e.Length - done, kLargestExtentBytes));
      if (used + step > room) throw WriterFailure{kIdfTreeFailed};
      const uint32_t kind = e.Recorded ? udf::ExtentRecorded : udf::ExtentUnallocated;
      // An unrecorded extent names no block and adds nothing to the recorded blocks, but its
      // length still counts in the file.
      const uint32_t block = e.Recorded ? PartitionBlock(W, e.Physical + uint32_t(done / kBlockBytes)) : 0;
      PutDescriptor(W, Area + used, length | (kind << udf::kExtentKindShift), block);
      used += step;
      if (e.Recorded) blocks += BlocksFor(length);
    }
  }
  Fe->LengthOfAllocationDescriptors = used;
  Fe->LogicalBlocksRecorded = blocks;
}

void WriteFileEntry(ImageWriter& W, uint32_t File) {
  const TreeNode& node = W.Tree->Node(File);
  std::vector<uint8_t> entry(kBlockBytes, 0);
  uint8_t* area = entry.data() + kEntryBytes;
  const uint16_t type = node.IsEmbedded ? uint16_t(udf::ICB_FLAG_AD_IN_ICB) : AllocationType(W);
  udf::FileEntry* fe = FillEntry(W, entry.data(), node, udf::FILE_TYPE_FILE, type);
  fe->InformationLength = node.Size;
  if (node.IsEmbedded) {
    // Data kept in the old entry moves into the new one, or it would be lost.
    if (node.Embedded.size() > kBlockBytes - kEntryBytes || node.Embedded.size() != node.Size)
      throw WriterFailure{kIdfTreeFailed};
    std::memcpy(area, node.Embedded.data(), node.Embedded.size());
    fe->LengthOfAllocationDescriptors = uint32_t(node.Embedded.size());
  } else {
    // Only descriptors are written here; the file's data is neither read nor moved.
    PutFileDescriptors(W, node, fe, area);
  }
  SealEntry(W, fe, W.Places[File].EntryBlock);
  WriteImageBlocks(W, entry.data(), 1, W.Places[File].EntryBlock);
}

// Must count exactly what WriteDirectory puts down. An empty folder needs 40 bytes, and one with a
// single child "abc" needs 40 + 44 = 84.
uint32_t FolderIdentifierBytes(const ImageWriter& W, const TreeNode& Folder) {
  uint32_t bytes = kParentIdentifierBytes;
  for (uint32_t child : Folder.Children) {
    const uint32_t name = NameBytes(W.Tree->Node(child).Name);
    if (name > kMaxIdentifierNameBytes) throw WriterFailure{kIdfTreeFailed};
    bytes += IdentifierBytes(name);
  }
  return bytes;
}

// Virtual blocks are numbered in the order entries are allocated. MakeUdfIdf enters the file set
// first as 0, so the root becomes 1.
uint32_t TakeEntryBlock(ImageWriter& W) {
  const uint32_t block = AllocateBlocks(W, W.NextBlock, 1);
  if (W.Kind == kImageVirtual) AddVatEntry(W, block);
  return block;
}
}  // namespace

// A folder's entry and data are followed by its files' entries, while subfolders wait in the
// queue. With NextBlock at 292 and room in the region, a root with one file and one subfolder gets
// 292 and 293, the file 294 and the subfolder 295.
void AllocateTree(ImageWriter& W) {
  W.Places.assign(W.Tree->Size(), NodePlace{});
  std::deque<uint32_t> folders = {DirectoryTree::kRoot};
  while (!folders.empty()) {
    const uint32_t folder = folders.front();
    folders.pop_front();
    const TreeNode& node = W.Tree->Node(folder);
    NodePlace& place = W.Places[folder];
    place.IdentifierBytes = FolderIdentifierBytes(W, node);
    place.EntryBlock = place.DataBlock = TakeEntryBlock(W);
    // Identifiers of 1824 bytes stay embedded (1824 + 220 = 2044); 1828 reach 2048 and get blocks
    // of their own.
    if (place.IdentifierBytes + kEmbeddingReserve >= kBlockBytes || AlwaysHasDataBlock(*W.Tree, folder)) {
      place.DataBlocks = std::max(1u, BlocksFor(place.IdentifierBytes));
      place.DataBlock = AllocateBlocks(W, W.NextBlock, place.DataBlocks);
    }
    for (uint32_t child : node.Children) {
      if (W.Tree->Node(child).Directory) folders.push_back(child);
      else W.Places[child].EntryBlock = W.Places[child].DataBlock = TakeEntryBlock(W);
    }
  }
}

// Walks the tree in the order AllocateTree did, so blocks go out in the order they were allocated
// and table lookups land near the previous one. Keep both loops alike.
void WriteTree(ImageWriter& W) {
  std::deque<uint32_t> folders = {DirectoryTree::kRoot};
  while (!folders.empty()) {
    const uint32_t folder = folders.front();
    folders.pop_front();
    WriteDirectory(W, folder);
    for (uint32_t child : W.Tree->Node(folder).Children) {
      if (W.Tree->Node(child).Directory) folders.push_back(child);
      else WriteFileEntry(W, child);
    }
  }
}

}  // namespace image
