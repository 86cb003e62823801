// Handlers of the file set descriptor (the label and the root), the file identifiers of a
// directory (its children), the allocation extent descriptors of an entry's chain and the file
// entries: a node's times, attributes, size and extents, and for a directory its contents.
#include <udf/descriptor_reader.h>
#include <udf/descriptor_walk.h>
#include <udf/tree_reading.h>

#include <cstring>

#include "mount/mount_reads.h"

namespace udfa {

namespace {

constexpr ULONG kFileSetBytes = sizeof(udf::FileSetDescriptor);
// A file's chain of allocation extent descriptors is followed no further than this.
constexpr ULONG kMaxAllocationExtents = 4096;
// Write permissions of owner, group and others: with none of them the node is read-only.
constexpr ULONG kAnyWritePermission = 0x800 | 0x40 | 0x02;
constexpr USHORT kIcbFlagArchive = 0x20;
constexpr USHORT kIcbFlagSystem = 0x400;
// Attributes that come from the directory entry, not from the file entry.
constexpr UCHAR kKeptAttributes = udf::NODE_HIDDEN | udf::NODE_STREAM;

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

// The creation time a plain file entry gives: its file times extended attribute when that is
// the first after the header and holds one, else the modification time.
LocalTime PlainEntryCreationTime(const udf::FileEntryView& View) {
  LocalTime creation = TimeOf(View.ModificationTime);
  if (View.ExtendedAttributesLength < sizeof(udf::ExtendedAttributeHeaderDescriptor) + sizeof(udf::FileTimesAttribute))
    return creation;
  udf::FileTimesAttribute times;
  std::memcpy(&times, View.ExtendedAttributes + sizeof(udf::ExtendedAttributeHeaderDescriptor), sizeof(times));
  if (times.AttributeType == udf::FILE_TIMES_ATTRIBUTE_TYPE &&
      times.AttributeSubtype == udf::FILE_TIMES_ATTRIBUTE_SUBTYPE && times.AttributeLength >= sizeof(times) &&
      (times.FileTimeExistence & udf::FILE_TIMES_CREATION))
    creation = udf::TimestampToUnixTime(&times.FirstTime);
  return creation;
}

// The blocks of a recorded, allocated or continuation extent lie where its partition maps them:
// inside the physical partition, or at virtual blocks the table or the metadata file maps.
bool ExtentOnVolume(UdfaVolume& Volume, const Extent& E) {
  if (E.Kind() == udf::ExtentUnallocated) return true;
  const ULONG blockSize = Volume.Layout.BlockSize;
  const ULONG blocks = udf::DivideByBlockRoundUp(E.Length(), blockSize);
  PartitionViews& views = Volume.Budget.Views;
  if (E.Partition == PARTITION_PHYSICAL) {
    ULONG partitionBlocks =
        Volume.Layout.Capacity > views.Physical.Start ? Volume.Layout.Capacity - views.Physical.Start : 0;
    return views.Physical.Valid && ULONGLONG(E.Block) + blocks <= partitionBlocks;
  }
  if (E.Partition != PARTITION_VIRTUAL) return false;
  Extent last = E;
  last.Block = blocks ? E.Block + blocks - 1 : E.Block;
  return last.Block >= E.Block && views.MapToPartitionBlock(E) != kNoBlock &&
         views.MapToPartitionBlock(last) != kNoBlock;
}

// The writer learns the blocks of a recorded extent of the physical partition as written.
void NoteRecordedExtent(UdfaVolume& Volume, const Extent& E) {
  if (E.Kind() != udf::ExtentRecorded || E.Partition != PARTITION_PHYSICAL || !Volume.Writer) return;
  ULONG absolute = Volume.Budget.Views.MapToAbsoluteBlock(E);
  ULONG blocks = udf::DivideByBlockRoundUp(E.Length(), Volume.Layout.BlockSize);
  if (absolute != kNoBlock && blocks) Volume.Writer->Recorded().Add(absolute, blocks);
}

bool ParseAllocationDescriptors(UdfaVolume& Volume, const UCHAR* Bytes, ULONG Length,
                                const AllocationContext& Context) {
  ExtentList found;
  bool ok = udf::ReadAllocationDescriptors(Bytes, Length, USHORT(Context.AllocationType), Context.Partition, &found) ==
            udf::DESCRIPTOR_OK;
  for (udf::ExtentNode* n = found.Head; ok && n; n = n->Next) ok = ExtentOnVolume(Volume, n->Value);
  if (ok) {
    for (udf::ExtentNode* n = found.Head; n; n = n->Next) NoteRecordedExtent(Volume, n->Value);
    Context.Out->Append(found);
  } else {
    found.Clear();
  }
  return ok;
}

// Replaces every continuation extent of the list by the descriptors of the allocation extent
// descriptor it names, following the chain at most kMaxAllocationExtents times and never into
// a block it has read already.
bool ResolveContinuations(UdfaVolume& Volume, ULONG Node, AllocationContext& Context) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  UCHAR* block = nullptr;
  ULONGLONG* visited = nullptr;
  ULONG followed = 0;
  bool ok = true;
  udf::ExtentNode* before = nullptr;
  while (ok) {
    udf::ExtentNode* node = before ? before->Next : Context.Out->Head;
    while (node && node->Value.Kind() != udf::ExtentContinuation) {
      before = node;
      node = node->Next;
    }
    if (!node) break;
    if (!block) {
      block = static_cast<UCHAR*>(Rtl::malloc(blockSize));
      visited = static_cast<ULONGLONG*>(Rtl::malloc(kMaxAllocationExtents * sizeof(ULONGLONG)));
      if (!block || !visited) {
        ok = false;
        break;
      }
    }
    const Extent next = node->Value;
    const ULONGLONG key = (ULONGLONG(USHORT(next.Partition)) << 32) | next.Block;
    for (ULONG i = 0; ok && i < followed; i++) ok = visited[i] != key;
    if (!ok || followed == kMaxAllocationExtents) {
      ok = false;
      break;
    }
    visited[followed++] = key;
    Extent one = MakeExtent(next.Block, blockSize, next.Partition);
    ExtentList more;
    AllocationContext inner{Context.AllocationType, Context.FileType, Context.Partition, &more};
    ULONG used = 0;
    ok = ReadVolumeBytes(Volume, one, 0, blockSize, block) &&
         reinterpret_cast<const udf::DescriptorTag*>(block)->TagIdentifier == udf::TAG_ALLOCATION_EXTENT &&
         Dispatch(Volume, DispatchInput{Node, block, blockSize, 0, &one, &inner}, &used);
    if (ok) {
      Context.Out->Replace(node, more);
    } else {
      more.Clear();
    }
  }
  Rtl::free(visited);
  Rtl::free(block);
  return ok;
}

// The identifiers embedded in a directory's entry, dispatched as the directory's children.
bool ReadEmbeddedDirectory(UdfaVolume& Volume, ULONG Node, const Extent& Icb, const UCHAR* Bytes, ULONG Length) {
  for (ULONG at = 0; at < Length;) {
    ULONG used = 0;
    if (udf::HoldsOtherDescriptor(Bytes + at, Length - at, udf::TAG_FILE_IDENTIFIER) ||
        !Dispatch(Volume, DispatchInput{Node, Bytes + at, Length - at, 0, &Icb, nullptr}, &used))
      return false;
    at += used;
  }
  return true;
}

// The extents of the entry's data: embedded data kept in memory, or the allocation descriptors
// with their chain resolved.
bool ReadEntryExtents(UdfaVolume& Volume, ULONG Node, const udf::FileEntryView& View, AllocationContext& Context) {
  if (Context.AllocationType == udf::ICB_FLAG_AD_IN_ICB) {
    if (Context.FileType != udf::FILE_TYPE_FILE && Context.FileType != udf::FILE_TYPE_REAL_TIME) return false;
    return udf::KeepEmbeddedCopy(&Volume.EmbeddedCopies, View.AllocationDescriptors, View.AllocationDescriptorsLength,
                                 Context.Out);
  }
  if (Context.AllocationType > udf::ICB_FLAG_AD_EXTENDED) return false;
  return ParseAllocationDescriptors(Volume, View.AllocationDescriptors, View.AllocationDescriptorsLength, Context) &&
         ResolveContinuations(Volume, Node, Context);
}

// A stream directory named by an extended file entry becomes the node's, not read yet.
bool TakeStreamDirectory(UdfaVolume& Volume, ULONG Node, udf::NodeHeader& Header, const udf::FileEntryView& View) {
  Extent streams = udf::ExtentFromLongAd(*View.StreamDirectoryIcb);
  if (!streams.Length()) return true;
  streams.Partition = EntryPartition(Volume, streams.Partition);
  Header.Link = streams;
  if (Header.Kind != udf::NODE_FILE || Header.StreamDirectory != 0) return true;
  udf::NodeValues values{};
  values.Kind = udf::NODE_DIRECTORY;
  values.Attributes = udf::NODE_STREAM;
  values.Icb = streams;
  ULONG created;
  if (!Volume.Nodes->CreateInDirectory(Node, nullptr, values, Header.Depth, false, &created, nullptr)) return false;
  Header.StreamDirectory = created;
  return true;
}

}  // namespace

