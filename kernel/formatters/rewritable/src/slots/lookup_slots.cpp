// Slots that look at the tree without changing it: existence, attributes, enumeration, the
// names of a path's components, and extents (which this formatter never hands out).
#include "slots/slot_entries.h"

namespace udfm {

namespace {
// Attribute bits the core reads besides the node's own.
constexpr ULONG kDirectoryAttribute = 0x10;
constexpr ULONG kOpenAttribute = 0x40;
// Characters of a stored name handed to a name callback, terminator included.
constexpr ULONG kParsedNameCharacters = 257;

void CopyWide(const WCHAR* From, WCHAR* To, ULONG Size) {
  if (!To || !Size) return;
  ULONG n = 0;
  for (; n + 1 < Size && From[n]; n++) To[n] = From[n];
  To[n] = 0;
}

// What the attribute and enumeration slots report of a node.
void Report(const udf::NodeInfo& Info, WCHAR* LongName, ULONG LongNameSize, WCHAR* ShortName, ULONG* Attributes,
            LONG* ModifiedTime, ULONGLONG* Size) {
  CopyWide(Info.LongName, LongName, LongNameSize);
  if (ShortName) {
    ULONG n = 0;
    for (; n < udf::kMaxShortNameBytes && Info.ShortName[n]; n++) ShortName[n] = UCHAR(Info.ShortName[n]);
    ShortName[n] = 0;
  }
  if (Attributes) *Attributes = Info.Attributes | (Info.Kind == udf::NODE_DIRECTORY ? kDirectoryAttribute : 0);
  if (ModifiedTime) *ModifiedTime = Info.ModificationTime;
  if (Size) *Size = Info.Size;
}
}  // namespace

BOOLEAN UdfExists(DRIVE Drive, PathRecord* Path) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  ULONG id;
  return volume && components && volume->Nodes->LookupPath(components, &id);
}

// The creation time the reserved argument stands for cannot travel back through a value
// argument; the core passes 0 there and reads nothing back.
BOOLEAN UdfGetAttribs(DRIVE Drive, PathRecord* Path, WCHAR* LongName, ULONG LongNameSize, WCHAR* ShortName,
                      ULONG* Attributes, ULONG, LONG* ModifiedTime, ULONGLONG* Size) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo info;
  if (!volume || !components || !volume->Nodes->GetAttribs(components, &info)) return FALSE;
  Report(info, LongName, LongNameSize, ShortName, Attributes, ModifiedTime, Size);
  if (Attributes && FindOpenFile(volume->OpenFiles, info.Id)) *Attributes |= kOpenAttribute;
  return TRUE;
}

BOOLEAN UdfInitFind(DRIVE Drive, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  udf::NodeInfo info;
  if (!volume || !components || !CursorLow || !CursorHigh) return FALSE;
  if (!volume->Nodes->GetAttribs(components, &info) || info.Kind != udf::NODE_DIRECTORY) return FALSE;
  *CursorLow = info.Id;
  *CursorHigh = 0;
  return TRUE;
}

BOOLEAN UdfFindNext(DRIVE Drive, ULONG* CursorLow, ULONG* CursorHigh, WCHAR* LongName, ULONG LongNameSize,
                    WCHAR* ShortName, ULONG* Attributes, ULONG, LONG* ModifiedTime, ULONGLONG* Size) {
  UdfVolume* volume = EnterSlot(Drive);
  if (!volume || !CursorLow || !CursorHigh) return FALSE;
  udf::NodeInfo info;
  // Empty slots and the Non-Allocatable Space file are passed over, and so is a child whose
  // entry cannot be read (the user was told): the rest of the directory still lists.
  while (*CursorHigh < volume->Nodes->GetChildCount(*CursorLow)) {
    const ULONG index = (*CursorHigh)++;
    if (!volume->Nodes->EnumerateChild(*CursorLow, index, &info)) continue;
    if (info.Id == 0 || (info.Attributes & udf::NODE_NON_ALLOCATABLE)) continue;
    Report(info, LongName, LongNameSize, ShortName, Attributes, ModifiedTime, Size);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN UdfParseName(DRIVE Drive, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context) {
  UdfVolume* volume = EnterSlot(Drive);
  const WCHAR* const* components = ComponentsOf(Path);
  if (!volume || !components) return FALSE;
  NodeTable& nodes = *volume->Nodes;
  ULONG current = nodes.GetRoot();
  for (ULONG i = 0; components[i]; i++) {
    udf::NodeInfo info;
    // A file ends the walk: what follows it is not looked up.
    if (!nodes.GetNodeInfo(current, &info) || info.Kind != udf::NODE_DIRECTORY) return FALSE;
    ULONG child;
    if (!nodes.FindChild(current, components[i], &child)) return FALSE;
    WCHAR stored[kParsedNameCharacters];
    if (!nodes.GetName(child, stored, kParsedNameCharacters)) return FALSE;
    if (Callback) Callback(stored, nullptr, Context);
    current = child;
  }
  return TRUE;
}

BOOLEAN UdfGetExtent(DRIVE, DRIVE_FILE, ULONG*, ULONG*, ULONG*, ULONG*) { return FALSE; }

}  // namespace udfm
