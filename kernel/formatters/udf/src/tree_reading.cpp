// The tree readers both formatters share.
#include "udf/tree_reading.h"

#include <runtime/memory.h>

#include <cstring>

namespace udf {

// Turns structures read from disc into node table entries and in-memory copies: the label, the
// root, a directory's children and embedded bytes. A label field starting with 0 is empty and
// succeeds; an unknown compression value fails, leaving Out empty.
bool ReadVolumeLabel(const UCHAR* Field, ULONG FieldLength, WCHAR* Out, ULONG OutCharacters) {
  Out[0] = 0;
  UCHAR compression = Field[0];
  if (compression == 0) return true;
  if (compression != kCompression8 && compression != kCompression16) return false;
  return ReadDstring(Field, FieldLength, Out, OutCharacters);
}

bool MakeRootRecord(NodeTable& Nodes, const Extent& RootIcb, const WCHAR* Label, LocalTime Recorded) {
  NodeHeader root{};
  // An existing root is read first, so that its allocation record and the other fields not set
  // below survive the rewrite.
  if (Nodes.Nodes->RecordCount() == 0) {
    if (!Nodes.Nodes->AppendRecord()) return false;
    root.AllocationRecord = Nodes.NewAllocationRecord();
    if (root.AllocationRecord == 0xFFFFFFFF) return false;
  } else if (!Nodes.ReadNode(kRootNode, &root, nullptr, false)) {
    return false;
  }
  root.Kind = NODE_DIRECTORY;
  root.State = NODE_NOT_READ;
  root.CreationTime = root.ModificationTime = Recorded;
  root.Icb = RootIcb;
  root.Parent = kRootNode;
  root.Depth = 0;
  return Nodes.WriteNode(kRootNode, root, Label);
}

bool AddIdentifiedChild(NodeTable& Nodes, ULONG Directory, const FileIdentifierView& View, SHORT Partition) {
  UCHAR characteristics = View.Fid->FileCharacteristics;
  // Deleted and parent entries make no node but count as success, so a caller can go on to the
  // next.
  if (characteristics & (FID_DELETED | FID_PARENT)) return true;
  WCHAR name[kMaxLongName + 1];
  if (!View.NameLength || !FileIdentifierName(View, name, kMaxLongName + 1) || !name[0]) return false;
  ULONG depth = 0;
  if (!Nodes.GetIcb(Directory, nullptr, &depth, nullptr)) return false;
  NodeValues values{};
  values.Kind = (characteristics & FID_DIRECTORY) ? NODE_DIRECTORY : NODE_FILE;
  values.Attributes = (characteristics & FID_HIDDEN) ? NODE_HIDDEN : 0;
  values.Icb = ExtentFromLongAd(View.Fid->Icb);
  // The caller's partition, when given, replaces the one recorded in the identifier.
  if (Partition != kNoPartition) values.Icb.Partition = Partition;
  ULONG child;
  return Nodes.CreateInDirectory(Directory, name, values, depth, false, &child, nullptr);
}

bool KeepEmbeddedCopy(EmbeddedCopy** List, const UCHAR* Bytes, ULONG Length, ExtentList* Out) {
  auto* copy = static_cast<EmbeddedCopy*>(Rtl::malloc(sizeof(EmbeddedCopy)));
  if (!copy) return false;
  copy->Bytes = Length ? static_cast<UCHAR*>(Rtl::malloc(Length)) : nullptr;
  if (Length && !copy->Bytes) {
    Rtl::free(copy);
    return false;
  }
  if (Length) std::memcpy(copy->Bytes, Bytes, Length);
  copy->Length = Length;
  copy->Next = nullptr;
  // The extent refers to its copy by position in the list: with two copies already there, the new
  // one gets Block 2. Entries must therefore keep their order, and an empty copy still takes a
  // place.
  ULONG index = 0;
  EmbeddedCopy** tail = List;
  for (; *tail; tail = &(*tail)->Next) index++;
  *tail = copy;
  Extent e;
  e.Block = index;
  e.SetLength(Length);
  e.Partition = kEmbeddedPartition;
  return Out->PushBack(e);
}

}  // namespace udf
