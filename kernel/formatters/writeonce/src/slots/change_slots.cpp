// Changing what the tree records of a node: its attributes, its name or place, and the
// volume's label.
#include <fscore/operation.h>

#include "slots/slot_entries.h"

namespace udfa {

namespace {
// The attributes a caller may set; the stream mark belongs to the volume's structure.
constexpr UCHAR kSettableAttributes = udf::NODE_READ_ONLY | udf::NODE_HIDDEN | udf::NODE_SYSTEM | udf::NODE_ARCHIVE;
constexpr UCHAR kStructuralAttributes = udf::NODE_STREAM;
}  // namespace

// The node is looked up before BeginChange, so a path that does not exist fails without restarting
// the auto-flush deadline or reopening a closed session.
BOOLEAN UdfaSetAttribs(DRIVE Drive, PathRecord* Path, ULONG KeepMask, UCHAR Attributes) {
  UdfaVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo info;
  if (!volume || !components || !volume->Nodes->GetAttribs(components, &info)) return FALSE;
  if (!BeginChange(*volume, BlocksToBytes(*volume, kChangeMarginBlocks))) return FALSE;
  // The stream mark is put into the keep mask whatever the caller passed: a KeepMask of 0 still
  // yields NODE_STREAM alone. Bits outside the settable four are dropped here and from the set
  // value, so a caller can neither clear nor add the mark.
  const UCHAR keep = UCHAR((KeepMask & kSettableAttributes) | kStructuralAttributes);
  const UCHAR set = UCHAR(Attributes & kSettableAttributes);
  if (!volume->Nodes->SetAttributesByPath(components, keep, set, info.ModificationTime, info.CreationTime))
    return FALSE;
  EndChange(*volume);
  return TRUE;
}

BOOLEAN UdfaRename(DRIVE Drive, PathRecord* NewPath, PathRecord* OldPath) {
  UdfaVolume* volume = EnterSlot(Drive);
  const WCHAR* const* newComponents = ComponentsOf(NewPath);
  const WCHAR* const* oldComponents = ComponentsOf(OldPath);
  if (!volume || !newComponents || !oldComponents) return FALSE;
  if (!BeginChange(*volume, BlocksToBytes(*volume, kChangeMarginBlocks))) return FALSE;
  bool failedAfterChange = false;
  if (volume->Nodes->Rename(newComponents, oldComponents, &failedAfterChange)) {
    EndChange(*volume);
    return TRUE;
  }
  // A rename can fail with the tree already altered. The volume is then marked open as after a
  // success, though the caller still gets FALSE; a failure that altered nothing skips both steps.
  if (failedAfterChange) {
    fscore::ReportException(RESULT_NORESOURCES);
    EndChange(*volume);
  }
  return FALSE;
}

BOOLEAN UdfaSetMediaInfo(DRIVE Drive, const WCHAR* Label) {
  UdfaVolume* volume = EnterSlot(Drive);
  // The label is tested before BeginChange, so a null one is refused without touching the session
  // or the deadline.
  if (!volume || !Label || !BeginChange(*volume, BlocksToBytes(*volume, kChangeMarginBlocks))) return FALSE;
  if (!volume->Nodes->SetLabel(Label)) return FALSE;
  EndChange(*volume);
  return TRUE;
}

}  // namespace udfa
