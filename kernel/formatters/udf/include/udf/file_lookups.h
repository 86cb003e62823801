// What the file slots of both formatters do alike on the node table: the path argument and the
// file value the core passes, and the slots that look at the tree or count opens without
// writing anything (existence, attributes, enumeration, the names of a path, open and close).
#pragma once
#include <fscore/drive_table.h>
#include <fscore/path_record.h>
#include <udf/node_table.h>
#include <udf/open_file_map.h>
#include <udf/path_names.h>

namespace udf {

// The component list of a path argument; null for a missing or foreign record.
const WCHAR* const* ComponentsOf(PathRecord* Path);
// The node id the core holds as a file; 0 for a value no node can have.
ULONG NodeIdOf(DRIVE_FILE File);
inline DRIVE_FILE FileOfNode(ULONG Id) { return reinterpret_cast<DRIVE_FILE>(ULONG_PTR(Id)); }
// The last component of a path that has one.
const WCHAR* LastComponent(const WCHAR* const* Path);
// The node that holds the path's last component (the root for a single component); false
// for the root itself or a parent that does not exist.
bool LookupParent(NodeTable& Nodes, const WCHAR* const* Path, NodeInfo* Parent);

// Where the attribute and enumeration slots report a node; any pointer may be null.
struct NodeReport {
  WCHAR* LongName;
  ULONG LongNameSize;
  WCHAR* ShortName;
  ULONG* Attributes;
  LONG* ModifiedTime;
  ULONGLONG* Size;
};

bool PathExists(NodeTable& Nodes, const WCHAR* const* Path);
// The node at the path; an open file gains the open attribute.
bool ReportAttribs(NodeTable& Nodes, OpenFileMap* Open, const WCHAR* const* Path, const NodeReport& Out);
// The cursor of a directory's enumeration.
bool StartFind(NodeTable& Nodes, const WCHAR* const* Path, ULONG* CursorLow, ULONG* CursorHigh);
// The next child the cursor reaches, passing over empty slots, the Non-Allocatable Space file
// and children whose entry cannot be read.
bool FindNextChild(NodeTable& Nodes, ULONG* CursorLow, ULONG* CursorHigh, const NodeReport& Out);
// Opens the file at the path, counting references; null when it is no plain file
// (RESULT_NORESOURCES when the open could not be recorded).
DRIVE_FILE OpenByPath(NodeTable& Nodes, OpenFileMap* Open, const WCHAR* const* Path);
// A close or commit with a time records it as the file's modification time when the volume
// may be written (Writable); an unchanged time leaves the node as it is, so that reading a
// file queues nothing to write. Close drops one reference.
void RecordModification(NodeTable& Nodes, ULONG Id, const LONGLONG* ModifiedTime, bool Writable);
void CloseOpenFile(NodeTable& Nodes, OpenFileMap* Open, ULONG Id, const LONGLONG* ModifiedTime, bool Writable);
// The size of an open file's map; 0 for a file not open.
ULONGLONG OpenFileSize(NodeTable& Nodes, OpenFileMap* Open, ULONG Id);

}  // namespace udf
