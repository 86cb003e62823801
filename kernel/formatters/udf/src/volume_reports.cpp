// The volume reports both formatters share.
#include <udf/volume_reports.h>

#include <cstring>

namespace udf {

void StartFileSystemInformation(FileSystemInformation* Out, USHORT Revision) {
  static constexpr char kType[] = "UDF";
  std::memset(Out, 0, sizeof(*Out));
  std::memcpy(Out->TypeName, kType, sizeof(kType));
  Out->Version = FSINFO_VERSION;
  Out->Signature = FSINFO_SIGNATURE;
  Out->RevisionMajor = USHORT(Revision >> 8);
  Out->RevisionMinor = USHORT(Revision & 0xFF);
}

void ReportRootInfo(NodeTable& Nodes, ULONG* Value, WCHAR* Label, ULONG LabelSize) {
  NodeInfo root;
  const bool haveRoot = Nodes.GetNodeInfo(Nodes.GetRoot(), &root);
  if (Value) *Value = haveRoot ? ULONG(root.CreationTime) : 0;
  if (Label && LabelSize && !Nodes.GetName(Nodes.GetRoot(), Label, LabelSize)) Label[0] = 0;
}

}  // namespace udf