bool HandleFileSet(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* fsd = reinterpret_cast<const udf::FileSetDescriptor*>(In.Bytes);
  *Used = kFileSetBytes;
  WCHAR label[sizeof(fsd->LogicalVolumeIdentifier) + 1];
  if (!udf::ReadVolumeLabel(fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier), label,
                            sizeof(label) / sizeof(label[0])))
    return false;
  Volume.RootIcb = udf::ExtentFromLongAd(fsd->RootDirectoryIcb);
  Volume.StreamDirectoryIcb = udf::ExtentFromLongAd(fsd->SystemStreamDirectoryIcb);
  Volume.RootIcb.Partition = EntryPartition(Volume, Volume.RootIcb.Partition);
  Volume.StreamDirectoryIcb.Partition = EntryPartition(Volume, Volume.StreamDirectoryIcb.Partition);
  if (Volume.RootIcb.Length() == 0) return false;
  return udf::MakeRootRecord(*Volume.Nodes, Volume.RootIcb, label,
                             udf::TimestampToUnixTime(&fsd->RecordingDateAndTime));
}

bool HandleFileIdentifier(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  udf::FileIdentifierView view;
  if (udf::ReadFileIdentifier(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  *Used = view.TotalLength;
  SHORT partition = Volume.Budget.Views.Metadata.Active ? SHORT(PARTITION_VIRTUAL) : udf::kNoPartition;
  return udf::AddIdentifiedChild(*Volume.Nodes, In.Node, view, partition);
}

bool HandleAllocationExtent(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  AllocationContext* context = In.Allocation;
  if (!context) return false;
  udf::AllocationExtentView view;
  if (udf::ReadAllocationExtent(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  *Used = sizeof(udf::AllocationExtentDescriptor) + view.Length;
  udf::NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(In.Node, &access)) return false;
  bool kept = Volume.Nodes->AddAedBlock(&access, In.Within->Block + In.Offset / Volume.Layout.BlockSize);
  Volume.Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
  return kept && ParseAllocationDescriptors(Volume, view.AllocationDescriptors, view.Length, *context);
}

bool HandleFileEntry(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used) {
  udf::FileEntryView view;
  if (udf::ReadFileEntry(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  ULONG header = view.Extended ? sizeof(udf::ExtendedFileEntry) : sizeof(udf::FileEntry);
  *Used = udf::RoundUpToBlock(header + view.ExtendedAttributesLength + view.AllocationDescriptorsLength,
                              Volume.Layout.BlockSize);
  udf::IcbTag icb;
  std::memcpy(&icb, view.Icb, sizeof(icb));
  const ULONG fileType = icb.FileType;
  if (view.UniqueId >= Volume.NextUniqueId) Volume.NextUniqueId = view.UniqueId + 1;
  ExtentList extents;
  AllocationContext context{ULONG(icb.Flags & udf::ICB_FLAG_AD_MASK), fileType, In.Within->Partition, &extents};

  // The metadata files are read by the mount for their extents only; no directory names them.
  if (IsMetadataFileType(fileType) || In.Allocation) return false;
  // A real-time file's entry is not one this formatter writes: the volume is only read.
  if (fileType == udf::FILE_TYPE_REAL_TIME) Volume.ReadOnly = true;

  udf::NodeHeader node;
  if (!Volume.Nodes->ReadNode(In.Node, &node, nullptr, false)) return false;
  // The directory entry and the file entry must agree on what the node is.
  if ((node.Kind == udf::NODE_DIRECTORY) != IsDirectoryType(fileType)) return false;
  const auto* fe = reinterpret_cast<const udf::FileEntry*>(In.Bytes);
  const auto* efe = reinterpret_cast<const udf::ExtendedFileEntry*>(In.Bytes);
  node.ModificationTime = TimeOf(view.ModificationTime);
  node.CreationTime = view.Extended ? TimeOf(view.CreationTime) : PlainEntryCreationTime(view);
  node.UniqueId = view.UniqueId;
  ULONG permissions = view.Extended ? efe->Permissions : fe->Permissions;
  UCHAR attributes = node.Attributes & kKeptAttributes;
  if ((permissions & kAnyWritePermission) == 0) attributes |= udf::NODE_READ_ONLY;
  if (icb.Flags & kIcbFlagArchive) attributes |= udf::NODE_ARCHIVE;
  if (icb.Flags & kIcbFlagSystem) attributes |= udf::NODE_SYSTEM;
  node.Attributes = attributes;
  node.Size = view.InformationLength;
  if (view.Extended && !TakeStreamDirectory(Volume, In.Node, node, view)) return false;
  if (!Volume.Nodes->WriteNode(In.Node, node, nullptr)) return false;

  bool ok;
  if (IsDirectoryType(fileType) && context.AllocationType == udf::ICB_FLAG_AD_IN_ICB) {
    ok = ReadEmbeddedDirectory(Volume, In.Node, *In.Within, view.AllocationDescriptors,
                               view.AllocationDescriptorsLength) &&
         Volume.Nodes->SetExtentList(In.Node, extents, udf::NODE_PRESENT);
  } else {
    ok = ReadEntryExtents(Volume, In.Node, view, context);
    // The directory keeps its extents: they are its blocks until it is written anew.
    if (ok && IsDirectoryType(fileType)) ok = Volume.ReadDirectory(In.Node, extents);
    ok = ok && Volume.Nodes->SetExtentList(In.Node, extents, udf::NODE_PRESENT);
  }
  extents.Clear();
  return ok;
}

bool ReadEntryOf(UdfaVolume& Volume, ULONG Node, const Extent& Icb) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  if (Icb.Length() == 0 || Icb.Partition < 0 || !blockSize) return false;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(blockSize));
  if (!block) return false;
  Extent at = MakeExtent(Icb.Block, blockSize, Icb.Partition);
  ULONG used = 0;
  bool ok = ReadVolumeBytes(Volume, at, 0, blockSize, block);
  if (ok) {
    // Only an entry may stand where an entry is expected (indirect entries are not followed).
    USHORT tag = reinterpret_cast<const udf::DescriptorTag*>(block)->TagIdentifier;
    ok = (tag == udf::TAG_FILE_ENTRY || tag == udf::TAG_EXTENDED_FILE_ENTRY) &&
         Dispatch(Volume, DispatchInput{Node, block, blockSize, 0, &at, nullptr}, &used);
  }
  Rtl::free(block);
  return ok;
}

bool UdfaVolume::LoadNode(ULONG Id, const Extent& Icb) { return ReadEntryOf(*this, Id, Icb); }

}  // namespace udfa
