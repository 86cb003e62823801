// File identifier descriptors: one per entry of a directory, the parent entry first. A child
// whose entry has no block yet gets one here, so that its identifier can point at it.
#include "entries/entry_layout.h"
#include "entries/entry_writers.h"
#include "entries/file_identifier.h"
#include "structures/structure_writers.h"

namespace udfm {

using namespace udf;

namespace {
// The file in Directory whose stream directory Streams is; the directory itself when none is.
ULONG StreamOwner(UdfVolume& Volume, ULONG Streams, ULONG Directory) {
  // Only files are compared, and a child that is null or cannot be read is passed over, so one bad
  // node does not end the search.
  for (ULONG i = 0, n = Volume.Nodes->GetChildCount(Directory); i < n; i++) {
    ULONG child = Volume.Nodes->GetChild(Directory, i);
    NodeHeader header;
    if (child && Volume.Nodes->ReadNode(child, &header, nullptr, false) && header.Kind == NODE_FILE &&
        header.StreamDirectory == Streams)
      return child;
  }
  return Directory;
}
}  // namespace

// An entry counts as present only when its extent has a length, is recorded and lies in a
// partition (number 0 or higher). Anything else gets one fresh block, in partition 0 when the node
// names none.
bool EntryLocation(UdfVolume& Volume, ULONG Node, Extent* Icb) {
  UCHAR kind;
  if (!Volume.Nodes->GetIcb(Node, Icb, nullptr, &kind)) return false;
  if (Icb->Length() && Icb->Kind() == ExtentRecorded && Icb->Partition >= 0) return true;
  Extent fresh;
  if (!AllocateBlocks(Volume, Icb->Partition >= 0 ? Icb->Partition : 0, Volume.BlockBytes, false, &fresh))
    return false;
  *Icb = fresh;
  // Stored in the node at once, so that WriteNode later finds the place the identifier already
  // points at.
  return Volume.Nodes->SetIcb(Node, fresh);
}

// Sizes follow from 38 fixed bytes, a compression byte and the characters, padded to four: five
// 8-bit characters give 38 + 1 + 5 = 44, five wide ones 38 + 1 + 10 = 49, padded to 52.
ULONG IdentifierBytesForName(ULONG Characters, bool Wide) {
  return Characters ? FileIdentifierBytes(Characters, Wide, false) : 0;
}

ULONG BuildIdentifier(UdfVolume& Volume, UCHAR* Buffer, const IdentifierTarget& Target, ULONG Location) {
  FileIdentifierValues values{};
  values.Icb = ExtentToLongAd(Target.Icb);
  // Must follow the conversion, which assigns the whole long_ad and would wipe the id.
  StampUniqueId(&values.Icb, Target.UniqueId);
  values.Characteristics = Target.Characteristics;
  values.Name = Target.Name;
  return BuildFileIdentifierDescriptor(StampOf(Volume), values, Buffer, Location);
}

bool ListedInDirectory(UdfVolume& Volume, ULONG Directory, ULONG Child) {
  if (!Child) return false;
  if (Directory == Volume.Nodes->GetRoot() && Child == Volume.NonAllocatableNode &&
      Volume.Revision >= UDF_REVISION_200)
    return false;
  return Volume.Nodes->GetNameLength(Child, nullptr) != 0;
}

// Applies the same filter and sizes as ListChildren, so the sum matches what WriteDirectoryEntry
// lays out.
ULONGLONG DirectoryIdentifierBytes(UdfVolume& Volume, ULONG Directory) {
  ULONGLONG bytes = kParentIdentifierBytes;
  for (ULONG i = 0, n = Volume.Nodes->GetChildCount(Directory); i < n; i++) {
    ULONG child = Volume.Nodes->GetChild(Directory, i);
    if (!ListedInDirectory(Volume, Directory, child)) continue;
    ULONG size = FileIdentifierSize(Volume, child, false);
    // Zero cannot be mistaken for an empty directory, whose parent entry already takes bytes.
    if (!size) return 0;
    bytes += size;
  }
  return bytes;
}

ULONG FileIdentifierSize(UdfVolume& Volume, ULONG Node, bool Parent) {
  if (Parent) return kParentIdentifierBytes;
  WCHAR name[kMaxLongName + 1];
  ULONG characters = Volume.Nodes->GetNameLength(Node, nullptr);
  if (!characters || !Volume.Nodes->GetName(Node, name, kMaxLongName + 1)) return 0;
  // One character that needs 16 bits makes the whole name wide.
  return IdentifierBytesForName(characters, NeedsUnicode16(name));
}

bool BuildFileIdentifier(UdfVolume& Volume, ULONG Node, UCHAR* Buffer, bool Parent, ULONG Location, ULONG* Size) {
  NodeHeader header;
  if (!Volume.Nodes->ReadNode(Node, &header, nullptr, false)) return false;
  IdentifierTarget target{};
  WCHAR name[kMaxLongName + 1];
  ULONG pointee = Node;
  if (Parent) {
    // The root is its own parent; a file's stream directory names the file.
    if (Node != Volume.Nodes->GetRoot()) pointee = header.Parent;
    if (header.Kind == NODE_DIRECTORY && (header.Attributes & NODE_STREAM))
      pointee = StreamOwner(Volume, Node, header.Parent);
    // The header is read again for the node pointed at, so that the unique id taken below is the
    // parent's or owner's, not that of Node.
    if (pointee != Node && !Volume.Nodes->ReadNode(pointee, &header, nullptr, false)) return false;
    target.Characteristics = FID_DIRECTORY | FID_PARENT;
  } else {
    if (!Volume.Nodes->GetNameLength(Node, nullptr) || !Volume.Nodes->GetName(Node, name, kMaxLongName + 1))
      return false;
    target.Name = name;
    if (header.Attributes & NODE_HIDDEN) target.Characteristics |= FID_HIDDEN;
    if (header.Kind == NODE_DIRECTORY) target.Characteristics |= FID_DIRECTORY;
  }
  // May allocate: a child not written yet gets its block here, before its own entry exists.
  if (!EntryLocation(Volume, pointee, &target.Icb)) return false;
  target.UniqueId = header.UniqueId;
  ULONG size = BuildIdentifier(Volume, Buffer, target, Location);
  if (Size) *Size = size;
  return size != 0;
}

}  // namespace udfm
