// The header of a node's file entry (below UDF 2.00) or extended file entry (2.00 and later),
// filled from the node table: kind, attributes, times, sizes, links and the unique ID. The
// writer adds the allocation descriptors or the embedded directory and finishes the tags.
#include <cstring>

#include "entries/entry_layout.h"
#include "entries/entry_writers.h"
#include "entries/file_identifier.h"
#include "structures/structure_writers.h"

namespace udfm {

using namespace udf;

namespace {

struct NodeFacts {
  NodeHeader Header;
  ULONG Id;
  bool IsFile;
  bool IsStreamDirectory;
  bool IsNonAllocatable;
  ULONG ChildDirectories;
  ULONGLONG BlocksRecorded;
  ULONGLONG InformationLength;
};

bool ReadFacts(UdfVolume& Volume, ULONG Node, NodeFacts* Out) {
  ULONG tail = 0;
  // A directory not read from the disc yet is read first: its entry lists every child.
  if (!Volume.Nodes->ReadNode(Node, &Out->Header, &tail, true)) return false;
  if (Out->Header.Kind != NODE_FILE && Out->Header.Kind != NODE_DIRECTORY) return false;
  Out->Id = Node;
  Out->IsFile = Out->Header.Kind == NODE_FILE;
  Out->IsStreamDirectory = !Out->IsFile && (Out->Header.Attributes & NODE_STREAM);
  Out->IsNonAllocatable = Node == Volume.NonAllocatableNode || (Out->Header.Attributes & NODE_NON_ALLOCATABLE);
  Out->ChildDirectories = 0;
  Out->BlocksRecorded = 0;
  if (!Out->IsFile) {
    for (ULONG i = 0, n = Volume.Nodes->GetChildCount(Node); i < n; i++) {
      ULONG child = Volume.Nodes->GetChild(Node, i);
      UCHAR kind = NODE_FILE;
      if (child && Volume.Nodes->GetNameLength(child, &kind) && kind == NODE_DIRECTORY) Out->ChildDirectories++;
    }
    Out->InformationLength = DirectoryIdentifierBytes(Volume, Node);
    return true;
  }
  // The size in blocks, less the blocks of extents not recorded (allocated only, unallocated,
  // or held in memory).
  ULONG block = Volume.BlockBytes;
  ULONGLONG unrecorded = 0;
  NodeAccess access;
  if (Volume.Nodes->BeginNodeAccess(Node, &access)) {
    Extent e;
    for (ULONG i = 0; Volume.Nodes->GetExtentEntry(&access, i, &e); i++)
      if (e.Kind() != ExtentRecorded || e.Partition == kEmbeddedPartition)
        unrecorded += DivideByBlockRoundUp(e.Length(), block);
    Volume.Nodes->EndNodeAccess(&access, kEndAccessOnly);
  }
  ULONGLONG size = Out->IsNonAllocatable ? 0 : Out->Header.Size;
  Out->InformationLength = size;
  ULONGLONG blocks = DivideByBlockRoundUp64(size, block);
  Out->BlocksRecorded = blocks > unrecorded ? blocks - unrecorded : 0;
  return true;
}

USHORT LinkCount(const NodeFacts& Facts, bool Extended) {
  if (Facts.IsFile) return Extended && (Facts.Header.StreamDirectory || Facts.Header.Link.Length()) ? 2 : 1;
  if (Extended && Facts.IsStreamDirectory) return 0;
  ULONG count = 1 + Facts.ChildDirectories;
  return USHORT(count < kMaxLinkCount ? count : kMaxLinkCount);
}

USHORT IcbFlags(const NodeFacts& Facts, bool Extended) {
  USHORT flags = ICB_FLAG_AD_LONG;
  if (Facts.Header.Attributes & NODE_ARCHIVE) flags |= ICB_FLAG_ARCHIVE;
  if (Facts.Header.Attributes & NODE_SYSTEM) flags |= ICB_FLAG_SYSTEM;
  if (Extended && ((Facts.IsFile && (Facts.Header.Attributes & NODE_STREAM)) || Facts.IsNonAllocatable))
    flags |= ICB_FLAG_STREAM;
  return flags;
}

UCHAR FileType(const NodeFacts& Facts, bool Extended) {
  if (Facts.IsFile) return FILE_TYPE_FILE;
  return Extended && Facts.IsStreamDirectory ? FILE_TYPE_STREAM_DIRECTORY : FILE_TYPE_DIRECTORY;
}

// The stream directory a file's extended entry names: the entry of its stream directory node
// once that has a block, else the link as it was read (its partition reference as recorded).
LongAd StreamDirectoryOf(UdfVolume& Volume, const NodeFacts& Facts) {
  Extent link = Facts.Header.Link;
  if (Facts.Header.StreamDirectory) {
    Extent icb;
    UCHAR kind;
    if (Volume.Nodes->GetIcb(Facts.Header.StreamDirectory, &icb, nullptr, &kind) && icb.Length() &&
        icb.Kind() == ExtentRecorded && icb.Partition >= 0)
      link = icb;
  }
  if (!link.Length()) return LongAd{};
  LongAd ad = ExtentToLongAd(link);
  return ad;
}

template <typename Entry>
void FillCommon(UdfVolume& Volume, const NodeFacts& Facts, Entry* E, bool Extended) {
  E->Icb.StrategyType = kStrategyType;
  E->Icb.MaximumNumberOfEntries = kMaxEntries;
  E->Icb.FileType = FileType(Facts, Extended);
  E->Icb.Flags = IcbFlags(Facts, Extended);
  E->Uid = kNoOwner;
  E->Gid = kNoOwner;
  E->Permissions = (Facts.Header.Attributes & NODE_READ_ONLY) ? kPermissionsReadOnly : kPermissionsWritable;
  E->FileLinkCount = LinkCount(Facts, Extended);
  E->InformationLength = Facts.InformationLength;
  E->LogicalBlocksRecorded = Facts.BlocksRecorded;
  TimestampFromUnixTime(&E->AccessTime, Facts.Header.ModificationTime, Volume.ZoneBias);
  TimestampFromUnixTime(&E->ModificationTime, Facts.Header.ModificationTime, Volume.ZoneBias);
  TimestampFromUnixTime(&E->AttributeTime, Facts.Header.CreationTime, Volume.ZoneBias);
  E->Checkpoint = kCheckpoint;
  BuildEntityId(Volume, &E->ImplementationIdentifier, kOwnImplementation, ENTITY_IMPLEMENTATION);
  E->UniqueId = Facts.Header.UniqueId;
}

}  // namespace

ULONG EntryHeaderBytes(UdfVolume& Volume) {
  return Volume.Revision < UDF_REVISION_200 ? kFileEntryBytes + sizeof(EntryAttributes) : kExtendedEntryBytes;
}

bool BuildFileEntry(UdfVolume& Volume, ULONG Node, UCHAR* Buffer, bool* IsFile) {
  NodeFacts facts;
  if (!ReadFacts(Volume, Node, &facts)) return false;
  std::memset(Buffer, 0, kFileEntryBytes + sizeof(EntryAttributes));
  auto* entry = reinterpret_cast<FileEntry*>(Buffer);
  FillCommon(Volume, facts, entry, false);
  entry->LengthOfExtendedAttributes = sizeof(EntryAttributes);
  auto* attributes = reinterpret_cast<EntryAttributes*>(Buffer + kFileEntryBytes);
  attributes->Header.ImplementationAttributesLocation = sizeof(EntryAttributes);
  attributes->Header.ApplicationAttributesLocation = sizeof(EntryAttributes);
  attributes->Times.AttributeType = udf::FILE_TIMES_ATTRIBUTE_TYPE;
  attributes->Times.AttributeSubtype = udf::FILE_TIMES_ATTRIBUTE_SUBTYPE;
  attributes->Times.AttributeLength = sizeof(udf::FileTimesAttribute);
  attributes->Times.DataLength = kFileTimesDataBytes;
  attributes->Times.FileTimeExistence = udf::FILE_TIMES_CREATION;
  TimestampFromUnixTime(&attributes->Times.FirstTime, facts.Header.CreationTime, Volume.ZoneBias);
  if (IsFile) *IsFile = facts.IsFile;
  return true;
}

bool BuildExtendedFileEntry(UdfVolume& Volume, ULONG Node, UCHAR* Buffer, bool* IsFile) {
  NodeFacts facts;
  if (!ReadFacts(Volume, Node, &facts)) return false;
  std::memset(Buffer, 0, kExtendedEntryBytes);
  auto* entry = reinterpret_cast<ExtendedFileEntry*>(Buffer);
  FillCommon(Volume, facts, entry, true);
  entry->ObjectSize = facts.IsFile ? Volume.Nodes->SizeWithStreams(Node) : entry->InformationLength;
  if (facts.IsNonAllocatable) entry->ObjectSize = 0;
  TimestampFromUnixTime(&entry->CreationTime, facts.Header.CreationTime, Volume.ZoneBias);
  entry->StreamDirectoryIcb = StreamDirectoryOf(Volume, facts);
  if (IsFile) *IsFile = facts.IsFile;
  return true;
}

}  // namespace udfm
