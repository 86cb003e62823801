// The virtual allocation table of a write-once image (UDF 1.50 form): every entry of the tree
// and the file set descriptor get a virtual block; the table's data and then its entry are the
// last blocks written, where a reader looks for them.
#include <udf/osta_udf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "image/descriptor_library.h"
#include "udf_image_context.h"
#include "vat_attributes.h"

namespace image {

namespace {
constexpr uint32_t kBlockBytes = 2048;
constexpr uint32_t kNoPreviousVat = 0xFFFFFFFF;
// 36 bytes after the table: the identifier's 32 and 4 for the previous table's location.
constexpr uint32_t kVatTrailerBytes = sizeof(udf::EntityId) + sizeof(uint32_t);
constexpr uint8_t kVat150FileType = 0;
constexpr uint32_t kDefaultPermissions = 0x7FFF;


// Depends on VatUsed, so no entry may be added between AllocateVat and WriteVat. 503 entries give
// 2012 + 36 = 2048 bytes and fit one block; 504 need two.
uint32_t VatDataBytes(const ImageWriter& W) { return uint32_t(W.VatUsed * sizeof(uint32_t)) + kVatTrailerBytes; }
uint32_t VatDataBlocks(const ImageWriter& W) { return (VatDataBytes(W) + kBlockBytes - 1) / kBlockBytes; }

// W.Volume must hold the label and the counts by now. The checksum is taken once the type, lengths
// and identifier it covers are set, and the header's tag is built last.
void FillAttributes(ImageWriter& W, VatAttributes* A, uint32_t Location, uint64_t UniqueId) {
  A->Header.ImplementationAttributesLocation = sizeof A->Header;
  // An offset at the end of the attributes says that no application attributes follow.
  A->Header.ApplicationAttributesLocation = sizeof *A;
  VatExtensionAttribute& e = A->Extension;
  e.AttributeType = kImplementationUseAttribute;
  e.AttributeSubtype = 1;
  e.AttributeLength = sizeof e;
  e.ImplementationUseLength = sizeof e - kAttributeHeaderBytes;
  BuildEntityId(&e.ImplementationIdentifier, kVatExtensionIdentifier, EntityKind::Udf, W.Revision);
  e.HeaderChecksum = AttributeHeaderChecksum(e);
  e.UniqueId = UniqueId;
  e.Files = W.Volume.Files;
  e.Directories = W.Volume.Directories;
  MakeLabelDstring(W.Volume.Label, e.LogicalVolumeIdentifier, sizeof e.LogicalVolumeIdentifier);
  BuildDescriptorTag(&A->Header, udf::TAG_EXTENDED_ATTRIBUTE_HEADER, W.Revision, Location, sizeof A->Header);
}
}  // namespace

uint32_t AddVatEntry(ImageWriter& W, uint32_t Block) {
  // Bounds are disc blocks, while the table holds partition blocks. A block outside the bounds is
  // surely new and skips the scan, the usual case as blocks are handed out upward; one already
  // entered gets its old index back.
  if (Block >= W.VatLowest && Block <= W.VatHighest)
    for (size_t i = 0; i < W.VatUsed; ++i)
      if (W.Vat[i] == Block - W.PartitionStart) return uint32_t(i);
  if (W.VatUsed >= W.Vat.size()) throw WriterFailure{kIdfVatFull};
  W.Vat[W.VatUsed] = Block - W.PartitionStart;
  W.VatLowest = std::min(W.VatLowest, Block);
  W.VatHighest = std::max(W.VatHighest, Block);
  return uint32_t(W.VatUsed++);
}

int64_t VatIndexOf(ImageWriter& W, uint32_t Block) {
  // Plain kinds have no table, so this is mere subtraction.
  if (W.Kind != kImageVirtual) return int64_t(Block) - W.PartitionStart;
  const uint32_t wanted = Block - W.PartitionStart;
  // Outward from the last answer: lookups come in the order the entries were entered.
  const size_t n = W.VatUsed, from = W.VatLastLookup < n ? W.VatLastLookup : 0;
  for (size_t d = 0; d < n; ++d) {
    // With the last answer at 5, the order is 5, 6, 4, 7, 3 and so on. A miss leaves the last
    // answer as it was.
    if (from + d < n && W.Vat[from + d] == wanted) return int64_t(W.VatLastLookup = from + d);
    if (d && d <= from && W.Vat[from - d] == wanted) return int64_t(W.VatLastLookup = from - d);
    // Both ends of the table have been passed.
    if (from + d >= n && d > from) break;
  }
  return -1;
}

// Data and entry are taken as one run, so the entry directly follows the data. This must be the
// last allocation, or the entry would not be the volume's last block.
void AllocateVat(ImageWriter& W) { W.VatBlock = AllocateBlocks(W, W.NextBlock, VatDataBlocks(W) + 1); }

void WriteVat(ImageWriter& W) {
  const uint32_t dataBlocks = VatDataBlocks(W);
  std::vector<uint8_t> data(size_t(dataBlocks) * kBlockBytes, 0);
  std::memcpy(data.data(), W.Vat.data(), W.VatUsed * sizeof(uint32_t));
  uint8_t* trailer = data.data() + W.VatUsed * sizeof(uint32_t);
  udf::EntityId id;
  BuildEntityId(&id, udf::kVatIdentifier, EntityKind::Udf, W.Revision);
  std::memcpy(trailer, &id, sizeof id);
  std::memcpy(trailer + sizeof id, &kNoPreviousVat, sizeof kNoPreviousVat);

  const uint32_t entryBlock = W.VatBlock + dataBlocks;
  // The table's own entry is not in the table, so it is located by its partition block.
  const uint32_t location = entryBlock - W.PartitionStart;
  std::vector<uint8_t> entry(kBlockBytes, 0);
  auto* fe = reinterpret_cast<udf::FileEntry*>(entry.data());
  MakeIcbTag(&fe->Icb, 0, kVat150FileType, udf::ICB_FLAG_AD_LONG);
  fe->Uid = fe->Gid = 0xFFFFFFFF;
  fe->Permissions = kDefaultPermissions;
  fe->FileLinkCount = 1;
  fe->InformationLength = VatDataBytes(W);
  fe->LogicalBlocksRecorded = dataBlocks;
  MakeTimestampNow(&fe->AccessTime);
  fe->ModificationTime = fe->AttributeTime = fe->AccessTime;
  fe->Checkpoint = 1;
  BuildEntityId(&fe->ImplementationIdentifier, kImageImplementation, EntityKind::Implementation, W.Revision);
  // The table takes the next free ID itself, which is why MakeUdfIdf records one higher for this
  // kind.
  fe->UniqueId = W.NextUniqueId;
  fe->LengthOfExtendedAttributes = sizeof(VatAttributes);
  FillAttributes(W, reinterpret_cast<VatAttributes*>(entry.data() + sizeof *fe), location, fe->UniqueId);
  // The partition reference stays 0: a reader must reach the table's data without the table.
  udf::LongAd ad{};
  ad.ExtentLength = VatDataBytes(W);
  ad.ExtentLocation.LogicalBlockNumber = W.VatBlock - W.PartitionStart;
  std::memcpy(entry.data() + sizeof *fe + sizeof(VatAttributes), &ad, sizeof ad);
  fe->LengthOfAllocationDescriptors = sizeof ad;
  // Built after the attributes and the descriptor are in place, since the tag covers all three
  // parts.
  BuildDescriptorTag(fe, udf::TAG_FILE_ENTRY, W.Revision, location, sizeof *fe + sizeof(VatAttributes) + sizeof ad);
  WriteImageBlocks(W, data.data(), dataBlocks, W.VatBlock);
  WriteImageBlocks(W, entry.data(), 1, entryBlock);
}

}  // namespace image
