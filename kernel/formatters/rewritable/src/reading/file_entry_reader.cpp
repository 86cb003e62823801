// File entries and extended file entries: a node's times, attributes, size and streams, and
// its allocation descriptors with their chain of allocation extent descriptors, which become
// the node's allocation map or, for a directory, its children.
#include <udf/descriptor_reader.h>
#include <udf/tree_reading.h>

#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

// Write permissions of owner, group and others: without all three the node is read-only.
constexpr ULONG kAllWritePermissions = 0x800 | 0x40 | 0x02;
constexpr USHORT kIcbFlagArchive = 0x20;
constexpr USHORT kIcbFlagSystem = 0x400;
// Attributes that come from the directory entry or the table, not from the file entry.
constexpr UCHAR kKeptAttributes = udf::NODE_HIDDEN | udf::NODE_STREAM | udf::NODE_NON_ALLOCATABLE;


LocalTime TimeOf(const udf::Timestamp* At) {
  udf::Timestamp copy;
  std::memcpy(&copy, At, sizeof(copy));
  return udf::TimestampToUnixTime(&copy);
}

bool IsDirectoryType(ULONG FileType) {
  return FileType == udf::FILE_TYPE_DIRECTORY || FileType == udf::FILE_TYPE_STREAM_DIRECTORY;
}
bool IsMetadataFileType(ULONG FileType) {
  return FileType == udf::FILE_TYPE_METADATA_MAIN || FileType == udf::FILE_TYPE_METADATA_MIRROR;
}

// The creation time a plain file entry gives: the file times extended attribute, when it is the
// first one after the header.
LocalTime PlainEntryCreationTime(UdfVolume& Volume, const UCHAR* Bytes, const udf::FileEntryView& View) {
  const auto* fe = reinterpret_cast<const udf::FileEntry*>(Bytes);
  LocalTime creation = TimeOf(&fe->ModificationTime);
  if (View.ExtendedAttributesLength == 0) return Volume.OwnImplementation ? TimeOf(&fe->AttributeTime) : creation;
  if (View.ExtendedAttributesLength < sizeof(udf::ExtendedAttributeHeaderDescriptor) + sizeof(udf::FileTimesAttribute))
    return creation;
  udf::FileTimesAttribute times;
  std::memcpy(&times, View.ExtendedAttributes + sizeof(udf::ExtendedAttributeHeaderDescriptor), sizeof(times));
  if (times.AttributeType == udf::FILE_TIMES_ATTRIBUTE_TYPE && times.AttributeSubtype == udf::FILE_TIMES_ATTRIBUTE_SUBTYPE &&
      times.AttributeLength >= sizeof(times) && (times.FileTimeExistence & udf::FILE_TIMES_CREATION))
    creation = udf::TimestampToUnixTime(&times.FirstTime);
  return creation;
}

// Replaces every continuation extent of List by the descriptors of the allocation extent
// descriptor it names. The chain is followed at most kMaxAllocationExtents times and never into
// a block it has read already.
// The buffers are taken at the first continuation: most entries have none.
bool ResolveContinuations(UdfVolume& Volume, ULONG Node, ULONG AllocationType, ULONG FileType, ExtentList& List) {
  UCHAR* block = nullptr;
  ULONGLONG* visited = nullptr;
  bool ok = true;
  ULONG followed = 0;
  udf::ExtentNode* before = nullptr;
  while (ok) {
    udf::ExtentNode* node = before ? before->Next : List.Head;
    while (node && node->Value.Kind() != udf::ExtentContinuation) {
      before = node;
      node = node->Next;
    }
    if (!node) break;
    if (!block) {
      block = static_cast<UCHAR*>(Rtl::malloc(Volume.BlockBytes));
      visited = static_cast<ULONGLONG*>(Rtl::malloc(kMaxAllocationExtents * sizeof(ULONGLONG)));
      if (!block || !visited) {
        ok = false;
        break;
      }
    }
    Extent next = node->Value;
    ULONGLONG key = (ULONGLONG(USHORT(next.Partition)) << 32) | next.Block;
    for (ULONG i = 0; ok && i < followed; i++) ok = visited[i] != key;
    if (!ok || followed == kMaxAllocationExtents) {
      ok = false;
      break;
    }
    visited[followed++] = key;
    Extent one = PartitionExtent(next.Block, Volume.BlockBytes, next.Partition);
    ExtentList more;
    AllocationContext context{AllocationType, FileType, &more, Node};
    ULONG used = 0;
    ok = ReadVolumeBytes(Volume, one, 0, Volume.BlockBytes, block) &&
         reinterpret_cast<const udf::DescriptorTag*>(block)->TagIdentifier == udf::TAG_ALLOCATION_EXTENT &&
         DispatchDescriptor(Volume, DispatchInput{Node, block, Volume.BlockBytes, 0, &one, &context, 0}, &used);
    if (ok) {
      List.Replace(node, more);
    } else {
      more.Clear();
    }
  }
  Rtl::free(visited);
  Rtl::free(block);
  return ok;
}

