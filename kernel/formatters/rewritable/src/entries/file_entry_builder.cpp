// The header of a node's file entry (below UDF 2.00) or extended file entry (2.00 and later),
// filled from the node table: kind, attributes, times, sizes, links and the unique ID. The
// writer adds the allocation descriptors or the embedded directory and finishes the tags.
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

// The header values both entry kinds share.
EntryValues CommonValues(const NodeFacts& Facts, bool Extended) {
  EntryValues values{};
  values.Extended = Extended;
  values.FileTimes = !Extended;
  values.FileType = FileType(Facts, Extended);
  values.Flags = IcbFlags(Facts, Extended);
  values.Permissions = (Facts.Header.Attributes & NODE_READ_ONLY) ? kPermissionsReadOnly : kPermissionsWritable;
  values.LinkCount = LinkCount(Facts, Extended);
  values.InformationLength = Facts.InformationLength;
  values.BlocksRecorded = Facts.BlocksRecorded;
  values.Access = Facts.Header.ModificationTime;
  values.Modification = Facts.Header.ModificationTime;
  values.Creation = Facts.Header.CreationTime;
  values.Attribute = Facts.Header.CreationTime;
  values.UniqueId = Facts.Header.UniqueId;
  return values;
}

}  // namespace

ULONG EntryHeaderBytes(UdfVolume& Volume) {
  bool extended = Volume.Revision >= UDF_REVISION_200;
  return udf::EntryHeaderBytes(extended, !extended);
}

bool BuildFileEntry(UdfVolume& Volume, ULONG Node, UCHAR* Buffer, bool* IsFile) {
  NodeFacts facts;
  if (!ReadFacts(Volume, Node, &facts)) return false;
  BuildEntryHeader(SettledStamp(Volume), CommonValues(facts, false), Buffer);
  if (IsFile) *IsFile = facts.IsFile;
  return true;
}

bool BuildExtendedFileEntry(UdfVolume& Volume, ULONG Node, UCHAR* Buffer, bool* IsFile) {
  NodeFacts facts;
  if (!ReadFacts(Volume, Node, &facts)) return false;
  EntryValues values = CommonValues(facts, true);
  values.ObjectSize = facts.IsFile ? Volume.Nodes->SizeWithStreams(Node) : values.InformationLength;
  if (facts.IsNonAllocatable) values.ObjectSize = 0;
  values.StreamDirectory = StreamDirectoryOf(Volume, facts);
  BuildEntryHeader(SettledStamp(Volume), values, Buffer);
  if (IsFile) *IsFile = facts.IsFile;
  return true;
}

}  // namespace udfm
