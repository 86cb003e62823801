// The header of a file entry (with the extended attribute of its creation time) or an
// extended file entry, and the tags of entry and allocation extent blocks.
#include <udf/builders/entry_builders.h>

#include <cstring>

namespace udf {

namespace {
constexpr ULONG kExtendedAttributeHeaderBytes = sizeof(ExtendedAttributeHeaderDescriptor);

// A template because both entry types share these field names but not their layout. The attribute
// and descriptor lengths are not set here and stay at the zero that BuildEntryHeader put there.
template <typename Entry>
void FillCommon(const VolumeStamp& Stamp, const EntryValues& Values, Entry* E) {
  E->Icb.StrategyType = kStrategyType;
  E->Icb.MaximumNumberOfEntries = kMaxEntries;
  E->Icb.FileType = Values.FileType;
  E->Icb.Flags = Values.Flags;
  E->Uid = kNoOwner;
  E->Gid = kNoOwner;
  E->Permissions = Values.Permissions;
  E->FileLinkCount = Values.LinkCount;
  E->InformationLength = Values.InformationLength;
  E->LogicalBlocksRecorded = Values.BlocksRecorded;
  TimestampFromUnixTime(&E->AccessTime, Values.Access, Stamp.ZoneBias);
  TimestampFromUnixTime(&E->ModificationTime, Values.Modification, Stamp.ZoneBias);
  TimestampFromUnixTime(&E->AttributeTime, Values.Attribute, Stamp.ZoneBias);
  E->Checkpoint = kCheckpoint;
  E->ExtendedAttributeIcb = Values.ExtendedAttributeIcb;
  StampImplementationId(Stamp, &E->ImplementationIdentifier);
  E->UniqueId = Values.UniqueId;
}

void FillFileTimes(const VolumeStamp& Stamp, const EntryValues& Values, EntryAttributes* Attributes) {
  // Both offsets point at the end of the attribute area, which says that no implementation or
  // application attributes follow the file times.
  Attributes->Header.ImplementationAttributesLocation = sizeof(EntryAttributes);
  Attributes->Header.ApplicationAttributesLocation = sizeof(EntryAttributes);
  Attributes->Times.AttributeType = FILE_TIMES_ATTRIBUTE_TYPE;
  Attributes->Times.AttributeSubtype = FILE_TIMES_ATTRIBUTE_SUBTYPE;
  Attributes->Times.AttributeLength = sizeof(FileTimesAttribute);
  Attributes->Times.DataLength = kFileTimesDataBytes;
  Attributes->Times.FileTimeExistence = FILE_TIMES_CREATION;
  TimestampFromUnixTime(&Attributes->Times.FirstTime, Values.Creation, Stamp.ZoneBias);
}
}  // namespace

// The file times attribute counts for a plain entry only. An extended entry has its own creation
// time field, so FileTimes is ignored there.
ULONG EntryHeaderBytes(bool Extended, bool FileTimes) {
  if (Extended) return kExtendedEntryBytes;
  return kFileEntryBytes + (FileTimes ? ULONG(sizeof(EntryAttributes)) : 0);
}

// Returns the offset just behind the header and its attributes, where allocation descriptors or
// embedded data can start. Buffer must hold EntryHeaderBytes, and bytes beyond that are left
// alone. No tag is written: SealEntryTags does that once the rest of the entry is in place.
ULONG BuildEntryHeader(const VolumeStamp& Stamp, const EntryValues& Values, UCHAR* Buffer) {
  const ULONG bytes = EntryHeaderBytes(Values.Extended, Values.FileTimes);
  std::memset(Buffer, 0, bytes);
  if (Values.Extended) {
    auto* entry = reinterpret_cast<ExtendedFileEntry*>(Buffer);
    FillCommon(Stamp, Values, entry);
    entry->ObjectSize = Values.ObjectSize;
    TimestampFromUnixTime(&entry->CreationTime, Values.Creation, Stamp.ZoneBias);
    entry->StreamDirectoryIcb = Values.StreamDirectory;
    return bytes;
  }
  auto* entry = reinterpret_cast<FileEntry*>(Buffer);
  FillCommon(Stamp, Values, entry);
  if (Values.FileTimes) {
    // EntryFieldsOf and SealEntryTags find the end of the attributes from this length, so it has
    // to match what FillFileTimes lays out.
    entry->LengthOfExtendedAttributes = sizeof(EntryAttributes);
    FillFileTimes(Stamp, Values, reinterpret_cast<EntryAttributes*>(Buffer + kFileEntryBytes));
  }
  return bytes;
}

// Gives callers one view of both layouts. The pointers lead into Block, so writes through them
// change the entry, while the last value is an offset computed now from the attribute length. The
// header must therefore be built first. ObjectSize is null for a plain entry, which has no such
// field.
EntryFields EntryFieldsOf(UCHAR* Block, bool Extended) {
  if (!Extended) {
    auto* e = reinterpret_cast<FileEntry*>(Block);
    return {&e->Icb, &e->InformationLength, nullptr, &e->LogicalBlocksRecorded, &e->LengthOfAllocationDescriptors,
            kFileEntryBytes + e->LengthOfExtendedAttributes};
  }
  auto* e = reinterpret_cast<ExtendedFileEntry*>(Block);
  return {&e->Icb, &e->InformationLength, &e->ObjectSize, &e->LogicalBlocksRecorded, &e->LengthOfAllocationDescriptors,
          kExtendedEntryBytes + e->LengthOfExtendedAttributes};
}

// Appends one descriptor at Position and moves both counters by its size, so that the recorded
// length keeps step with the bytes written. The caller makes sure that the block has room.
void PutLongAd(UCHAR* Block, ULONG* Position, ULONG* LengthOfDescriptors, const Extent& E) {
  LongAd ad = ExtentToLongAd(E);
  // A negative partition number stands for no partition and has no valid reference number, so 0 is
  // recorded.
  if (E.Partition < 0) ad.ExtentLocation.PartitionReferenceNumber = 0;
  std::memcpy(Block + *Position, &ad, sizeof(ad));
  *Position += kLongAdBytes;
  *LengthOfDescriptors += kLongAdBytes;
}

// Replaces the allocation type bits and keeps the other flags. Type is not masked, so it must lie
// within ICB_FLAG_AD_MASK.
void SetAllocationType(const EntryFields& Fields, USHORT Type) {
  Fields.Icb->Flags = USHORT((Fields.Icb->Flags & ~ICB_FLAG_AD_MASK) | Type);
}

void SealEntryTags(const VolumeStamp& Stamp, UCHAR* Block, ULONG Location, ULONG BlockBytes, bool Extended) {
  // The lengths are added in 64 bits before the comparison, so a huge length read from the block
  // gives the whole block instead of wrapping to a small size.
  auto bounded = [&](ULONGLONG Size) { return ULONG(Size < BlockBytes ? Size : BlockBytes); };
  if (Extended) {
    auto* entry = reinterpret_cast<ExtendedFileEntry*>(Block);
    StampDescriptorTag(Stamp, Block, TAG_EXTENDED_FILE_ENTRY, Location,
                       bounded(ULONGLONG(kExtendedEntryBytes) + entry->LengthOfExtendedAttributes +
                               entry->LengthOfAllocationDescriptors));
    return;
  }
  auto* entry = reinterpret_cast<FileEntry*>(Block);
  // The attribute header has its own tag inside the bytes that the entry's CRC covers, so it is
  // sealed before the entry. With fewer attribute bytes than a header there is nothing to seal.
  if (entry->LengthOfExtendedAttributes >= kExtendedAttributeHeaderBytes)
    StampDescriptorTag(Stamp, Block + kFileEntryBytes, TAG_EXTENDED_ATTRIBUTE_HEADER, Location,
                       kExtendedAttributeHeaderBytes);
  StampDescriptorTag(Stamp, Block, TAG_FILE_ENTRY, Location,
                     bounded(ULONGLONG(kFileEntryBytes) + entry->LengthOfExtendedAttributes +
                             entry->LengthOfAllocationDescriptors));
}

void SealAllocationExtent(const VolumeStamp& Stamp, UCHAR* Block, ULONG Location, ULONG BlockBytes) {
  auto* aed = reinterpret_cast<AllocationExtentDescriptor*>(Block);
  ULONGLONG size = kAllocationExtentBytes;
  // Up to and including revision 2.00 the tag covers the fixed part alone. Later revisions also
  // cover the allocation descriptors behind it, which must then be in place before this call.
  if (Stamp.Revision > UDF_REVISION_200) size += aed->LengthOfAllocationDescriptors;
  StampDescriptorTag(Stamp, Block, TAG_ALLOCATION_EXTENT, Location, ULONG(size < BlockBytes ? size : BlockBytes));
}

}  // namespace udf
