// Slots that look at the tree or count opens without writing anything: the layer's lookups on
// this volume's node table. Extents are never handed out.
#include "slots/slot_entries.h"

namespace udfa {

// Answers path and open-file queries by resolving the drive to its volume and handing the node
// table, and where needed the open-file table, to the shared udf helpers. A drive without a usable
// volume gives FALSE, a null handle or size 0, and the two VOID slots do nothing. Opening puts a
// file under its node id in the open-file table, which later calls search with the id taken from
// the handle. Close and commit also pass on whether the volume is writable now, a test that
// reports no exception.
BOOLEAN UdfaExists(DRIVE Drive, PathRecord* Path) {
  UdfaVolume* volume = EnterSlot(Drive);
  return volume && udf::PathExists(*volume->Nodes, ComponentsOf(Path));
}

BOOLEAN UdfaGetAttribs(DRIVE Drive, PathRecord* Path, WCHAR* LongName, ULONG LongNameSize, WCHAR* ShortName,
                       ULONG* Attributes, ULONG, LONG* ModifiedTime, ULONGLONG* Size) {
  UdfaVolume* volume = EnterSlot(Drive);
  return volume && udf::ReportAttribs(*volume->Nodes, volume->OpenFiles, ComponentsOf(Path),
                                      {LongName, LongNameSize, ShortName, Attributes, ModifiedTime, Size});
}

// The position of a find lives in the caller's two cursor words, not in the volume; UdfaFindNext
// must be given the pair this call filled.
BOOLEAN UdfaInitFind(DRIVE Drive, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh) {
  UdfaVolume* volume = EnterSlot(Drive);
  return volume && udf::StartFind(*volume->Nodes, ComponentsOf(Path), CursorLow, CursorHigh);
}

BOOLEAN UdfaFindNext(DRIVE Drive, ULONG* CursorLow, ULONG* CursorHigh, WCHAR* LongName, ULONG LongNameSize,
                     WCHAR* ShortName, ULONG* Attributes, ULONG, LONG* ModifiedTime, ULONGLONG* Size) {
  UdfaVolume* volume = EnterSlot(Drive);
  return volume && udf::FindNextChild(*volume->Nodes, CursorLow, CursorHigh,
                                      {LongName, LongNameSize, ShortName, Attributes, ModifiedTime, Size});
}

BOOLEAN UdfaParseName(DRIVE Drive, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context) {
  UdfaVolume* volume = EnterSlot(Drive);
  return volume && udf::ParsePathNames(*volume->Nodes, ComponentsOf(Path), Callback, Context);
}

DRIVE_FILE UdfaOpen(DRIVE Drive, PathRecord* Path) {
  UdfaVolume* volume = EnterSlot(Drive);
  return volume ? udf::OpenByPath(*volume->Nodes, volume->OpenFiles, ComponentsOf(Path)) : nullptr;
}

VOID UdfaClose(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime) {
  UdfaVolume* volume = EnterSlot(Drive);
  // WritableNow is used instead of BeginChange because closing must work on a protected volume
  // too, without raising a write-protect exception.
  if (volume) udf::CloseOpenFile(*volume->Nodes, volume->OpenFiles, NodeIdOf(File), ModifiedTime, WritableNow(*volume));
}

VOID UdfaCommit(DRIVE Drive, DRIVE_FILE File, LONGLONG* ModifiedTime) {
  UdfaVolume* volume = EnterSlot(Drive);
  const ULONG id = NodeIdOf(File);
  // A handle whose node is not in the open-file table is ignored, so no modification is recorded
  // for it.
  if (volume && FindOpenFile(volume->OpenFiles, id))
    udf::RecordModification(*volume->Nodes, id, ModifiedTime, WritableNow(*volume));
}

ULONGLONG UdfaGetSize(DRIVE Drive, DRIVE_FILE File) {
  UdfaVolume* volume = EnterSlot(Drive);
  // A size of 0 can mean an empty file or a drive with no usable volume; the caller cannot tell
  // them apart here.
  return volume ? udf::OpenFileSize(*volume->Nodes, volume->OpenFiles, NodeIdOf(File)) : 0;
}

// The output pointers are left untouched, so callers must test the result before using them.
BOOLEAN UdfaGetExtent(DRIVE, DRIVE_FILE, ULONG*, ULONG*, ULONG*, ULONG*) { return FALSE; }

}  // namespace udfa
