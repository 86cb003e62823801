// Descriptor tags and entity identifiers as a volume stamps them, and the few fields every
// structure shares (character set, unique ID in an identifier's ICB).
#include <udf/builders/descriptor_stamp.h>
#include <udf/descriptor_reader.h>

#include <cstring>

namespace udf {

namespace {
constexpr USHORT kDescriptorVersion2 = 2;
constexpr USHORT kDescriptorVersion3 = 3;
// Operating system classes of identifier suffixes.
constexpr UCHAR kOsClassOld = 1;
constexpr UCHAR kOsClassCurrent = 6;

constexpr UCHAR kCharsetOsta = 0;  // CS0, the type of the OSTA compressed Unicode charspec

// Revisions below 1.50 get class 1 and the rest class 6.
UCHAR OsClass(USHORT Revision) { return Revision < UDF_REVISION_150 ? kOsClassOld : kOsClassCurrent; }
}  // namespace

void OstaCharset(Charspec* Out) { MakeCharspec(Out, kCharsetOsta, kOstaCharsetInfo); }

USHORT DescriptorVersionFor(USHORT Revision) {
  return Revision >= UDF_REVISION_200 ? kDescriptorVersion3 : kDescriptorVersion2;
}

// Stamping comes last, because the tag's CRC covers the bytes behind it and a field changed later
// no longer matches.
void StampDescriptorTag(const VolumeStamp& Stamp, void* Descriptor, USHORT Id, ULONG Location, ULONG Size) {
  constexpr ULONG kMaxCovered = 0xFFFF + sizeof(DescriptorTag);
  // A size smaller than the tag would leave a negative number of bytes to cover.
  if (Size < sizeof(DescriptorTag)) Size = sizeof(DescriptorTag);
  // The CRC length in the tag has 16 bits, so at most 65535 bytes after the 16-byte tag are
  // covered, 65551 in all.
  if (Size > kMaxCovered) Size = kMaxCovered;
  SealDescriptor(Descriptor, Size, Id, Stamp.DescriptorVersion, Stamp.TagSerial, Location);
}

void StampEntityId(USHORT Revision, EntityId* Field, const char* Identifier, EntityKind Kind) {
  std::memset(Field, 0, sizeof(*Field));
  // A null identifier leaves the field zero. One that fills the field has no terminator, and a
  // longer one is cut.
  for (ULONG i = 0; Identifier && i < sizeof(Field->Identifier) && Identifier[i]; i++)
    Field->Identifier[i] = Identifier[i];
  switch (Kind) {
    case ENTITY_DOMAIN: {
      auto* suffix = reinterpret_cast<DomainIdentifierSuffix*>(Field->IdentifierSuffix);
      suffix->UdfRevision = Revision;
      break;
    }
    case ENTITY_UDF: {
      auto* suffix = reinterpret_cast<UdfIdentifierSuffix*>(Field->IdentifierSuffix);
      suffix->UdfRevision = Revision;
      suffix->OsClass = OsClass(Revision);
      break;
    }
    case ENTITY_IMPLEMENTATION: {
      auto* suffix = reinterpret_cast<ImplementationIdentifierSuffix*>(Field->IdentifierSuffix);
      // This suffix carries no revision, unlike the other two kinds.
      suffix->OsClass = OsClass(Revision);
      break;
    }
  }
}

void StampImplementationId(const VolumeStamp& Stamp, EntityId* Field) {
  StampEntityId(Stamp.Revision, Field, Stamp.Implementation, ENTITY_IMPLEMENTATION);
}

void StampUniqueId(LongAd* Icb, ULONGLONG UniqueId) {
  std::memset(Icb->ImplementationUse, 0, sizeof(Icb->ImplementationUse));
  // Only the low 32 bits are kept, behind two bytes that stay zero: 0x100000010 is stored as 0x10.
  ULONG low = ULONG(UniqueId);
  std::memcpy(Icb->ImplementationUse + sizeof(USHORT), &low, sizeof(low));
}

}  // namespace udf
