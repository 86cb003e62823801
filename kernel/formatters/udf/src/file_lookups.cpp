// The file slots' lookups both formatters share.
#include <udf/file_lookups.h>

#include <fscore/operation.h>
#include <udf/names.h>

namespace udf {

namespace {
// Attribute bits the core reads besides the node's own.
constexpr ULONG kDirectoryAttribute = 0x10;
constexpr ULONG kOpenAttribute = 0x40;
// Characters of a stored name handed to a name callback, terminator included.
constexpr ULONG kParsedNameCharacters = 257;

// Size counts characters, terminator included: a longer name is cut to Size - 1 and still
// terminated.
void CopyWide(const WCHAR* From, WCHAR* To, ULONG Size) {
  if (!To || !Size) return;
  ULONG n = 0;
  for (; n + 1 < Size && From[n]; n++) To[n] = From[n];
  To[n] = 0;
}

// Null pointers in Out mark values the caller does not want, and they are skipped.
void Report(NodeTable& Nodes, const NodeInfo& Info, const NodeReport& Out) {
  CopyWide(Info.LongName, Out.LongName, Out.LongNameSize);
  if (Out.ShortName) {
    // A table on write-once media keeps no aliases: they are made when asked for.
    WCHAR alias[kShortNameBufferCharacters] = {};
    if (Nodes.Budget) {
      if (!Nodes.GetShortName(Info.Id, alias)) alias[0] = 0;
    } else {
      ULONG n = 0;
      // Going through UCHAR keeps bytes from 0x80 up from being sign-extended into other
      // characters.
      for (; n < kMaxShortNameBytes && Info.ShortName[n]; n++) alias[n] = UCHAR(Info.ShortName[n]);
      alias[n] = 0;
    }
    CopyWide(alias, Out.ShortName, kShortNameBufferCharacters);
  }
  if (Out.Attributes) *Out.Attributes = Info.Attributes | (Info.Kind == NODE_DIRECTORY ? kDirectoryAttribute : 0);
  if (Out.ModifiedTime) *Out.ModifiedTime = Info.ModificationTime;
  if (Out.Size) *Out.Size = Info.Size;
}
}  // namespace

// A record without the expected tag gives null, which the lookups taking a Path from here treat as
// failure.
const WCHAR* const* ComponentsOf(PathRecord* Path) {
  if (!Path || Path->Tag != PATH_RECORD_TAG) return nullptr;
  return Path->Components;
}

// The handle is the node's number carried in a pointer. A value beyond 32 bits gives 0 instead of
// being cut to some other node's number.
ULONG NodeIdOf(DRIVE_FILE File) {
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(File);
  return value <= 0xFFFFFFFF ? ULONG(value) : 0;
}

// Gives null for an empty path, which has no last component.
const WCHAR* LastComponent(const WCHAR* const* Path) {
  const WCHAR* last = Path[0];
  for (ULONG i = 1; last && Path[i] && i <= PATH_MAX_COMPONENTS; i++) last = Path[i];
  return last;
}

// Looks up the path with its last component cut off, using a copy of the pointers so that Path
// stays intact: A, B, C looks up A, B. An empty path has no parent and fails.
bool LookupParent(NodeTable& Nodes, const WCHAR* const* Path, NodeInfo* Parent) {
  const WCHAR* parent[PATH_MAX_COMPONENTS + 1];
  ULONG n = 0;
  while (Path[n]) {
    if (n >= PATH_MAX_COMPONENTS) return false;
    parent[n] = Path[n];
    n++;
  }
  if (n == 0) return false;
  parent[n - 1] = nullptr;
  return Nodes.GetAttribs(parent, Parent);
}

bool PathExists(NodeTable& Nodes, const WCHAR* const* Path) {
  ULONG id;
  return Path && Nodes.LookupPath(Path, &id);
}

bool ReportAttribs(NodeTable& Nodes, OpenFileMap* Open, const WCHAR* const* Path, const NodeReport& Out) {
  NodeInfo info;
  if (!Path || !Nodes.GetAttribs(Path, &info)) return false;
  Report(Nodes, info, Out);
  // Must follow Report, which assigns *Attributes and would wipe out the bit.
  if (Out.Attributes && FindOpenFile(Open, info.Id)) *Out.Attributes |= kOpenAttribute;
  return true;
}

// The cursor is the directory's node number in the low half and the index of the next child in the
// high half; FindNextChild needs no other state.
bool StartFind(NodeTable& Nodes, const WCHAR* const* Path, ULONG* CursorLow, ULONG* CursorHigh) {
  NodeInfo info;
  if (!Path || !CursorLow || !CursorHigh) return false;
  if (!Nodes.GetAttribs(Path, &info) || info.Kind != NODE_DIRECTORY) return false;
  *CursorLow = info.Id;
  *CursorHigh = 0;
  return true;
}

bool FindNextChild(NodeTable& Nodes, ULONG* CursorLow, ULONG* CursorHigh, const NodeReport& Out) {
  if (!CursorLow || !CursorHigh) return false;
  NodeInfo info;
  // A child whose entry cannot be read is passed over (the user was told): the rest of the
  // directory still lists.
  while (*CursorHigh < Nodes.GetChildCount(*CursorLow)) {
    // The index moves on before the child is read, so an unreadable child is passed once and not
    // tried again.
    const ULONG index = (*CursorHigh)++;
    if (!Nodes.EnumerateChild(*CursorLow, index, &info)) continue;
    if (info.Id == 0 || (info.Attributes & NODE_NON_ALLOCATABLE)) continue;
    Report(Nodes, info, Out);
    return true;
  }
  return false;
}

// Each success takes one reference that CloseOpenFile must give back. A file already open shares
// its entry, and only a new one can fail for lack of memory.
DRIVE_FILE OpenByPath(NodeTable& Nodes, OpenFileMap* Open, const WCHAR* const* Path) {
  NodeInfo info;
  if (!Path || !Nodes.GetAttribs(Path, &info)) return nullptr;
  if (info.Kind != NODE_FILE || (info.Attributes & NODE_NON_ALLOCATABLE)) return nullptr;
  if (OpenFile* open = FindOpenFile(Open, info.Id)) {
    open->RefCount++;
    return FileOfNode(info.Id);
  }
  if (!InsertOpenFile(Open, info.Id, info.ModificationTime)) {
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  return FileOfNode(info.Id);
}

// Writes only if a time is given, it differs from the stored one and the volume is writable;
// creation time and size are passed back as read.
void RecordModification(NodeTable& Nodes, ULONG Id, const LONGLONG* ModifiedTime, bool Writable) {
  if (!ModifiedTime) return;
  NodeInfo info;
  LocalTime time = LocalTime(*ModifiedTime);
  if (!Nodes.GetNodeInfo(Id, &info) || info.ModificationTime == time || !Writable) return;
  Nodes.SetNodeAttributes(Id, 0xFF, 0, info.CreationTime, time, info.Size, true);
}

// A given time is recorded at each close, not just the last, and before the entry can go away.
// Closing a file that is not open does nothing.
void CloseOpenFile(NodeTable& Nodes, OpenFileMap* Open, ULONG Id, const LONGLONG* ModifiedTime, bool Writable) {
  OpenFile* open = FindOpenFile(Open, Id);
  if (!open) return;
  RecordModification(Nodes, Id, ModifiedTime, Writable);
  if (--open->RefCount == 0) RemoveOpenFile(Open, Id);
}

// 0 means not open, unreadable or truly empty; the result does not tell which. Each successful
// BeginNodeAccess is paired with EndNodeAccess.
ULONGLONG OpenFileSize(NodeTable& Nodes, OpenFileMap* Open, ULONG Id) {
  if (!FindOpenFile(Open, Id)) return 0;
  NodeAccess access;
  if (!Nodes.BeginNodeAccess(Id, &access)) return 0;
  ULONGLONG size = access.Header.TotalLength;
  Nodes.EndNodeAccess(&access, kEndAccessOnly);
  return size;
}

}  // namespace udf
