// Reading a recognised UDF volume: block mapping through its partitions, file entries and
// their allocation descriptors, and the folders breadth first into the tree.
#include <udf/descriptor_reader.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "image/descriptor_library.h"
#include "image/portable_helpers.h"
#include "image/udf_volume.h"
#include "udf_partition.h"

namespace image {

namespace {
// Bounds on what a disc can make the reader hold or walk.
constexpr uint64_t kMaxDirectoryBytes = 64ull * 1024 * 1024;
// Four mebi-nodes (4 << 20 = 4194304), root included. ReadDirectory refuses to add beyond it and
// reports kUdfNoMemory.
constexpr size_t kMaxTreeNodes = 4u << 20;
// Counts runs of descriptors, the one inside the file entry included, not data extents. It also
// ends a chain of continuations that leads back to itself.
constexpr int kMaxAllocationExtents = 4096;
// A descriptor's length word holds the extent type in its top two bits and the byte length in the
// low 30. For example, 0x40000800 is type 1 (allocated, not recorded) with 2048 bytes.
constexpr uint32_t kKindShift = 30;
constexpr uint32_t kLengthMask = 0x3FFFFFFF;
enum : uint32_t { kRecorded = 0, kAllocated = 1, kUnallocated = 2, kContinuation = 3 };
constexpr size_t kMaxNameCharacters = 256;
// UDF 1.50 keeps the unusable blocks of a sparable disc as files of the root folder; they are
// the volume's own records, not the user's files.
constexpr const char16_t* kNonAllocatableNames[] = {u"Non-Allocatable Space", u"Non-Allocatable List"};
}  // namespace

// Turns a partition-relative block into a disc block. Physical is written only when the result is
// 0, so callers must not use it after an error.
int UdfVolume::MapBlock(uint16_t PartitionRef, uint32_t Block, uint32_t* Physical) const {
  if (PartitionRef >= Partitions_.size()) return kUdfBadAddress;
  const Partition& p = Partitions_[PartitionRef];
  switch (p.Kind) {
    case udf::MAP_VIRTUAL:
      // A virtual block is an index into the VAT, whose entry is relative to the partition start.
      // With Start 300 and Vat[5] = 1000, block 5 lies at disc block 1300. An entry of 0xFFFFFFFF
      // has no block behind it.
      if (Block >= p.Vat.size() || p.Vat[Block] == 0xFFFFFFFF) return kUdfBadAddress;
      *Physical = p.Start + p.Vat[Block];
      return 0;
    case udf::MAP_PHYSICAL:
    case udf::MAP_SPARABLE:
      if (Block >= p.Length) return kUdfBadAddress;
      *Physical = p.Start + Block;
      // The original address is compared with the partition-relative block, while the mapped one
      // is used as a disc block without adding Start. Testing Block >= original first keeps the
      // unsigned subtraction from wrapping. With original 64 and a packet length of 32, block 70
      // goes to mapped + 6.
      for (const auto& [original, mapped] : p.Spared)
        if (Block >= original && Block - original < p.PacketLength) {
          *Physical = mapped + (Block - original);
          break;
        }
      return 0;
    default:
      return kUdfBadAddress;  // metadata partitions are not read
  }
}

int UdfVolume::ReadLogicalBlock(uint16_t PartitionRef, uint32_t Block, std::vector<uint8_t>* Out) {
  uint32_t physical;
  if (int code = MapBlock(PartitionRef, Block, &physical)) return code;
  uint8_t* cached;
  if (Cache_.Read(physical, &cached)) return kUdfDeviceFailed;
  // The block is copied out, so callers parse their own bytes and do not depend on the cache entry
  // staying in place.
  Out->assign(cached, cached + kBlockSize);
  return 0;
}

// A file entry or extended file entry, with its data's extents (following allocation extent
// descriptors) or its embedded bytes.
int UdfVolume::ReadEntry(const udf::LongAd& Icb, TreeNode* Node) {
  // Kept because short descriptors name no partition of their own: their blocks lie in the
  // partition of the file entry.
  const uint16_t ref = Icb.ExtentLocation.PartitionReferenceNumber;
  const uint32_t lbn = Icb.ExtentLocation.LogicalBlockNumber;
  std::vector<uint8_t> block;
  if (int code = ReadLogicalBlock(ref, lbn, &block)) return code;
  udf::FileEntryView view;
  if (udf::ReadFileEntry(block.data(), ULONG(block.size()), lbn, &view) != udf::DESCRIPTOR_OK) return kUdfBadEntry;
  const udf::IcbTag icb = Load<udf::IcbTag>(reinterpret_cast<const uint8_t*>(view.Icb));
  Node->FileType = icb.FileType;
  Node->Directory = icb.FileType == udf::FILE_TYPE_DIRECTORY;
  Node->Size = view.InformationLength;
  Node->UniqueId = view.UniqueId;
  Node->Modified = Load<udf::Timestamp>(reinterpret_cast<const uint8_t*>(view.ModificationTime));
  if (view.CreationTime) Node->Created = Load<udf::Timestamp>(reinterpret_cast<const uint8_t*>(view.CreationTime));
  const uint32_t kind = icb.Flags & udf::ICB_FLAG_AD_MASK;
  // Here the descriptor area holds the file's data itself. Checking Size against the area first
  // keeps the copy inside it, and ReadData relies on Embedded having exactly Size bytes.
  if (kind == udf::ICB_FLAG_AD_IN_ICB) {
    if (Node->Size > view.AllocationDescriptorsLength) return kUdfBadEntry;
    Node->IsEmbedded = true;
    Node->Embedded.assign(view.AllocationDescriptors, view.AllocationDescriptors + Node->Size);
    return 0;
  }
  if (kind != udf::ICB_FLAG_AD_SHORT && kind != udf::ICB_FLAG_AD_LONG) return kUdfBadEntry;
  const size_t size = kind == udf::ICB_FLAG_AD_SHORT ? sizeof(udf::ShortAd) : sizeof(udf::LongAd);
  std::vector<uint8_t> run(view.AllocationDescriptors, view.AllocationDescriptors + view.AllocationDescriptorsLength);
  // Sums the length of data extents of all types, recorded or not, but not of continuations, since
  // those hold descriptors and no file data.
  uint64_t covered = 0;
  for (int hops = 0; hops < kMaxAllocationExtents; ++hops) {
    bool continued = false;
    // The loop condition leaves out a trailing piece shorter than one descriptor.
    for (size_t at = 0; at + size <= run.size() && !continued; at += size) {
      DataExtent e{};
      uint32_t lengthWord;
      if (kind == udf::ICB_FLAG_AD_SHORT) {
        const auto ad = Load<udf::ShortAd>(run.data() + at);
        lengthWord = ad.ExtentLength;
        e.Block = ad.ExtentPosition;
        e.Partition = ref;
      } else {
        const auto ad = Load<udf::LongAd>(run.data() + at);
        lengthWord = ad.ExtentLength;
        e.Block = ad.ExtentLocation.LogicalBlockNumber;
        e.Partition = ad.ExtentLocation.PartitionReferenceNumber;
      }
      e.Length = lengthWord & kLengthMask;
      // A zero length ends the list, even if bytes remain in the run. Since continued is still
      // false, the coverage check below follows. It also means that no stored extent is empty,
      // which LocateExtents needs.
      if (e.Length == 0) break;
      const uint32_t type = lengthWord >> kKindShift;
      if (type == kContinuation) {
        std::vector<uint8_t> next;
        if (int code = ReadLogicalBlock(e.Partition, e.Block, &next)) return code;
        udf::AllocationExtentView aed;
        if (udf::ReadAllocationExtent(next.data(), ULONG(next.size()), e.Block, &aed) != udf::DESCRIPTOR_OK)
          return kUdfBadEntry;
        // The new run replaces the old one, so descriptors after a continuation are not looked at.
        // The bytes are copied because next goes away at the end of this block.
        run.assign(aed.AllocationDescriptors, aed.AllocationDescriptors + aed.Length);
        continued = true;
        break;
      }
      // Unrecorded extents stay in the list as holes, so that the extents after them keep their
      // place in the file.
      e.Recorded = type == kRecorded;
      covered += e.Length;
      Node->Extents.push_back(e);
    }
    if (!continued) {
      // The extents must hold the whole of the information length.
      if (covered < Node->Size) return kUdfBadEntry;
      LocateExtents(Node);
      return 0;
    }
  }
  return kUdfBadEntry;  // a chain of allocation extents longer than any real file has
}

// Where each recorded extent lies on the disc, when it lies there in one piece.
void UdfVolume::LocateExtents(TreeNode* Node) const {
  for (DataExtent& e : Node->Extents) {
    // An address that cannot be mapped is no error here; the extent is passed over, and ReadData
    // reports the failure if the data is asked for.
    if (!e.Recorded || MapBlock(e.Partition, e.Block, &e.Physical)) continue;
    const bool plain = e.Partition < Partitions_.size() && Partitions_[e.Partition].Kind == udf::MAP_PHYSICAL;
    const uint32_t blocks = uint32_t(BlocksOf(e.Length));
    uint32_t at = 0;
    e.Contiguous = true;
    // In a physical partition addresses rise in step, so testing the last block is enough: for 100
    // blocks only b = 99 is mapped. Virtual and sparable partitions can scatter blocks, so each
    // one from the second on is compared until one is out of line.
    for (uint32_t b = plain ? blocks - 1 : 1; b < blocks && e.Contiguous; ++b)
      e.Contiguous = MapBlock(e.Partition, e.Block + b, &at) == 0 && at == e.Physical + b;
    if (!e.Contiguous) e.Physical = 0;
  }
}

int UdfVolume::ReadData(const TreeNode& Node, std::vector<uint8_t>* Data, uint64_t Limit) {
  // Tested before the allocation, so a false size on the disc cannot ask for more memory than the
  // caller allows.
  if (Node.Size > Limit) return kUdfBadEntry;
  try {
    // The zero fill is what holes read as, because the loop below writes only recorded extents.
    Data->assign(size_t(Node.Size), 0);
  } catch (const std::bad_alloc&) {
    return kUdfNoMemory;
  }
  if (Node.IsEmbedded) {
    std::memcpy(Data->data(), Node.Embedded.data(), Data->size());
    return 0;
  }
  uint64_t at = 0;
  std::vector<uint8_t> run(size_t(kPacketBlocks) * kBlockSize);
  for (const DataExtent& e : Node.Extents) {
    // Extents may cover more than the file's size, so the last one used is clipped and the rest
    // are left. Since at never passes Size, the subtraction cannot wrap.
    const uint64_t take = std::min<uint64_t>(e.Length, Node.Size - at);
    if (take == 0) break;
    if (e.Recorded) {
      // Blocks that map to consecutive disc blocks are read together.
      const uint32_t blocks = uint32_t(BlocksOf(take));
      for (uint32_t b = 0; b < blocks;) {
        uint32_t first;
        if (int code = MapBlock(e.Partition, e.Block + b, &first)) return code;
        uint32_t n = 1, next;
        // Blocks mapping to 100, 101, 102 and 500 become one read of three, if a packet allows it,
        // and one of a single block. A failed mapping only ends the run here; the next pass meets
        // it as its first block and returns the code.
        while (b + n < blocks && n < kPacketBlocks && MapBlock(e.Partition, e.Block + b + n, &next) == 0 &&
               next == first + n)
          ++n;
        if (Device_.ReadBlocks(run.data(), first, n)) return kUdfDeviceFailed;
        const uint64_t offset = uint64_t(b) * kBlockSize;
        // The device delivers whole blocks, but the data may end inside one, so the final copy is
        // cut to what is left of the extent's share.
        std::memcpy(Data->data() + at + offset, run.data(), size_t(std::min<uint64_t>(uint64_t(n) * kBlockSize, take - offset)));
        b += n;
      }
    }
    at += take;
  }
  return 0;
}

// Adds the children of one folder to the tree and appends its subfolders to Folders for a later
// pass. The first child that cannot be read fails the whole folder, though children already added
// stay in the tree.
int UdfVolume::ReadDirectory(uint32_t Index, std::vector<uint32_t>* Folders) {
  std::vector<uint8_t> data;
  if (int code = ReadData(Tree_.Node(Index), &data, kMaxDirectoryBytes)) return code == kUdfNoMemory ? code : kUdfBadEntry;
  char16_t name[kMaxNameCharacters];
  for (size_t at = 0; at < data.size();) {
    udf::FileIdentifierView fid;
    if (udf::ReadFileIdentifier(data.data() + at, ULONG(data.size() - at), udf::kAnyLocation, &fid) !=
        udf::DESCRIPTOR_OK)
      return kUdfBadEntry;
    // Advanced before the tests below, so that an entry skipped with continue is not parsed again.
    at += fid.TotalLength;
    const uint8_t characteristics = fid.Fid->FileCharacteristics;
    if (characteristics & (udf::FID_PARENT | udf::FID_DELETED | udf::FID_METADATA)) continue;
    if (Tree_.Size() >= kMaxTreeNodes) return kUdfNoMemory;
    if (!udf::FileIdentifierName(fid, reinterpret_cast<WCHAR*>(name), kMaxNameCharacters)) return kUdfBadEntry;
    if (Index == DirectoryTree::kRoot && (characteristics & udf::FID_HIDDEN) &&
        std::ranges::find(kNonAllocatableNames, std::u16string(name)) != std::end(kNonAllocatableNames))
      continue;
    TreeNode child;
    child.Name = name;
    child.Hidden = characteristics & udf::FID_HIDDEN;
    const udf::LongAd icb = Load<udf::LongAd>(reinterpret_cast<const uint8_t*>(&fid.Fid->Icb));
    if (int code = ReadEntry(icb, &child)) return code;
    // Taken now because child is moved into the tree before the flag is used again.
    const bool folder = child.Directory;
    if (folder) {
      // A folder met twice (a loop on a malformed disc) is read once.
      const uint64_t key = uint64_t(icb.ExtentLocation.PartitionReferenceNumber) << 32 | icb.ExtentLocation.LogicalBlockNumber;
      // Meeting a folder again ends the read with kUdfBadEntry. Files are not entered in the set,
      // so several names may share one file entry.
      if (!VisitedFolders_.insert(key).second) return kUdfBadEntry;
    }
    const uint32_t added = Tree_.Add(Index, std::move(child));
    if (folder) Folders->push_back(added);
  }
  return 0;
}

// Works once per volume: the flag is set before any reading, so a second call is refused even if
// the first failed.
int UdfVolume::ReadTree() {
  if (TreeRead_) return kUdfWrongState;
  TreeRead_ = true;
  if (int code = ReadEntry(RootIcb_, &Tree_.Node(DirectoryTree::kRoot))) return code;
  if (!Tree_.Node(DirectoryTree::kRoot).Directory) return kUdfBadEntry;
  // The root goes in before its children are read, so an entry that leads back to it is caught.
  VisitedFolders_.insert(uint64_t(RootIcb_.ExtentLocation.PartitionReferenceNumber) << 32 |
                            RootIcb_.ExtentLocation.LogicalBlockNumber);
  std::vector<uint32_t> queue{DirectoryTree::kRoot};
  // ReadDirectory appends to the queue being walked, which may move its storage. Hence the index
  // and the size test on each pass, in place of iterators.
  for (size_t i = 0; i < queue.size(); ++i)
    if (int code = ReadDirectory(queue[i], &queue)) return code;
  return 0;
}

int UdfVolume::ReadFile(uint32_t Node, std::vector<uint8_t>* Data) {
  if (Node >= Tree_.Size() || Tree_.Node(Node).Directory) return kUdfWrongState;
  // The disc's whole capacity is the limit, computed in 64 bits. A larger information length is
  // refused, even when holes would make up the difference.
  const uint64_t disc = uint64_t(Device_.Media().CapacityBlocks) * kBlockSize;
  return ReadData(Tree_.Node(Node), Data, disc);
}

}  // namespace image
