// What both formatters do the same way when they read a volume's tree into the node table: the
// label from the file set descriptor, the root's record, a directory's child from its file
// identifier, and embedded file data kept in memory.
#pragma once
#include <udf/descriptor_reader.h>
#include <udf/node_table.h>

namespace udf {

// The label from a logical volume identifier: compression 8 or 16, or 0 for none (an empty
// label). False for any other compression.
bool ReadVolumeLabel(const UCHAR* Field, ULONG FieldLength, WCHAR* Out, ULONG OutCharacters);
// Record 0 of the table, the root directory, not read yet, with the label as its name.
bool MakeRootRecord(NodeTable& Nodes, const Extent& RootIcb, const WCHAR* Label, LocalTime Recorded);
// The node a file identifier names, created in Directory; identifiers of deleted entries and
// of the parent are passed over (true). Partition, unless kNoPartition, replaces the one the
// identifier's ICB records.
bool AddIdentifiedChild(NodeTable& Nodes, ULONG Directory, const FileIdentifierView& View, SHORT Partition);
// A copy of embedded file data appended to the list; Out gets the extent that names it.
bool KeepEmbeddedCopy(EmbeddedCopy** List, const UCHAR* Bytes, ULONG Length, ExtentList* Out);

}  // namespace udf
