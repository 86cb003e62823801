// Handlers of the file set descriptor (the label and the root), the file identifiers of a
// directory (its children) and the allocation extent descriptors of an entry's chain.
#include <udf/descriptor_reader.h>
#include <udf/tree_reading.h>

#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

constexpr ULONG kFileSetBytes = sizeof(udf::FileSetDescriptor);

}  // namespace

// Takes the label, root and system stream directory from the descriptor; the root record is made
// last, since it needs the label and the final root extent.
bool HandleFileSet(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  const auto* fsd = reinterpret_cast<const udf::FileSetDescriptor*>(In.Bytes);
  *Used = kFileSetBytes;
  // The result can be ignored: it is false only for a null identifier, and a revision that may not
  // be written sets VOLUME_REFUSED instead of failing.
  CheckRevision(Volume, &fsd->DomainIdentifier, REVISION_KIND_DOMAIN);
  // One WCHAR for each byte of the field plus one: a 128-byte field gives 129 elements, the count
  // passed below as the size in bytes over two.
  WCHAR label[sizeof(fsd->LogicalVolumeIdentifier) + 1];
  if (!udf::ReadVolumeLabel(fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier), label,
                            sizeof(label) / 2))
    return false;
  Volume.RootIcb = udf::ExtentFromLongAd(fsd->RootDirectoryIcb);
  Volume.StreamDirectoryIcb = udf::ExtentFromLongAd(fsd->SystemStreamDirectoryIcb);
  // With a metadata partition, both directories are addressed through it, whatever partition
  // reference their descriptors record.
  if (Volume.MetadataPartition) Volume.RootIcb.Partition = Volume.StreamDirectoryIcb.Partition = kMetadataReference;
  if (Volume.RootIcb.Length() == 0) return false;
  return udf::MakeRootRecord(*Volume.Nodes, Volume.RootIcb, label,
                             udf::TimestampToUnixTime(&fsd->RecordingDateAndTime));
}

bool HandleFileIdentifier(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  udf::FileIdentifierView view;
  if (udf::ReadFileIdentifier(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  *Used = view.TotalLength;
  return udf::AddIdentifiedChild(*Volume.Nodes, In.Node, view,
                                 Volume.MetadataPartition ? kMetadataReference : udf::kNoPartition);
}

// Serves ResolveContinuations: the descriptors parsed here go to the context's list, which then
// replaces the continuation extent that named this block.
bool HandleAllocationExtent(UdfVolume& Volume, const DispatchInput& In, ULONG* Used) {
  AllocationContext* context = In.Allocation;
  if (!context) return false;
  udf::AllocationExtentView view;
  if (udf::ReadAllocationExtent(In.Bytes, In.Available, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK) return false;
  *Used = sizeof(udf::AllocationExtentDescriptor) + view.Length;
  udf::NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(context->Node, &access)) return false;
  // Offset counts bytes, so with 2048-byte blocks an offset of 4096 records the block two after
  // the extent's first.
  bool recorded = Volume.Nodes->AddAedBlock(&access, In.Within->Block + In.Offset / Volume.BlockBytes);
  // Ends the access even when recording failed, and before the descriptors are parsed.
  Volume.Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
  return recorded && ParseAllocationDescriptors(Volume, context->Node, view.AllocationDescriptors, view.Length,
                                                context->AllocationType, context->FileType, context->Out);
}

}  // namespace udfm
