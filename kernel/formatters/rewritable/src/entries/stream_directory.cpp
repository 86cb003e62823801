// The system stream directory of a UDF 2.00 and later volume: an extended file entry with its
// identifiers embedded, the parent entry pointing at itself and, when the system keeps defects
// itself, the Non-Allocatable Space as a metadata stream.
#include <cstring>

#include "entries/entry_layout.h"
#include "entries/entry_writers.h"
#include "entries/file_identifier.h"
#include "structures/structure_writers.h"

namespace udfm {

using namespace udf;

namespace {
const WCHAR kNonAllocatableStreamName[] = u"*UDF Non-Allocatable Space";
// Value of NonAllocatableNode when the volume has no such node.
constexpr ULONG kNoNode = 0xFFFFFFFF;

// The stream directory's entry: embedded identifiers of Bytes bytes, the root's times and
// read-only attribute.
void BuildStreamDirectoryEntry(UdfVolume& Volume, const NodeHeader& Root, UCHAR* Block, ULONG Bytes) {
  EntryValues values{};
  values.Extended = true;
  values.FileType = FILE_TYPE_STREAM_DIRECTORY;
  values.Flags = USHORT(ICB_FLAG_AD_IN_ICB) | USHORT(ICB_FLAG_SYSTEM);
  values.Permissions = (Root.Attributes & NODE_READ_ONLY) ? kPermissionsReadOnly : kPermissionsWritable;
  values.LinkCount = kSystemStreamDirectoryLinks;
  // There is a single stream of data here, so the object size equals the information length.
  values.InformationLength = Bytes;
  values.ObjectSize = Bytes;
  values.Access = Root.ModificationTime;
  values.Modification = Root.ModificationTime;
  values.Creation = Root.CreationTime;
  values.Attribute = Root.CreationTime;
  BuildEntryHeader(SettledStamp(Volume), values, Block);
  // Set before the caller seals the block, as the seal has to come after the last change to the
  // entry.
  reinterpret_cast<ExtendedFileEntry*>(Block)->LengthOfAllocationDescriptors = Bytes;
}
}  // namespace

bool WriteStreamDirectory(UdfVolume& Volume) {
  // A revision below 2.00 or an extent without length means there is nothing to write, which
  // counts as success.
  if (Volume.Revision < UDF_REVISION_200 || !Volume.StreamDirectoryIcb.Length()) return true;
  Extent icb = Volume.StreamDirectoryIcb;
  if (icb.Kind() != ExtentRecorded || icb.Partition < 0) {
    if (!AllocateBlocks(Volume, icb.Partition >= 0 ? icb.Partition : 0, Volume.BlockBytes, false, &icb)) return false;
    // Kept in the volume before anything is written, so a later call reuses this block instead of
    // allocating another.
    Volume.StreamDirectoryIcb = icb;
  }
  NodeHeader root;
  if (!Volume.Nodes->ReadNode(Volume.Nodes->GetRoot(), &root, nullptr, false)) return false;
  UCHAR* block = static_cast<UCHAR*>(Rtl::malloc(Volume.BlockBytes));
  if (!block) return false;
  std::memset(block, 0, Volume.BlockBytes);
  // The identifiers start right behind the fixed header, with no extended attributes between.
  ULONG at = kExtendedEntryBytes;
  IdentifierTarget parent{icb, 0, UCHAR(FID_DIRECTORY | FID_PARENT), nullptr};
  // Being embedded, the identifiers lie in the entry's own block, so that block is the location
  // for both.
  ULONG size = BuildIdentifier(Volume, block + at, parent, icb.Block);
  bool ok = size != 0;
  at += size;
  // Without a writer, the system is taken to keep the defects.
  bool keepsDefects = !Volume.Writer || !Volume.Writer->DriveSpares();
  if (ok && keepsDefects && Volume.NonAllocatableNode != kNoNode) {
    NodeHeader space;
    IdentifierTarget stream{{}, 0, FID_METADATA, kNonAllocatableStreamName};
    // The space's entry may get its block here, so the identifier has a target even before that
    // node is written.
    ok = Volume.Nodes->ReadNode(Volume.NonAllocatableNode, &space, nullptr, false) &&
         EntryLocation(Volume, Volume.NonAllocatableNode, &stream.Icb);
    stream.UniqueId = space.UniqueId;
    if (ok) {
      Volume.NonAllocatableIcb = stream.Icb;
      size = BuildIdentifier(Volume, block + at, stream, icb.Block);
      ok = size != 0;
      at += size;
    }
  }
  if (ok) {
    // Only the identifier bytes count: a parent entry of 40 and, with 8-bit characters, the
    // 26-character stream name at 38 + 1 + 26 = 65, padded to 68, give 108.
    BuildStreamDirectoryEntry(Volume, root, block, at - kExtendedEntryBytes);
    SealEntryBlock(Volume, block, icb.Block, true);
    // The whole block is written, zeroed tail included, with the root passed as the owning node.
    ok = WriteExtentBytes(Volume, icb, block, Volume.BlockBytes, Volume.Nodes->GetRoot());
  }
  Rtl::free(block);
  return ok;
}

}  // namespace udfm
