// The recorded allocation table: its layout rule, its file entry and body as this formatter
// writes them, and the checks of the trailer, header and extended attribute it reads.
#include "vat/vat_format.h"

#include <udf/builders/entry_builders.h>
#include <udf/builders/own_identity.h>
#include <udf/descriptor_reader.h>

#include <cstring>

namespace udfa {

using namespace udf;

namespace {

constexpr ULONG kVatPermissions = 0x1CE7;
constexpr ULONG kVatLvExtensionType = 2048;
constexpr UCHAR kVatLvExtensionSubtype = 1;
constexpr ULONG kVatLvExtensionChecked = 48;  // bytes the header checksum covers
constexpr USHORT kOldestVatRevision = UDF_REVISION_102;
constexpr USHORT kNewestVatRevision = UDF_REVISION_250;
// Volumes of 2.50 and 2.60 on a virtual partition are written as 2.01's are; a metadata
// partition is refused for writing by the mount.
constexpr USHORT kNewestWritableRevision = UDF_REVISION_260;

// Decides the form everywhere in this code: a header before the entries from 2.00 on, a trailer
// after them below that.
bool HeaderForm(USHORT Revision) { return Revision >= UDF_REVISION_200; }

// Keeps the three revisions in order, read <= minimum write <= maximum write. For a 2.01 volume
// whose earlier table asked for a minimum of 1.50 and a maximum of 2.00, all three become 2.01.
VatHeader BuildHeader(const VatBodyValues& Values) {
  VatHeader header{};
  header.LengthOfHeader = sizeof(VatHeader);
  // Without an identifier the field stays zero from the initialisation above.
  if (Values.LogicalVolumeIdentifier)
    std::memcpy(header.LogicalVolumeIdentifier, Values.LogicalVolumeIdentifier, sizeof(header.LogicalVolumeIdentifier));
  header.PreviousVatIcbLocation = Values.PreviousVatLocation;
  header.NumberOfFiles = Values.NumberOfFiles;
  header.NumberOfDirectories = Values.NumberOfDirectories;
  // The volume's own revision: a reader takes the volume's revision from here. A writer of an
  // older revision never lowers what an earlier writer asked.
  const USHORT minimumWrite = Values.MinimumWriteRevision > Values.Revision ? Values.MinimumWriteRevision
                                                                           : Values.Revision;
  header.MinimumUdfReadRevision = Values.Revision;
  header.MinimumUdfWriteRevision = minimumWrite;
  header.MaximumUdfWriteRevision =
      Values.MaximumWriteRevision > minimumWrite ? Values.MaximumWriteRevision : minimumWrite;
  return header;
}

// The identifier is stamped with 1.50 whatever Values.Revision holds, because only tables below
// 2.00 end in this trailer.
VatTrailer BuildTrailer(const VatBodyValues& Values) {
  VatTrailer trailer{};
  StampEntityId(UDF_REVISION_150, &trailer.Identifier, kVatIdentifier, ENTITY_UDF);
  trailer.PreviousVatIcbLocation = Values.PreviousVatLocation;
  return trailer;
}

ULONG Smaller(ULONG A, ULONG B) { return A < B ? A : B; }

}  // namespace

ULONG VatFormOverhead(USHORT Revision) { return HeaderForm(Revision) ? sizeof(VatHeader) : sizeof(VatTrailer); }

// Computed in 64 bits and capped at 0xFFFFFFFF, so a huge entry count cannot wrap to a small
// length.
ULONG VatBodyLength(ULONG Entries, USHORT Revision) {
  ULONGLONG bytes = ULONGLONG(Entries) * kVatEntryBytes + VatFormOverhead(Revision);
  return bytes > 0xFFFFFFFF ? 0xFFFFFFFF : ULONG(bytes);
}

// The body may share the block of its file entry. With 2048-byte blocks, a 176-byte entry and a
// 152-byte header, 430 entries of 4 bytes fill the block exactly; one more moves the body out.
bool VatBodyEmbeds(ULONG BodyLength, ULONG BlockSize) {
  return ULONGLONG(BodyLength) + sizeof(FileEntry) <= BlockSize;
}

ULONG VatBlocks(ULONG Entries, USHORT Revision, ULONG BlockSize) {
  ULONG body = VatBodyLength(Entries, Revision);
  if (VatBodyEmbeds(body, BlockSize)) return 1;
  // The added block is the file entry's own.
  return DivideByBlockRoundUp(body, BlockSize) + 1;
}

// Produces the body piecewise: Position is the byte offset reached so far and is advanced, and the
// result is true while bytes remain. Start at 0 and call again with the same Values. The table
// must not change between calls, since lengths and entries are taken from it afresh each time and
// a new count would shift the offsets.
bool WriteVirtualAllocationTable(VatTable& Table, const VatBodyValues& Values, ULONG* Position, UCHAR* Dest,
                                 ULONG Length) {
  bool headerForm = HeaderForm(Values.Revision);
  ULONG headerBytes = headerForm ? sizeof(VatHeader) : 0;
  ULONG entriesEnd = headerBytes + Table.Count() * kVatEntryBytes;
  ULONG total = VatBodyLength(Table.Count(), Values.Revision);
  VatHeader header = BuildHeader(Values);
  VatTrailer trailer = BuildTrailer(Values);
  ULONG pos = *Position;
  while (Length > 0 && pos < total) {
    ULONG n;
    if (pos < headerBytes) {
      n = Smaller(headerBytes - pos, Length);
      std::memcpy(Dest, reinterpret_cast<const UCHAR*>(&header) + pos, n);
    } else if (pos < entriesEnd) {
      // A piece may begin or end inside an entry. Without a header, position 6 and 10 bytes of
      // room copy the last 2 bytes of entry 1, then entries 2 and 3.
      ULONG at = pos - headerBytes;
      ULONG value = Table.ReadEntry(at / kVatEntryBytes);
      ULONG within = at % kVatEntryBytes;
      n = Smaller(kVatEntryBytes - within, Length);
      std::memcpy(Dest, reinterpret_cast<const UCHAR*>(&value) + within, n);
    } else {
      // Reached in the trailer form only: with a header, total equals entriesEnd and the loop has
      // ended.
      n = Smaller(total - pos, Length);
      std::memcpy(Dest, reinterpret_cast<const UCHAR*>(&trailer) + (pos - entriesEnd), n);
    }
    Dest += n;
    Length -= n;
    pos += n;
  }
  *Position = pos;
  return pos < total;
}

bool BuildVatFileEntry(UCHAR* Entry, ULONG BlockSize, const VatEntryValues& Values, ULONG Location) {
  // An embedded body counts as the entry's allocation descriptors, so its length goes into that
  // field. The body itself is not copied here, only its room in the block is checked.
  ULONG adLength = Values.Embedded ? Values.BodyLength : ULONG(sizeof(LongAd));
  if (ULONGLONG(sizeof(FileEntry)) + adLength > BlockSize) return false;
  const VolumeStamp stamp{Values.Revision, DescriptorVersionFor(Values.Revision), Values.TagSerial,
                          Values.ZoneBiasSeconds, kOwnImplementation};
  EntryValues entry{};
  entry.FileType = HeaderForm(Values.Revision) ? FILE_TYPE_VAT20 : 0;
  entry.Flags = USHORT(ULONG(Values.Embedded ? ICB_FLAG_AD_IN_ICB : ICB_FLAG_AD_LONG) | ULONG(udf::ICB_FLAG_ARCHIVE));
  entry.Permissions = kVatPermissions;
  entry.LinkCount = 1;
  entry.InformationLength = Values.BodyLength;
  // An embedded body occupies no block besides the entry's.
  entry.BlocksRecorded = Values.Embedded ? 0 : DivideByBlockRoundUp(Values.BodyLength, BlockSize);
  entry.Access = entry.Modification = Values.Now;
  entry.Attribute = Values.VolumeCreation;
  entry.UniqueId = Values.UniqueId;
  BuildEntryHeader(stamp, entry, Entry);
  reinterpret_cast<FileEntry*>(Entry)->LengthOfAllocationDescriptors = adLength;
  if (!Values.Embedded) {
    Extent body = Values.BodyExtent;
    // The caller's extent supplies the place; kind and length are set here to match the body.
    body.SetKind(ExtentRecorded);
    body.SetLength(Values.BodyLength);
    LongAd ad = ExtentToLongAd(body);
    std::memcpy(Entry + sizeof(FileEntry), &ad, sizeof(ad));
  }
  // Sealing comes last because a descriptor tag's CRC covers contents written above.
  SealEntryTags(stamp, Entry, Location, BlockSize, false);
  return true;
}

bool ParseVatTrailer(const VatTrailer& Trailer, bool UseUdf15, VatFacts* Out) {
  if (!EntityIdIs(Trailer.Identifier, kVatIdentifier)) return false;
  UdfIdentifierSuffix suffix;
  std::memcpy(&suffix, Trailer.Identifier.IdentifierSuffix, sizeof(suffix));
  USHORT revision = suffix.UdfRevision;
  if (revision < kOldestVatRevision || revision > kNewestVatRevision) return false;
  Out->Revision = revision;
  if (UseUdf15)
    Out->ReadOnly = revision < UDF_REVISION_150 || revision > UDF_REVISION_201;
  else
    Out->ReadOnly = revision != UDF_REVISION_200 && revision != UDF_REVISION_201;
  Out->PreviousVatLocation = Trailer.PreviousVatIcbLocation;
  return true;
}

// Length is what Bytes holds, BodyLength the whole body. The recorded header may be longer than
// VatHeader, and entries begin at HeaderLength, which is bounded by BodyLength and may lie beyond
// Bytes. The rest must be whole entries: a 552-byte body with a 152-byte header leaves 400 bytes,
// or 100 entries.
bool ParseVatHeader(const UCHAR* Bytes, ULONG Length, ULONG BodyLength, ULONG* HeaderLength, VatFacts* Out) {
  if (Length < sizeof(VatHeader) || BodyLength < sizeof(VatHeader)) return false;
  VatHeader header;
  std::memcpy(&header, Bytes, sizeof(header));
  ULONG length = header.LengthOfHeader;
  if (length < sizeof(VatHeader) || length > BodyLength || (BodyLength - length) % kVatEntryBytes) return false;
  *HeaderLength = length;
  // The header form is 2.00's and later; the volume's revision is the one a reader needs.
  const USHORT read = header.MinimumUdfReadRevision;
  // A read revision outside 2.00 to 2.50 is replaced by 2.00 rather than refused.
  Out->Revision = read >= UDF_REVISION_200 && read <= kNewestVatRevision ? read : USHORT(UDF_REVISION_200);
  Out->MinimumWriteRevision = header.MinimumUdfWriteRevision;
  Out->MaximumWriteRevision = header.MaximumUdfWriteRevision;
  // Judged by the recorded write revisions, not the read revision: minimum 2.01 with maximum 2.60
  // is writable, while a minimum of 0 makes the volume read-only.
  Out->ReadOnly = header.MinimumUdfWriteRevision < kOldestVatRevision ||
                  header.MinimumUdfWriteRevision > kNewestWritableRevision ||
                  header.MaximumUdfWriteRevision > kNewestWritableRevision;
  Out->HasCounts = true;
  Out->NumberOfFiles = header.NumberOfFiles;
  Out->NumberOfDirectories = header.NumberOfDirectories;
  Out->HasIdentifier = true;
  std::memcpy(Out->LogicalVolumeIdentifier, header.LogicalVolumeIdentifier, sizeof(Out->LogicalVolumeIdentifier));
  Out->PreviousVatLocation = header.PreviousVatIcbLocation;
  return true;
}

// Supplies the file and directory counts that a trailer lacks. False means no valid attribute was
// found or the area is malformed; Out is then unchanged.
bool ParseVatExtendedAttribute(const UCHAR* Area, ULONG Length, ULONG Location, ULONGLONG UniqueId, VatFacts* Out) {
  if (CheckDescriptor(Area, Length, Location, TAG_EXTENDED_ATTRIBUTE_HEADER) != DESCRIPTOR_OK) return false;
  ExtendedAttributeHeaderDescriptor header;
  std::memcpy(&header, Area, sizeof(header));
  ULONG at = header.ImplementationAttributesLocation;
  ULONG end = header.ApplicationAttributesLocation;
  // An application location outside the area, or before the implementation attributes, does not
  // bound the scan, which then runs to the area's end.
  if (end > Length || end < at) end = Length;
  if (at < sizeof(header) || at > end) return false;
  // Implementation-use attributes until the application ones: each says its own length.
  constexpr ULONG kAttributeHead = 12;
  // at never passes end, so the unsigned difference cannot wrap. The minimum length checked below
  // also guarantees progress.
  while (end - at >= kAttributeHead) {
    ULONG type, attributeLength;
    std::memcpy(&type, Area + at, sizeof(type));
    std::memcpy(&attributeLength, Area + at + 8, sizeof(attributeLength));
    if (attributeLength < kAttributeHead || attributeLength > end - at) return false;
    if (type == kVatLvExtensionType && attributeLength == sizeof(VatLvExtension)) {
      VatLvExtension ext;
      std::memcpy(&ext, Area + at, sizeof(ext));
      // The checksum is a 16-bit sum of the leading bytes, wrapping on overflow.
      USHORT sum = 0;
      for (ULONG i = 0; i < kVatLvExtensionChecked; i++) sum = USHORT(sum + Area[at + i]);
      // UniqueIdCheck ties the counts to the caller's UniqueId. An attribute failing any of these
      // tests is passed over, and the scan goes on to the next.
      bool valid = ext.AttributeSubtype == kVatLvExtensionSubtype &&
                   ext.ImplementationUseLength == sizeof(VatLvExtension) - kVatLvExtensionChecked &&
                   EntityIdIs(ext.ImplementationIdentifier, kVatLvExtensionIdentifier) && ext.HeaderChecksum == sum &&
                   ext.UniqueIdCheck == UniqueId && ext.NumberOfDirectories != 0;
      if (valid) {
        Out->HasCounts = true;
        Out->NumberOfFiles = ext.NumberOfFiles;
        Out->NumberOfDirectories = ext.NumberOfDirectories;
        return true;
      }
    }
    at += attributeLength;
  }
  return false;
}

}  // namespace udfa