// The identifiers embedded in a directory's entry, dispatched as the directory's children.
bool ReadEmbeddedDirectory(UdfVolume& Volume, ULONG Node, const UCHAR* Bytes, ULONG Length) {
  Extent icb;
  if (!Volume.Nodes->GetIcb(Node, &icb, nullptr, nullptr)) return false;
  for (ULONG at = 0; at < Length;) {
    ULONG used = 0;
    if (HoldsOtherDescriptor(Bytes + at, Length - at, udf::TAG_FILE_IDENTIFIER) ||
        !DispatchDescriptor(Volume, DispatchInput{Node, Bytes + at, Length - at, 0, &icb, nullptr, Node}, &used))
      return false;
    at += used;
  }
  return true;
}

}  // namespace

bool ParseAllocationDescriptors(UdfVolume& Volume, ULONG Node, const UCHAR* Bytes, ULONG Length,
                                ULONG AllocationType, ULONG FileType, ExtentList* Out) {
  if (AllocationType == udf::ICB_FLAG_AD_IN_ICB) {
    if (IsDirectoryType(FileType)) return ReadEmbeddedDirectory(Volume, Node, Bytes, Length);
    if (FileType != udf::FILE_TYPE_FILE && FileType != udf::FILE_TYPE_REAL_TIME) return false;
    // The volume stays writable: a change moves the data to a block of its own, and an entry
    // rewritten unchanged keeps it embedded.
    return udf::KeepEmbeddedCopy(&Volume.EmbeddedCopies, Bytes, Length, Out);
  }
  if (AllocationType > udf::ICB_FLAG_AD_EXTENDED) return false;
  SHORT partition = Volume.MetadataPartition && IsDirectoryType(FileType) ? kMetadataReference : 0;
  ExtentList found;
  bool ok = udf::ReadAllocationDescriptors(Bytes, Length, USHORT(AllocationType), partition, &found) ==
            udf::DESCRIPTOR_OK;
  // Recorded, allocated and continuation extents must lie inside their partition.
  for (udf::ExtentNode* n = found.Head; ok && n; n = n->Next)
    ok = n->Value.Kind() == udf::ExtentUnallocated || ExtentInsideVolume(Volume, n->Value);
  if (ok) {
    Out->Append(found);
  } else {
    found.Clear();
  }
  return ok;
}

