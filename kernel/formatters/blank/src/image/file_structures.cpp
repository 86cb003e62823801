// The structures of the blank volume inside its partition: the file set, the root and system
// stream directories with their one block of identifiers, the Non-Allocatable Space file, the
// space bitmap and the virtual allocation table of either revision.
#include <udf/builders/entry_builders.h>
#include <udf/osta_udf.h>
#include <udf/primitives.h>

#include <cstring>

#include "image/build_context.h"

namespace bmfs {

using namespace udf;

namespace {
constexpr ULONG kDescriptorBytes = 512;
constexpr USHORT kPermissionsAll = 0x7FFF;
constexpr ULONG kFileSetInterchange = 3;
constexpr ULONGLONG kSystemUniqueId = 17;
constexpr ULONG kNoPreviousVat = 0xFFFFFFFF;
// SpaceBitmapBytes counts 24 bytes for this same header when the image is sized, so the two must
// stay equal.
constexpr ULONG kBitmapHeaderBytes = sizeof(SpaceBitmapDescriptor);
// Virtual addresses of the file set and the two directories on a VAT layout.
constexpr ULONG kVirtualFileSet = 0, kVirtualRoot = 1, kVirtualStream = 2;
// The partition reference that goes with a virtual address; addresses that bypass the table use
// reference 0.
constexpr USHORT kVirtualReference = 1;

enum : UCHAR { FID_HIDDEN = 1, FID_DIRECTORY = 2, FID_PARENT = 8, FID_METADATA = 16 };
constexpr WCHAR kNonAllocatableName[] = u"Non-Allocatable Space";
constexpr WCHAR kNonAllocatableStreamName[] = u"*UDF Non-Allocatable Space";

// The VAT LVExtension attribute of a 1.50 VAT's file entry.
constexpr ULONG kExtendedAttributesBytes = 220;
// Offsets in the attribute area count from its start: the header descriptor takes 24 bytes and the
// one attribute 48 + 148 = 196, which together make the 220.
constexpr ULONG kImplementationAttributeAt = 24;
constexpr ULONG kImplementationAttributeType = 2048;
constexpr ULONG kAttributeHeaderBytes = 48;
constexpr ULONG kLvExtensionUseBytes = 148;
constexpr char kVatLvExtension[] = "*UDF VAT LVExtension";
// Two 4-byte table entries, a 32-byte entity identifier and the 4-byte location of the previous
// VAT.
constexpr ULONG kVat150DataBytes = 44;
constexpr ULONG kVat200Entries = 3;

#pragma pack(push, 1)
// Byte packing is required: HeaderChecksum leaves VerificationId at offset 50, where natural
// alignment would insert a gap. The first 48 bytes, up to the checksum, are the part the checksum
// covers.
struct ImplementationAttribute {
  ULONG AttributeType;
  UCHAR AttributeSubtype;
  UCHAR Reserved[3];
  ULONG AttributeLength;
  ULONG ImplementationUseLength;
  EntityId ImplementationIdentifier;
  USHORT HeaderChecksum;
  ULONGLONG VerificationId;
  ULONG NumberOfFiles;
  ULONG NumberOfDirectories;
  UCHAR LogicalVolumeIdentifier[128];
  UCHAR Padding[2];
};
static_assert(sizeof(ImplementationAttribute) == kAttributeHeaderBytes + kLvExtensionUseBytes);
#pragma pack(pop)

LongAd IcbAt(ULONG Block, USHORT Reference) {
  LongAd ad = {};
  ad.ExtentLength = kImageBlockBytes;
  ad.ExtentLocation = {Block, Reference};
  return ad;
}

// The ICB of a structure at Block: its virtual address on VAT layouts.
LongAd OwnIcb(const BuildContext& C, ULONG Block, ULONG VirtualAddress) {
  // On a VAT layout the block is ignored here, because readers find it through the table entry
  // that the VAT builders store under the same virtual address.
  return C.Virtual ? IcbAt(VirtualAddress, kVirtualReference) : IcbAt(PartitionRelative(C, Block), 0);
}

// Appends a file identifier to the directory block at *Used; the name in 16-bit characters.
void AddIdentifier(const BuildContext& C, UCHAR* Directory, ULONG DirectoryAt, ULONG* Used, UCHAR Characteristics,
                   const LongAd& Icb, const WCHAR* Name) {
  // Fields not set here stay zero only because image chunks are allocated zeroed, so a directory
  // block must not have been written before.
  UCHAR* at = Directory + *Used;
  auto* fid = reinterpret_cast<FileIdentifierDescriptor*>(at);
  fid->FileVersionNumber = 1;
  fid->FileCharacteristics = Characteristics;
  fid->Icb = Icb;
  ULONG nameBytes = 0;
  if (Name) {
    UCHAR* name = at + sizeof(*fid);
    // The compression byte counts towards the name's length, and each character follows high byte
    // first. The length field is one byte, which limits a name to 127 characters.
    name[nameBytes++] = kCompression16;
    for (ULONG i = 0; Name[i]; i++) {
      name[nameBytes++] = UCHAR(Name[i] >> 8);
      name[nameBytes++] = UCHAR(Name[i]);
    }
  }
  fid->LengthOfFileIdentifier = UCHAR(nameBytes);
  const ULONG size = sizeof(*fid) + nameBytes;
  // The tag comes last because it describes the finished bytes. Its size excludes the padding,
  // while the next identifier starts on a multiple of 4: the 21-character name takes 43 bytes, the
  // descriptor 38 + 43 = 81, and *Used grows by 84.
  BlankTag(C, at, TAG_FILE_IDENTIFIER, PartitionRelative(C, DirectoryAt), size);
  *Used += (size + 3) & ~3u;
}

// How a directory lists the Non-Allocatable Space file, when the layout has one.
struct NonAllocatableListing {
  // False keeps the file out of this directory even when the layout has one; the root uses that
  // from revision 2.00 on, where the stream directory lists the file instead.
  bool Listed;
  UCHAR Characteristics;
  const WCHAR* Name;
};

// The one block of a directory's identifiers, at the block of the layout's DataCode entry:
// the parent (Own, the directory's own entry) and the Non-Allocatable Space file.
LONG BuildDirectoryData(const BuildContext& C, ULONG DataCode, const LongAd& Own, const NonAllocatableListing& File,
                        ULONG* DataAt, ULONG* Used) {
  ULONG nonAllocatable = 0;
  if (!LayoutValue(C, DataCode, DataAt)) return kBadLayout;
  UCHAR* data = GetImageBlock(C.Image, *DataAt);
  // A failed allocation is reported with the same code as a missing layout entry, here and in the
  // other builders, so callers cannot tell the two apart.
  if (!data) return kBadLayout;
  *Used = 0;
  // The parent identifier has no name and points back at the directory itself, for the root and
  // the stream directory alike. Alone it makes *Used 40.
  AddIdentifier(C, data, *DataAt, Used, FID_DIRECTORY | FID_PARENT, Own, nullptr);
  if (File.Listed && LayoutValue(C, LAYOUT_NON_ALLOCATABLE, &nonAllocatable))
    AddIdentifier(C, data, *DataAt, Used, File.Characteristics, IcbAt(PartitionRelative(C, nonAllocatable), 0),
                  File.Name);
  return 0;
}

// The values that differ between the entries built here. Length is the file's size in bytes, and
// Blocks counts recorded data blocks, which is 0 when the data sits inside the entry.
struct EntryHead {
  UCHAR FileType;
  USHORT Flags;
  USHORT Links;
  ULONGLONG Length;
  ULONGLONG Blocks;
  ULONGLONG UniqueId;
};

// The header fields a file entry and an extended file entry share, at their own offsets.
template <typename Entry>
void FillHead(const BuildContext& C, Entry* E, const EntryHead& H) {
  // Lengths of extended attributes and allocation descriptors are left to the caller; where it
  // sets none, the zeros of the fresh block stand.
  E->Icb.StrategyType = kStrategyType;
  E->Icb.MaximumNumberOfEntries = kMaxEntries;
  E->Icb.FileType = H.FileType;
  E->Icb.Flags = H.Flags;
  E->Uid = E->Gid = kNoOwner;
  E->Permissions = kPermissionsAll;
  E->FileLinkCount = H.Links;
  E->InformationLength = H.Length;
  E->LogicalBlocksRecorded = H.Blocks;
  BlankTimestamp(&E->AccessTime);
  BlankTimestamp(&E->ModificationTime);
  BlankTimestamp(&E->AttributeTime);
  OwnImplementation(C, &E->ImplementationIdentifier);
  E->UniqueId = H.UniqueId;
}

// This flag tells a reader how to parse what PutDataDescriptor writes, so both must choose the
// form by the same condition.
USHORT DirectoryAdFlags(const BuildContext& C) { return C.Virtual ? ICB_FLAG_AD_LONG : ICB_FLAG_AD_SHORT; }

// Puts the one allocation descriptor of a directory's data block after Header bytes;
// answers its size.
ULONG PutDataDescriptor(const BuildContext& C, UCHAR* At, ULONG DataAt, ULONG Bytes) {
  if (C.Virtual) {
    // A short descriptor has no partition reference and would be looked up in the entry's own
    // partition. On a VAT layout the entry is reached through the virtual partition while its data
    // lies at a plain address, so the long form names reference 0.
    LongAd ad = IcbAt(PartitionRelative(C, DataAt), 0);
    // Replaces the full block length set by IcbAt with the bytes of identifiers actually used.
    ad.ExtentLength = Bytes;
    std::memcpy(At, &ad, sizeof(ad));
    return sizeof(ad);
  }
  ShortAd ad = {Bytes, PartitionRelative(C, DataAt)};
  std::memcpy(At, &ad, sizeof(ad));
  return sizeof(ad);
}

// The location in a tag has to agree with the address readers used to reach the structure, hence
// the virtual address on VAT layouts.
ULONG FileEntryLocation(const BuildContext& C, ULONG Block, ULONG VirtualAddress) {
  return C.Virtual ? VirtualAddress : PartitionRelative(C, Block);
}

// The logical volume identifier of the file set descriptor, which the VAT repeats.
LONG FileSetVolumeId(const BuildContext& C, UCHAR* Out) {
  ULONG at = 0;
  if (!LayoutValue(C, LAYOUT_FILE_SET, &at)) return kBadLayout;
  // The file set must be built before the VAT, as the layouts order them. The null test only
  // catches an untouched chunk: if a neighbouring block had already allocated it, an unbuilt file
  // set would yield an identifier of zeros.
  const UCHAR* block = PeekImageBlock(C.Image, at);
  if (!block) return kBadLayout;
  std::memcpy(Out, reinterpret_cast<const FileSetDescriptor*>(block)->LogicalVolumeIdentifier, 128);
  return 0;
}

// A set bit means free. With the partition at 4192, block 4293 is bit 101: byte 24 + 12 = 36 of
// the bitmap, mask 0x20. Blocks outside the partition have no bit and count as success, so callers
// may pass any structure's block.
bool MarkUsed(BuildContext& C, ULONG Block) {
  if (Block < C.PartitionStart || Block - C.PartitionStart >= C.PartitionLength) return true;
  const ULONG bit = Block - C.PartitionStart;
  const ULONG byte = kBitmapHeaderBytes + bit / 8;
  ULONG bitmap = 0;
  LayoutValue(C, LAYOUT_SPACE_BITMAP, &bitmap);
  UCHAR* block = GetImageBlock(C.Image, bitmap + byte / kImageBlockBytes);
  if (!block) return false;
  UCHAR& b = block[byte % kImageBlockBytes];
  const UCHAR mask = UCHAR(1u << (bit % 8));
  // Testing the bit first keeps FreeBlocks right when a block is marked twice, as the bitmap's
  // first block is.
  if (b & mask) {
    b &= UCHAR(~mask);
    C.FreeBlocks--;
  }
  return true;
}
}  // namespace

LONG BuildFileSet(BuildContext& C, UCHAR* Block, ULONG At) {
  ULONG root = 0, stream = 0;
  if (!LayoutValue(C, LAYOUT_ROOT_ENTRY, &root)) return kBadLayout;
  const bool hasStream = LayoutValue(C, LAYOUT_STREAM_ENTRY, &stream);
  // From revision 2.00 the file set has to point at a stream directory; earlier layouts may go
  // without, and the field then stays zero.
  if (!hasStream && C.Revision >= UDF_REVISION_200) return kBadLayout;
  auto* fsd = reinterpret_cast<FileSetDescriptor*>(Block);
  BlankTimestamp(&fsd->RecordingDateAndTime);
  fsd->InterchangeLevel = fsd->MaximumInterchangeLevel = kFileSetInterchange;
  fsd->CharacterSetList = fsd->MaximumCharacterSetList = 1;
  OstaCharset(&fsd->LogicalVolumeIdentifierCharacterSet);
  CopyVolumeId(C, fsd->LogicalVolumeIdentifier, sizeof(fsd->LogicalVolumeIdentifier));
  OstaCharset(&fsd->FileSetCharacterSet);
  CopyVolumeId(C, fsd->FileSetIdentifier, sizeof(fsd->FileSetIdentifier));
  fsd->RootDirectoryIcb = OwnIcb(C, root, kVirtualRoot);
  StampEntityId(C.Revision, &fsd->DomainIdentifier, kDomainIdentifier, ENTITY_DOMAIN);
  if (hasStream) fsd->SystemStreamDirectoryIcb = OwnIcb(C, stream, kVirtualStream);
  BlankTag(C, Block, TAG_FILE_SET, FileEntryLocation(C, At, kVirtualFileSet), kDescriptorBytes);
  return 0;
}

LONG BuildRootDirectory(BuildContext& C, UCHAR* Block, ULONG At) {
  ULONG dataAt = 0, used = 0;
  const bool listsFile = C.Revision < UDF_REVISION_200;
  // The identifiers are written before the entry, since their total size becomes both the entry's
  // information length and the length of its extent.
  if (LONG s = BuildDirectoryData(C, LAYOUT_ROOT_DATA, OwnIcb(C, At, kVirtualRoot),
                                  {listsFile, FID_HIDDEN, kNonAllocatableName}, &dataAt, &used))
    return s;
  auto* fe = reinterpret_cast<FileEntry*>(Block);
  FillHead(C, fe, {FILE_TYPE_DIRECTORY, DirectoryAdFlags(C), 1, used, 1, 0});
  // The descriptor directly follows the fixed part because this entry has no extended attributes;
  // adding some would mean moving it behind them.
  fe->LengthOfAllocationDescriptors = PutDataDescriptor(C, Block + sizeof(*fe), dataAt, used);
  BlankTag(C, Block, TAG_FILE_ENTRY, FileEntryLocation(C, At, kVirtualRoot),
           sizeof(*fe) + fe->LengthOfAllocationDescriptors);
  return 0;
}

LONG BuildStreamDirectory(BuildContext& C, UCHAR* Block, ULONG At) {
  ULONG dataAt = 0, used = 0;
  if (LONG s = BuildDirectoryData(C, LAYOUT_STREAM_DATA, OwnIcb(C, At, kVirtualStream),
                                  {true, FID_METADATA, kNonAllocatableStreamName}, &dataAt, &used))
    return s;
  auto* efe = reinterpret_cast<ExtendedFileEntry*>(Block);
  FillHead(C, efe, {FILE_TYPE_STREAM_DIRECTORY, DirectoryAdFlags(C), 1, used, 1, 0});
  // The object size counts the data of all streams of a file; here it is just the directory's own
  // data.
  efe->ObjectSize = used;
  BlankTimestamp(&efe->CreationTime);
  efe->LengthOfAllocationDescriptors = PutDataDescriptor(C, Block + sizeof(*efe), dataAt, used);
  BlankTag(C, Block, TAG_EXTENDED_FILE_ENTRY, FileEntryLocation(C, At, kVirtualStream),
           sizeof(*efe) + efe->LengthOfAllocationDescriptors);
  return 0;
}

LONG BuildNonAllocatable(BuildContext& C, UCHAR* Block, ULONG At) {
  auto* fe = reinterpret_cast<FileEntry*>(Block);
  USHORT flags = USHORT(ICB_FLAG_AD_SHORT) | USHORT(ICB_FLAG_SYSTEM);
  // Past 1.50 the file is reached through the stream directory, so it is flagged as a stream and
  // gets unique id 0 instead of 17.
  if (C.Revision > UDF_REVISION_150) flags |= ICB_FLAG_STREAM;
  FillHead(C, fe, {FILE_TYPE_FILE, flags, 1, 0, 0, C.Revision <= UDF_REVISION_150 ? kSystemUniqueId : 0});
  BlankTag(C, Block, TAG_FILE_ENTRY, PartitionRelative(C, At), sizeof(*fe));
  return 0;
}

LONG BuildSpaceBitmap(BuildContext& C, ULONG At) {
  if (!C.BitmapBytes) return kBadLayout;
  const ULONG blocks = (C.BitmapBytes + kImageBlockBytes - 1) / kImageBlockBytes;
  for (ULONG i = 0; i < blocks; i++) {
    UCHAR* block = GetImageBlock(C.Image, At + i);
    if (!block) return kBadLayout;
    const ULONG from = i ? 0 : kBitmapHeaderBytes;
    // The last block is filled only up to the bitmap's end. For 1156 bytes there is one block,
    // filled from 24 to 1156: 1132 bytes, or 9056 bits.
    const ULONG to = i + 1 < blocks ? kImageBlockBytes : C.BitmapBytes - i * kImageBlockBytes;
    std::memset(block + from, 0xFF, to - from);
  }
  UCHAR* head = GetImageBlock(C.Image, At);
  auto* sbd = reinterpret_cast<SpaceBitmapDescriptor*>(head);
  sbd->NumberOfBytes = C.BitmapBytes - kBitmapHeaderBytes;
  // Bits are counted in whole bytes, so the number equals the partition length only if that is a
  // multiple of 8, which rounding to a packet of 16 or 32 ensures.
  sbd->NumberOfBits = 8 * sbd->NumberOfBytes;
  // Everything starts out free; this has to be set before the first MarkUsed, which counts down
  // from it.
  C.FreeBlocks = sbd->NumberOfBits;
  // The layout names only the bitmap's first block, so the whole run is marked here.
  for (ULONG i = 0; i < blocks; i++)
    if (!MarkUsed(C, At + i)) return kBadLayout;
  // The layouts put the partition start ahead of the structures inside the partition, so the walk
  // can begin after it. Volume structures met on the way fall outside the partition and are
  // ignored by MarkUsed.
  for (ULONG i = FindLayoutEntry(C.Layout, LAYOUT_PARTITION_START, 0) + 1; i < C.Layout.Count; i++) {
    const LayoutEntry& e = C.Layout.Entries[i];
    // Parameters hold no block number, and the zero block and end entries mark positions without a
    // structure, so their blocks stay free.
    if ((e.Value & kLayoutParameter) || e.Code == LAYOUT_ZERO_BLOCK || e.Code == LAYOUT_END) continue;
    if (!MarkUsed(C, e.Value)) return kBadLayout;
  }
  // The size passed is the tag alone, leaving the bitmap's own bytes out of what the tag
  // describes.
  BlankTag(C, head, TAG_SPACE_BITMAP, PartitionRelative(C, At), sizeof(DescriptorTag));
  return 0;
}

LONG BuildVat150(BuildContext& C, UCHAR* Block, ULONG At) {
  ULONG fileSet = 0, root = 0;
  if (!LayoutValue(C, LAYOUT_FILE_SET, &fileSet) || !LayoutValue(C, LAYOUT_ROOT_ENTRY, &root)) return kBadLayout;
  auto* fe = reinterpret_cast<FileEntry*>(Block);
  FillHead(C, fe, {0, ICB_FLAG_AD_IN_ICB, 0, kVat150DataBytes, 0, kSystemUniqueId});
  fe->LengthOfExtendedAttributes = kExtendedAttributesBytes;
  // With the data embedded in the entry, it takes the place of the allocation descriptors, and its
  // length is recorded in their field.
  fe->LengthOfAllocationDescriptors = kVat150DataBytes;
  const ULONG location = PartitionRelative(C, At);
  UCHAR* attributes = Block + sizeof(*fe);
  auto* header = reinterpret_cast<ExtendedAttributeHeaderDescriptor*>(attributes);
  header->ImplementationAttributesLocation = kImplementationAttributeAt;
  // An offset equal to the area's length means that no application attributes follow.
  header->ApplicationAttributesLocation = kExtendedAttributesBytes;
  BlankTag(C, header, TAG_EXTENDED_ATTRIBUTE_HEADER, location, sizeof(*header));
  auto* attribute = reinterpret_cast<ImplementationAttribute*>(attributes + kImplementationAttributeAt);
  attribute->AttributeType = kImplementationAttributeType;
  attribute->AttributeSubtype = 1;
  attribute->AttributeLength = sizeof(*attribute);
  attribute->ImplementationUseLength = kLvExtensionUseBytes;
  StampEntityId(C.Revision, &attribute->ImplementationIdentifier, kVatLvExtension, ENTITY_IMPLEMENTATION);
  // Repeats the unique id given to this entry above, which ties the attribute to it; change both
  // together.
  attribute->VerificationId = kSystemUniqueId;
  attribute->NumberOfFiles = 0;
  attribute->NumberOfDirectories = 1;
  if (LONG s = FileSetVolumeId(C, attribute->LogicalVolumeIdentifier)) return s;
  USHORT sum = 0;
  // The sum wraps at 16 bits and covers the 48 bytes before the checksum, so the type, lengths and
  // identifier must all be final by now.
  for (ULONG i = 0; i < kAttributeHeaderBytes; i++) sum = USHORT(sum + reinterpret_cast<UCHAR*>(attribute)[i]);
  attribute->HeaderChecksum = sum;
  UCHAR* data = attributes + kExtendedAttributesBytes;
  auto* entries = reinterpret_cast<ULONG*>(data);
  // The position in the table is the virtual address: 0 for the file set and 1 for the root, as
  // kVirtualFileSet and kVirtualRoot have it. In this revision the table comes first and the
  // identifier after it.
  entries[0] = PartitionRelative(C, fileSet);
  entries[1] = PartitionRelative(C, root);
  auto* id = reinterpret_cast<EntityId*>(entries + 2);
  StampEntityId(C.Revision, id, kVatIdentifier, ENTITY_UDF);
  const ULONG previous = kNoPreviousVat;
  std::memcpy(id + 1, &previous, sizeof(previous));
  BlankTag(C, Block, TAG_FILE_ENTRY, location, sizeof(*fe) + kExtendedAttributesBytes + kVat150DataBytes);
  return 0;
}

LONG BuildVat200(BuildContext& C, UCHAR* Block, ULONG At) {
  ULONG fileSet = 0, root = 0, stream = 0;
  if (!LayoutValue(C, LAYOUT_FILE_SET, &fileSet) || !LayoutValue(C, LAYOUT_ROOT_ENTRY, &root) ||
      !LayoutValue(C, LAYOUT_STREAM_ENTRY, &stream))
    return kBadLayout;
  const ULONG dataBytes = sizeof(VatHeader) + kVat200Entries * sizeof(ULONG);
  auto* fe = reinterpret_cast<FileEntry*>(Block);
  FillHead(C, fe, {FILE_TYPE_VAT20, ICB_FLAG_AD_IN_ICB, 0, dataBytes, 0, kSystemUniqueId});
  fe->LengthOfAllocationDescriptors = dataBytes;
  auto* header = reinterpret_cast<VatHeader*>(Block + sizeof(*fe));
  header->LengthOfHeader = sizeof(VatHeader);
  header->LengthOfImplementationUse = 0;
  if (LONG s = FileSetVolumeId(C, header->LogicalVolumeIdentifier)) return s;
  header->PreviousVatIcbLocation = kNoPreviousVat;
  header->NumberOfFiles = 0;
  header->NumberOfDirectories = 1;
  header->MinimumUdfReadRevision = header->MinimumUdfWriteRevision = header->MaximumUdfWriteRevision =
      UDF_REVISION_200;
  // Here the header precedes the table. Indexing by the virtual address constants keeps the
  // entries in step with OwnIcb, although the layout places the stream directory before the root:
  // blocks 549, 552 and 550 go to entries 0, 1 and 2.
  auto* entries = reinterpret_cast<ULONG*>(header + 1);
  entries[kVirtualFileSet] = PartitionRelative(C, fileSet);
  entries[kVirtualRoot] = PartitionRelative(C, root);
  entries[kVirtualStream] = PartitionRelative(C, stream);
  // The VAT has no virtual address of its own, so its tag carries the partition-relative location.
  BlankTag(C, Block, TAG_FILE_ENTRY, PartitionRelative(C, At), sizeof(*fe) + dataBytes);
  return 0;
}

}  // namespace bmfs
