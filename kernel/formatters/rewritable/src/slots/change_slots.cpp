// Changing what the tree records of a node: its attributes and its name or place.
#include <fscore/operation.h>

#include "slots/slot_entries.h"

namespace udfm {

namespace {
// The attributes a caller may set; stream and Non-Allocatable Space marks belong to the
// volume's structure and are kept as they are.
constexpr UCHAR kSettableAttributes = udf::NODE_READ_ONLY | udf::NODE_HIDDEN | udf::NODE_SYSTEM | udf::NODE_ARCHIVE;
constexpr UCHAR kStructuralAttributes = udf::NODE_STREAM | udf::NODE_NON_ALLOCATABLE;
}  // namespace

BOOLEAN UdfSetAttribs(DRIVE Drive, PathRecord* Path, ULONG KeepMask, UCHAR Attributes) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  if (!volume || !components || !HasRoomFor(*volume, kNoMargin)) return FALSE;
  NoteActivity(*volume);
  if (!volume->Writer || !volume->Writer->AcceptsWrites() || !OpenIntegrity(*volume)) return FALSE;
  udf::NodeInfo info;
  if (!volume->Nodes->GetAttribs(components, &info) || (info.Attributes & udf::NODE_NON_ALLOCATABLE)) return FALSE;
  UCHAR keep = UCHAR((KeepMask & kSettableAttributes) | kStructuralAttributes);
  UCHAR set = UCHAR(Attributes & kSettableAttributes);
  return volume->Nodes->SetAttributesByPath(components, keep, set, info.ModificationTime, info.CreationTime);
}

BOOLEAN UdfRename(DRIVE Drive, PathRecord* NewPath, PathRecord* OldPath) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* newComponents = ComponentsOf(NewPath);
  const WCHAR* const* oldComponents = ComponentsOf(OldPath);
  if (!volume || !newComponents || !oldComponents || !HasRoomFor(*volume, kNoMargin)) return FALSE;
  NoteActivity(*volume);
  if (!OpenIntegrity(*volume)) return FALSE;
  udf::NodeInfo info, parent;
  if (!volume->Nodes->GetAttribs(oldComponents, &info) || (info.Attributes & udf::NODE_NON_ALLOCATABLE)) return FALSE;
  // A node named as the volume's own file in the root would be taken for it at the next mount.
  if (LookupParent(*volume, newComponents, &parent) && parent.Id == volume->Nodes->GetRoot() &&
      udf::IsNonAllocatableName(LastComponent(newComponents)))
    return FALSE;
  bool failedAfterChange = false;
  if (volume->Nodes->Rename(newComponents, oldComponents, &failedAfterChange)) return TRUE;
  if (failedAfterChange) fscore::ReportException(RESULT_NORESOURCES);
  return FALSE;
}

}  // namespace udfm
