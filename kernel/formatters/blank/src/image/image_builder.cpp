// The walk over a layout's entries: each block entry's structure is built at its block in the
// order the layout lists them; the integrity descriptors come last, when every count they
// carry is known.
#include "image/image_builder.h"

#include <runtime/time.h>
#include <udf/builders/own_identity.h>
#include <udf/descriptor_reader.h>
#include <udf/primitives.h>

#include <cstring>

#include "image/build_context.h"

namespace bmfs {

using namespace udf;

namespace {
// One compression byte and 15 two-byte characters take 31 bytes, which leaves the last byte of the
// 32-byte field for the length.
constexpr ULONG kMaxVolumeIdCharacters = 15;
constexpr USHORT kTagSerial = 1;
// A descriptor larger than its CRC length can say is sealed with no CRC at all.
constexpr ULONG kMaxCrcCovered = 0x10000;
constexpr LONG kSecondsPerMinute = 60;
constexpr USHORT kZoneMask = 0x0FFF;

// Characters go in high byte first, and longer text is cut. "AB" becomes the compression byte, 00
// 41 00 42, then zeros, with 5 in the last byte: the length counts the compression byte too.
void MakeVolumeId(UCHAR* Field, const WCHAR* Text) {
  std::memset(Field, 0, kVolumeIdBytes);
  Field[0] = kCompression16;
  ULONG used = 1;
  for (ULONG i = 0; Text && Text[i] && i < kMaxVolumeIdCharacters; i++) {
    Field[used++] = UCHAR(Text[i] >> 8);
    Field[used++] = UCHAR(Text[i]);
  }
  Field[kVolumeIdBytes - 1] = UCHAR(used);
}

// Holds only while the sequence codes stay together between these two in the enumeration.
bool IsSequenceCode(ULONG Code) { return Code >= LAYOUT_PRIMARY && Code <= LAYOUT_IMPLEMENTATION_USE_2; }

LONG BuildEntry(BuildContext& C, ULONG Index) {
  const LayoutEntry& e = C.Layout.Entries[Index];
  UCHAR* block = GetImageBlock(C.Image, e.Value);
  // Checked before the code is looked at, so an entry that builds nothing still fails the layout
  // when its block can't be had.
  if (!block) return kBadLayout;
  switch (e.Code) {
    case LAYOUT_ZERO_BLOCK:
    case LAYOUT_ROOT_DATA:
    case LAYOUT_STREAM_DATA:
    case LAYOUT_END:
      return 0;
    case LAYOUT_BEA:
    case LAYOUT_NSR:
    case LAYOUT_TEA:
      return BuildRecognition(C, e.Code, block);
    case LAYOUT_ANCHOR:
      return BuildAnchor(C, block, e.Value);
    case LAYOUT_TERMINATOR:
      return BuildTerminator(C, block, e.Value);
    case LAYOUT_INTEGRITY:
      // Only the block number is kept here; Walk builds the descriptor at the end.
      if (C.IntegrityCount == kMaxIntegrityEntries) return kBadLayout;
      C.Integrity[C.IntegrityCount++] = e.Value;
      return 0;
    case LAYOUT_SPARING_TABLE:
      return BuildSparingTable(C, block, e.Value);
    case LAYOUT_FILE_SET:
      return BuildFileSet(C, block, e.Value);
    case LAYOUT_ROOT_ENTRY:
      return BuildRootDirectory(C, block, e.Value);
    case LAYOUT_STREAM_ENTRY:
      return BuildStreamDirectory(C, block, e.Value);
    case LAYOUT_NON_ALLOCATABLE:
      return BuildNonAllocatable(C, block, e.Value);
    case LAYOUT_SPACE_BITMAP:
      return BuildSpaceBitmap(C, e.Value);
    case LAYOUT_VAT_150:
      return BuildVat150(C, block, e.Value);
    case LAYOUT_VAT_200:
      return BuildVat200(C, block, e.Value);
    default:
      if (IsSequenceCode(e.Code)) return BuildSequenceDescriptor(C, Index, block, e.Value);
      return kBadLayout;
  }
}

// Entries flagged as parameters carry values, not blocks, and are passed over. The walk has to
// meet LAYOUT_END: a list that runs out without it is a bad layout, and entries after it are not
// built.
LONG Walk(BuildContext& C) {
  for (ULONG i = 0; i < C.Layout.Count; i++) {
    const LayoutEntry& e = C.Layout.Entries[i];
    if (e.Value & kLayoutParameter) continue;
    LONG status = BuildEntry(C, i);
    // Counted after the build, so the first descriptor is numbered 0. Reserve entries count as
    // well, though their blocks keep the number copied from the main sequence.
    if (IsSequenceCode(e.Code)) C.SequenceCount++;
    if (status) return status;
    if (e.Code != LAYOUT_END) continue;
    for (ULONG k = 0; k < C.IntegrityCount; k++) {
      UCHAR* block = GetImageBlock(C.Image, C.Integrity[k]);
      if (!block) return kBadLayout;
      if (LONG s = BuildIntegrity(C, block, C.Integrity[k])) return s;
    }
    return 0;
  }
  return kBadLayout;
}
}  // namespace

// FindLayoutEntry answers with the entry's index, or with Count when there is none.
bool LayoutValue(const BuildContext& C, ULONG Code, ULONG* Value) {
  return FindLayoutEntry(C.Layout, Code, 0, Value) < C.Layout.Count;
}

bool LayoutHas(const BuildContext& C, ULONG Code) { return LayoutValue(C, Code, nullptr); }

// Call it once the body is complete, because the CRC is taken over the body. Size includes the
// tag; the size of the tag alone leaves the CRC nothing to cover.
void BlankTag(const BuildContext& C, void* Descriptor, USHORT Id, ULONG Location, ULONG Size) {
  if (Size > kMaxCrcCovered) Size = sizeof(DescriptorTag);
  SealDescriptor(Descriptor, Size, Id, C.Stamp.DescriptorVersion, kTagSerial, Location);
}

void BlankTimestamp(Timestamp* Out) {
  const LONG bias = TimeUnixZoneBias();
  TimestampFromUnixTime(Out, TimeLocalUnix(), bias);
  // The low 12 bits hold the zone in minutes as a signed number: a bias of -3600 seconds is -60
  // minutes, stored as 0xFC4.
  Out->TypeAndTimezone = USHORT(kTimestampTypeLocal | (USHORT(bias / kSecondsPerMinute) & kZoneMask));
}

void OwnImplementation(const BuildContext& C, EntityId* Field) { StampImplementationId(C.Stamp, Field); }

// The length byte belongs at the end of the target field, not after the text: in a 128-byte field
// it goes to byte 127. The bytes between are not written and must already be zero.
void CopyVolumeId(const BuildContext& C, UCHAR* Field, ULONG FieldBytes) {
  std::memcpy(Field, C.VolumeId, kVolumeIdBytes - 1);
  Field[FieldBytes - 1] = C.VolumeId[kVolumeIdBytes - 1];
}

// Block must not lie before the partition, or the unsigned difference wraps.
ULONG PartitionRelative(const BuildContext& C, ULONG Block) { return Block - C.PartitionStart; }

LONG BuildBlankImage(ULONG MediaKey, ULONG Capacity, ULONG Revision, const WCHAR* VolumeId, BlankImage** Image) {
  *Image = nullptr;
  BuildContext c = {};
  LONG status = FindDiscLayout(LayoutKeyFor(MediaKey), Revision, &c.Layout, &c.Packet);
  if (status) return status;
  c.Image = CreateBlankImage(c.Layout, Capacity, c.Packet);
  if (!c.Image) return kImageNoMemory;
  c.Capacity = Capacity;
  c.Revision = USHORT(Revision);
  ULONG kind = 0;
  c.Virtual = LayoutValue(c, LAYOUT_PARTITION_KIND, &kind) && kind == PARTITION_KIND_VAT;
  // A missing start is not refused here; BuildLogical and BuildTerminator check for it themselves.
  // The partition length below depends on this value, and the bitmap size on that length.
  LayoutValue(c, LAYOUT_PARTITION_START, &c.PartitionStart);
  c.PartitionLength = PartitionLength(Capacity, c.PartitionStart, c.Packet);
  c.BitmapBytes = SpaceBitmapBytes(c.PartitionLength);
  c.Stamp = VolumeStamp{c.Revision, DescriptorVersionFor(c.Revision), kTagSerial, TimeUnixZoneBias(),
                        kOwnImplementation};
  MakeVolumeId(c.VolumeId, VolumeId);
  status = Walk(c);
  if (status) {
    // The image reaches the caller only on success, so a failed walk has to free it here.
    FreeBlankImage(c.Image);
    return status;
  }
  *Image = c.Image;
  return 0;
}

}  // namespace bmfs
