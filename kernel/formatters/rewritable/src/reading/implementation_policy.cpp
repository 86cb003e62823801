// The tag check every descriptor passes, and the policies that decide from a volume's revision
// and the identifiers of the implementations that wrote it whether it stays writable.
#include <fscore/config_values.h>
#include <fscore/status.h>
#include <udf/descriptor_reader.h>

#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

constexpr ULONG kIdentifierBytes = sizeof(udf::EntityId::Identifier);

// This system's identifiers and its earlier versions'.
constexpr const char* kOwnApplications[] = {"*Brimlet Solutions TVL", "*Tovanel"};
constexpr const char* kOwnPartitionWriters[] = {"*Brimlet Solutions TVL", "*Brimlet Solutions"};
constexpr const char* kOwnIntegrityWriters[] = {"*Brimlet Solutions TVL", "*Tarnwick Fennick",
                                                "*Oskalde QHW file system"};
constexpr char kGenericOwnWriter[] = "*Brimlet Solutions";
// Writers whose volumes are not mounted at all.
constexpr const char* kRefusedIntegrityWriters[] = {"*MUSICMATCH Jukebox", "*Prassi"};
// The DVD-RAM driver whose volumes another installed driver serves.
constexpr char kForeignRamWriter[] = "*MEI_ODSD";

constexpr char kExclusionWildcard[] = "*";

// Whole-string comparison: the identifier is the text and nothing more.
template <size_t N>
bool IsExactlyOneOf(const udf::EntityId& Id, const char* const (&List)[N]) {
  for (const char* text : List)
    if (udf::EntityIdIs(Id, text)) return true;
  return false;
}

// The exclusion list that applies to a revision (null for none).
const CHAR* ExclusionListOf(UdfVolume& Volume) {
  if (Volume.Revision == udf::UDF_REVISION_102) return Volume.ExclusionLists[0];
  if (Volume.Revision == udf::UDF_REVISION_150) return Volume.ExclusionLists[1];
  if (Volume.Revision >= udf::UDF_REVISION_200) return Volume.ExclusionLists[2];
  return nullptr;
}

// One list entry against the identifier's 23 bytes (the entry zero-padded or cut to them).
bool EntryMatches(const CHAR* Entry, ULONG Length, const udf::EntityId& Id) {
  if (Length == 1 && Entry[0] == kExclusionWildcard[0]) return true;
  char text[kIdentifierBytes + 1] = {};
  std::memcpy(text, Entry, Length < kIdentifierBytes ? Length : kIdentifierBytes);
  return udf::EntityIdBytesAre(Id, text);
}

}  // namespace

bool IsOwnApplication(const udf::EntityId& Id) { return IsExactlyOneOf(Id, kOwnApplications); }
bool IsOwnPartitionWriter(const udf::EntityId& Id) { return udf::EntityIdBytesAreOneOf(Id, kOwnPartitionWriters); }

bool IsRefusedForeignRam(UdfVolume& Volume, const udf::EntityId& Implementation) {
  return Volume.ForeignDvdRamDriver && udf::EntityIdIs(Implementation, kForeignRamWriter);
}

bool ApplyIntegrityImplementation(UdfVolume& Volume, const udf::EntityId& Id) {
  if (udf::EntityIdBytesAreOneOf(Id, kOwnIntegrityWriters)) {
    Volume.OwnImplementation = 1;
  } else if (udf::EntityIdBytesAre(Id, kGenericOwnWriter)) {
    Volume.OwnImplementation = 1;
    Volume.GenericOwn = 1;
  } else if (IsExactlyOneOf(Id, kRefusedIntegrityWriters)) {
    return false;
  } else {
    ApplyExclusionLists(Volume, Id);
  }
  return true;
}

void ApplyExclusionLists(UdfVolume& Volume, const udf::EntityId& Implementation) {
  const CHAR* list = ExclusionListOf(Volume);
  if (!list) return;
  ULONG limit = kExclusionListLength;
  for (ULONG at = 0; at < limit && list[at];) {
    ULONG length = 0;
    while (at + length < limit && list[at + length] && list[at + length] != ',') length++;
    if (length == 0) return;  // the list ends at its first empty entry
    if (EntryMatches(list + at, length, Implementation)) {
      Volume.SetFlags(VOLUME_REFUSED);
      return;
    }
    at += length;
    if (at < limit && list[at] == ',') at++;
  }
}

bool CheckDescriptorTag(UdfVolume& Volume, const UCHAR* Bytes, ULONG Available, USHORT ExpectedId, ULONG Location) {
  udf::DescriptorTag tag;
  if (!udf::TagIsSound(Bytes, Available, ExpectedId, &tag)) return false;
  bool crcWrong = tag.DescriptorCrcLength && tag.TagIdentifier &&
                  udf::UdfCrc16(Bytes + sizeof(tag), tag.DescriptorCrcLength) != tag.DescriptorCrc;
  if (tag.TagLocation != Location || crcWrong) {
    // Readable, but a volume with damaged structures is not written to.
    if (Volume.Writer) Volume.Writer->StopAcceptingWrites();
  } else {
    Volume.DescriptorVersion = tag.DescriptorVersion;
  }
  return true;
}

bool CheckRevision(UdfVolume& Volume, const udf::EntityId* Id, ULONG SuffixKind) {
  if (!Id) return false;
  if (Volume.Revision != 0 || (SuffixKind != REVISION_KIND_DOMAIN && SuffixKind != REVISION_KIND_UDF)) return true;
  USHORT revision;
  std::memcpy(&revision, Id->IdentifierSuffix, sizeof(revision));
  Volume.Revision = revision;
  bool writable;
  if (Volume.ConfigValue(PC_USEUDF15)) {
    writable = (revision >= udf::UDF_REVISION_150 && revision <= udf::UDF_REVISION_201) ||
               (revision == udf::UDF_REVISION_102 && (Volume.Status1(nullptr) & S1_MOUNT_RAINER_DEVICE));
  } else {
    writable = revision == udf::UDF_REVISION_200 || revision == udf::UDF_REVISION_201;
  }
  if (!writable) Volume.SetFlags(VOLUME_REFUSED);
  return true;
}

}  // namespace udfm
