// The system stream directory of a UDF 2.00 and later volume: the streams the volume keeps for
// itself. The mount takes from it the Non-Allocatable Space, the list of blocks the volume must
// never use, which older volumes keep as a file in the root.
#include <udf/descriptor_reader.h>

#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

const WCHAR kNonAllocatableStream[] = u"*UDF Non-Allocatable Space";
// Its name in the node table, where the slots refuse it under this name in the root.
const WCHAR kNonAllocatableFile[] = u"Non-Allocatable Space";
constexpr ULONG kNoNode = 0xFFFFFFFF;
// A system stream directory holds a few identifiers; one longer than this is not read.
constexpr ULONG kMaxSystemStreamBytes = 16 * 2048;

bool SameName(const WCHAR* A, const WCHAR* B) {
  for (; *A && *A == *B; A++, B++) {
  }
  return *A == *B;
}

// The directory's identifier bytes, embedded in its entry or read through its extents into a
// buffer of the volume's heap (*Owned, freed by the caller).
bool DirectoryBytes(UdfVolume& Volume, const udf::FileEntryView& View, const udf::IcbTag& Icb, const UCHAR** Bytes,
                    ULONG* Length, UCHAR** Owned) {
  *Owned = nullptr;
  const USHORT allocation = Icb.Flags & udf::ICB_FLAG_AD_MASK;
  if (allocation == udf::ICB_FLAG_AD_IN_ICB) {
    *Bytes = View.AllocationDescriptors;
    *Length = View.AllocationDescriptorsLength;
    return true;
  }
  if (View.InformationLength > kMaxSystemStreamBytes) return false;
  const ULONG total = ULONG(View.InformationLength);
  ExtentList extents;
  bool ok = udf::ReadAllocationDescriptors(View.AllocationDescriptors, View.AllocationDescriptorsLength, allocation,
                                           MetadataAwareReference(Volume), &extents) == udf::DESCRIPTOR_OK;
  UCHAR* buffer = ok && total ? static_cast<UCHAR*>(Rtl::malloc(total)) : nullptr;
  ULONG filled = 0;
  for (udf::ExtentNode* n = extents.Head; ok && buffer && n && filled < total; n = n->Next) {
    // Continuation chains are not followed here: a directory of a few identifiers needs none.
    ok = n->Value.Kind() == udf::ExtentRecorded && n->Value.Length() != 0;
    ULONG take = n->Value.Length() < total - filled ? n->Value.Length() : total - filled;
    ok = ok && ReadVolumeBytes(Volume, n->Value, 0, take, buffer + filled);
    filled += take;
  }
  extents.Clear();
  if (!ok || filled != total) {
    Rtl::free(buffer);
    return false;
  }
  *Bytes = *Owned = buffer;
  *Length = total;
  return true;
}

// The entry of the Non-Allocatable Space named in the directory's identifiers; true with a
// zero-length Icb when it names none.
bool FindNonAllocatableStream(UdfVolume& Volume, const UCHAR* Bytes, ULONG Length, Extent* Icb) {
  *Icb = Extent{};
  for (ULONG at = 0; at < Length;) {
    if (udf::IsFilledWith(Bytes + at, Length - at, 0)) return true;  // padding to the end
    udf::FileIdentifierView view;
    if (udf::ReadFileIdentifier(Bytes + at, Length - at, udf::kAnyLocation, &view) != udf::DESCRIPTOR_OK ||
        view.TotalLength == 0)
      return false;
    at += view.TotalLength;
    if (view.Fid->FileCharacteristics & (udf::FID_DELETED | udf::FID_PARENT | udf::FID_DIRECTORY)) continue;
    WCHAR name[udf::kMaxLongName + 1];
    if (!view.NameLength || !udf::FileIdentifierName(view, name, udf::kMaxLongName + 1)) continue;
    if (!SameName(name, kNonAllocatableStream)) continue;
    *Icb = udf::ExtentFromLongAd(view.Fid->Icb);
    if (Volume.MetadataPartition) Icb->Partition = kMetadataReference;
    return Icb->Length() != 0;
  }
  return true;
}

// The Non-Allocatable Space as the node table keeps it on every revision: a hidden file of the
// root that no directory listing shows, its entry read when it is first used.
bool RememberNonAllocatableStream(UdfVolume& Volume, const Extent& Icb) {
  udf::NodeValues values{};
  values.Kind = udf::NODE_FILE;
  values.Attributes = udf::NODE_HIDDEN | udf::NODE_SYSTEM;
  values.Icb = Icb;
  ULONG id;
  return Volume.Nodes->CreateInDirectory(Volume.Nodes->GetRoot(), kNonAllocatableFile, values, 0, false, &id,
                                         nullptr) &&
         Volume.NonAllocatableNode == id;
}

bool ReadSystemStreamDirectory(UdfVolume& Volume) {
  const Extent icb = Volume.StreamDirectoryIcb;
  if (icb.Partition < 0) return false;
  auto* block = static_cast<UCHAR*>(Rtl::malloc(Volume.BlockBytes));
  if (!block) return false;
  udf::FileEntryView view;
  udf::IcbTag tag{};
  bool ok = ReadVolumeBytes(Volume, PartitionExtent(icb.Block, Volume.BlockBytes, icb.Partition), 0,
                            Volume.BlockBytes, block) &&
            udf::ReadFileEntry(block, Volume.BlockBytes, icb.Block, &view) == udf::DESCRIPTOR_OK;
  if (ok) {
    std::memcpy(&tag, view.Icb, sizeof(tag));
    ok = tag.FileType == udf::FILE_TYPE_STREAM_DIRECTORY;
  }
  const UCHAR* bytes = nullptr;
  ULONG length = 0;
  UCHAR* owned = nullptr;
  Extent space;
  ok = ok && DirectoryBytes(Volume, view, tag, &bytes, &length, &owned) &&
       FindNonAllocatableStream(Volume, bytes, length, &space);
  if (ok && space.Length()) ok = RememberNonAllocatableStream(Volume, space);
  Rtl::free(owned);
  Rtl::free(block);
  return ok;
}

}  // namespace

bool ReadSystemStreams(UdfVolume& Volume) {
  // Older revisions keep the Non-Allocatable Space in the root, found with the root's files.
  if (Volume.Revision < udf::UDF_REVISION_200 || Volume.StreamDirectoryIcb.Length() == 0 ||
      Volume.NonAllocatableNode != kNoNode)
    return true;
  if (ReadSystemStreamDirectory(Volume)) return true;
  // Without its list of unusable blocks the volume is read, not written: a later format would
  // not know the blocks to keep out.
  if (Volume.Writer) Volume.Writer->StopAcceptingWrites();
  return true;
}

}  // namespace udfm
