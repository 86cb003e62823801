// Handlers of the file set descriptor (the label and the root), the file identifiers of a
// directory (its children) and the allocation extent descriptors of an entry's chain.
#include <udf/descriptor_reader.h>

#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

constexpr ULONG kFileSetBytes = sizeof(udf::FileSetDescriptor);

// The label from the logical volume identifier: compression 8 or 16, or 0 for none.
bool ReadLabel(const UCHAR* Field, ULONG FieldLength, WCHAR* Out, ULONG OutCharacters) {
  Out[0] = 0;
  UCHAR compression = Field[0];
  if (compression == 0) return true;
  if (compression != udf::kCompression8 && compression != udf::kCompression16) return false;
  return udf::ReadDstring(Field, FieldLength, Out, OutCharacters);
}

// Record 0 of the node table, the root, with the label as its name.
bool MakeRoot(UdfVolume& Volume, const WCHAR* Label, LocalTime Recorded) {
  udf::NodeHeader root{};
  if (Volume.NodeRecords.RecordCount() == 0) {
    if (!Volume.NodeRecords.AppendRecord()) return false;
    root.AllocationRecord = Volume.Nodes->NewAllocationRecord();
    if (root.AllocationRecord == 0xFFFFFFFF) return false;
  } else if (!Volume.Nodes->ReadNode(udf::kRootNode, &root, nullptr, false)) {
    return false;
  }
  root.Kind = udf::NODE_DIRECTORY;
  root.State = udf::NODE_NOT_READ;
  root.CreationTime = root.ModificationTime = Recorded;
  root.Icb = Volume.RootIcb;
  root.Parent = udf::kRootNode;
  root.Depth = 0;
  return Volume.Nodes->WriteNode(udf::kRootNode, root, Label);
}

}  // namespace

bool HandleFileSet(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* fsd = reinterpret_cast<const udf::FileSetDescriptor*>(In.Bytes);
  *Used = kFileSetBytes;
  CheckRevision(Volume, &fsd->DomainIdentifier, REVISION_KIND_DOMAIN);
  WCHAR label[sizeof(fsd->LogicalVolumeIdentifier) + 1];
  if (!ReadLabel(fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier), label, sizeof(label) / 2))
    return false;
  Volume.RootIcb = udf::ExtentFromLongAd(fsd->RootDirectoryIcb);
  Volume.StreamDirectoryIcb = udf::ExtentFromLongAd(fsd->SystemStreamDirectoryIcb);
  if (Volume.MetadataPartition) Volume.RootIcb.Partition = Volume.StreamDirectoryIcb.Partition = kMetadataReference;
  if (Volume.RootIcb.Length() == 0) return false;
  return MakeRoot(Volume, label, udf::TimestampToUnixTime(&fsd->RecordingDateAndTime));
}

bool HandleFileIdentifier(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  udf::FileIdentifierView view;
  if (udf::ReadFileIdentifier(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  *Used = view.TotalLength;
  UCHAR characteristics = view.Fid->FileCharacteristics;
  if (characteristics & (udf::FID_DELETED | udf::FID_PARENT)) return true;
  WCHAR name[udf::kMaxLongName + 1];
  if (!view.NameLength || !udf::FileIdentifierName(view, name, udf::kMaxLongName + 1) || !name[0]) return false;
  ULONG depth = 0;
  if (!Volume.Nodes->GetIcb(In.Node, nullptr, &depth, nullptr)) return false;
  udf::NodeValues values{};
  values.Kind = (characteristics & udf::FID_DIRECTORY) ? udf::NODE_DIRECTORY : udf::NODE_FILE;
  values.Attributes = (characteristics & udf::FID_HIDDEN) ? udf::NODE_HIDDEN : 0;
  values.Icb = udf::ExtentFromLongAd(view.Fid->Icb);
  if (Volume.MetadataPartition) values.Icb.Partition = kMetadataReference;
  ULONG child;
  return Volume.Nodes->CreateInDirectory(In.Node, name, values, depth, false, &child, nullptr);
}

bool HandleAllocationExtent(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  AllocationContext* context = In.Allocation;
  if (!context) return false;
  udf::AllocationExtentView view;
  if (udf::ReadAllocationExtent(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  *Used = sizeof(udf::AllocationExtentDescriptor) + view.Length;
  udf::NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(context->Node, &access)) return false;
  bool recorded = Volume.Nodes->AddAedBlock(&access, In.Within->Block + In.Offset / Volume.BlockBytes);
  Volume.Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
  return recorded && ParseAllocationDescriptors(Volume, context->Node, view.AllocationDescriptors, view.Length,
                                                context->AllocationType, context->FileType, context->Out);
}

}  // namespace udfm
