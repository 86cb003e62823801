// Slots that look at the tree without changing it: existence, attributes, enumeration, the
// names of a path's components (the layer's lookups), and extents (which this formatter never
// hands out).
#include "slots/slot_entries.h"

namespace udfm {

BOOLEAN UdfExists(DRIVE Drive, PathRecord* Path) {
  UdfVolume* volume = EnterSlot(Drive);
  return volume && udf::PathExists(*volume->Nodes, ComponentsOf(Path));
}

// The creation time the reserved argument stands for cannot travel back through a value
// argument; the core passes 0 there and reads nothing back.
BOOLEAN UdfGetAttribs(DRIVE Drive, PathRecord* Path, WCHAR* LongName, ULONG LongNameSize, WCHAR* ShortName,
                      ULONG* Attributes, ULONG, LONG* ModifiedTime, ULONGLONG* Size) {
  UdfVolume* volume = EnterSlot(Drive);
  return volume && udf::ReportAttribs(*volume->Nodes, volume->OpenFiles, ComponentsOf(Path),
                                      {LongName, LongNameSize, ShortName, Attributes, ModifiedTime, Size});
}

BOOLEAN UdfInitFind(DRIVE Drive, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh) {
  UdfVolume* volume = EnterSlot(Drive);
  return volume && udf::StartFind(*volume->Nodes, ComponentsOf(Path), CursorLow, CursorHigh);
}

BOOLEAN UdfFindNext(DRIVE Drive, ULONG* CursorLow, ULONG* CursorHigh, WCHAR* LongName, ULONG LongNameSize,
                    WCHAR* ShortName, ULONG* Attributes, ULONG, LONG* ModifiedTime, ULONGLONG* Size) {
  UdfVolume* volume = EnterSlot(Drive);
  return volume && udf::FindNextChild(*volume->Nodes, CursorLow, CursorHigh,
                                      {LongName, LongNameSize, ShortName, Attributes, ModifiedTime, Size});
}

BOOLEAN UdfParseName(DRIVE Drive, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context) {
  UdfVolume* volume = EnterSlot(Drive);
  return volume && udf::ParsePathNames(*volume->Nodes, ComponentsOf(Path), Callback, Context);
}

BOOLEAN UdfGetExtent(DRIVE, DRIVE_FILE, ULONG*, ULONG*, ULONG*, ULONG*) { return FALSE; }

}  // namespace udfm