bool HandleFileEntry(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  udf::FileEntryView view;
  if (udf::ReadFileEntry(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  ULONG header = view.Extended ? sizeof(udf::ExtendedFileEntry) : sizeof(udf::FileEntry);
  *Used = udf::RoundUpToBlock(header + view.ExtendedAttributesLength + view.AllocationDescriptorsLength,
                              Volume.BlockBytes);
  udf::IcbTag icb;
  std::memcpy(&icb, view.Icb, sizeof(icb));
  ULONG fileType = icb.FileType;
  ULONG allocationType = icb.Flags & udf::ICB_FLAG_AD_MASK;

  // The metadata files: only where their extents are.
  if (In.Allocation) {
    if (!Volume.MetadataPartition || !IsMetadataFileType(fileType)) return false;
    ExtentList& out = *In.Allocation->Out;
    return ParseAllocationDescriptors(Volume, In.Node, view.AllocationDescriptors, view.AllocationDescriptorsLength,
                                      allocationType, fileType, &out) &&
           ResolveContinuations(Volume, In.Node, allocationType, fileType, out);
  }

  udf::NodeHeader node;
  if (!Volume.Nodes->ReadNode(In.Node, &node, nullptr, false)) return false;
  // The directory entry and the file entry must agree on what the node is.
  if ((node.Kind == udf::NODE_DIRECTORY) != IsDirectoryType(fileType)) return false;

  const auto* fe = reinterpret_cast<const udf::FileEntry*>(In.Bytes);
  const auto* efe = reinterpret_cast<const udf::ExtendedFileEntry*>(In.Bytes);
  node.ModificationTime = TimeOf(view.ModificationTime);
  node.CreationTime = view.Extended ? TimeOf(view.CreationTime) : PlainEntryCreationTime(Volume, In.Bytes, view);

  node.UniqueId = view.UniqueId;
  if (view.UniqueId >= Volume.NextUniqueId) {
    Volume.NextUniqueId = view.UniqueId + 1;
    // The integrity descriptor is behind: a corrected one is written at the next close.
    if (!Volume.ReadOnly() && Volume.Writer && Volume.Writer->AcceptsWrites()) Volume.IntegrityType = INTEGRITY_OPEN;
  }

  ULONG permissions = view.Extended ? efe->Permissions : fe->Permissions;
  UCHAR attributes = node.Attributes & kKeptAttributes;
  if ((permissions & kAllWritePermissions) != kAllWritePermissions) attributes |= udf::NODE_READ_ONLY;
  // A real-time file is only read: its entry is not one this formatter writes. Found when the
  // file is first loaded, it leaves the rest of the volume as writable as the mount made it.
  if (fileType == udf::FILE_TYPE_REAL_TIME) attributes |= udf::NODE_READ_ONLY;
  if (icb.Flags & kIcbFlagArchive) attributes |= udf::NODE_ARCHIVE;
  if (!view.Extended && (icb.Flags & kIcbFlagSystem)) attributes |= udf::NODE_SYSTEM;
  node.Attributes = attributes;
  node.Size = view.InformationLength;

  if (view.Extended) {
    // The stream directory keeps the partition reference its entry records.
    Extent streams = udf::ExtentFromLongAd(*view.StreamDirectoryIcb);
    if (streams.Length()) {
      node.Link = streams;
      if (node.Kind == udf::NODE_FILE && node.StreamDirectory == 0) {
        udf::NodeValues values{};
        values.Kind = udf::NODE_DIRECTORY;
        values.Attributes = udf::NODE_STREAM;
        values.Icb = streams;
        ULONG created;
        if (!Volume.Nodes->CreateInDirectory(In.Node, nullptr, values, node.Depth, false, &created, nullptr))
          return false;
        node.StreamDirectory = created;
      }
    }
  }
  if (!Volume.Nodes->WriteNode(In.Node, node, nullptr)) return false;

  ExtentList extents;
  bool ok = ParseAllocationDescriptors(Volume, In.Node, view.AllocationDescriptors, view.AllocationDescriptorsLength,
                                       allocationType, fileType, &extents) &&
            ResolveContinuations(Volume, In.Node, allocationType, fileType, extents);
  if (ok && IsDirectoryType(fileType)) {
    // The directory keeps its extents: they are its blocks in use until it is written anew.
    ok = ReadDirectory(Volume, In.Node, extents) && Volume.Nodes->SetExtentList(In.Node, extents, udf::NODE_PRESENT);
  } else if (ok && !IsMetadataFileType(fileType)) {
    ok = Volume.Nodes->SetExtentList(In.Node, extents, udf::NODE_PRESENT);
  }
  extents.Clear();
  return ok;
}

bool ReadFileEntryOf(UdfVolume& Volume, ULONG Node, const Extent& Icb) {
  if (Icb.Length() == 0 || Icb.Partition < 0) return false;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(Volume.BlockBytes));
  if (!block) return false;
  Extent at = PartitionExtent(Icb.Block, Volume.BlockBytes, Icb.Partition);
  ULONG used = 0;
  bool ok = ReadVolumeBytes(Volume, at, 0, Volume.BlockBytes, block);
  if (ok) {
    // Only an entry may stand where an entry is expected (indirect entries are not followed).
    USHORT tag = reinterpret_cast<const udf::DescriptorTag*>(block)->TagIdentifier;
    ok = (tag == udf::TAG_FILE_ENTRY || tag == udf::TAG_EXTENDED_FILE_ENTRY) &&
         DispatchDescriptor(Volume, DispatchInput{Node, block, Volume.BlockBytes, 0, &at, nullptr, 0}, &used);
  }
  Rtl::free(block);
  return ok;
}

bool UdfVolume::LoadNode(ULONG Id, const Extent& Icb) { return ReadFileEntryOf(*this, Id, Icb); }

}  // namespace udfm
