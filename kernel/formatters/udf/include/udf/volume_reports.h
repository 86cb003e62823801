// What both formatters report alike of a mounted volume: the common fields of the file-system
// record, and the root's creation time and name (format names: udf/format_names.h).
#pragma once
#include <fscore/wire/file_system_info.h>
#include <udf/format_names.h>
#include <udf/node_table.h>

namespace udf {

// Type "UDF", version, signature and the revision's two bytes; every other byte zero.
void StartFileSystemInformation(FileSystemInformation* Out, USHORT Revision);
// The root's creation time (the core's volume serial number) and its name (the label).
void ReportRootInfo(NodeTable& Nodes, ULONG* Value, WCHAR* Label, ULONG LabelSize);

}  // namespace udf
