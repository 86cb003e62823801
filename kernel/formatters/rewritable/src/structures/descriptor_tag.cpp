// Descriptor tags and entity identifiers as this formatter writes them, and the few volume
// facts every structure builder asks for (label, root times, revision).
#include <udf/descriptor_reader.h>

#include <cstring>

#include "structures/structure_builders.h"

namespace udfm {

using namespace udf;

const char kOwnImplementation[] = "*Brimlet Solutions TVL";
const char kFileSetIdentifier[] = "UDF Brimlet Solutions TVL";
const char kLvInfoProduct[] = "Brimlet Solutions Tovanel";
const char kLvInfoVersion[] = "9.10.16a";
const char kLvInfoContact[] = "support@brimlet.example";
const char kFastFormatIdentifier[] = "*QX Fast Format00";
const char kMakerTag[] = "BRIMLET ";

namespace {
constexpr USHORT kDescriptorVersion2 = 2;
constexpr USHORT kDescriptorVersion3 = 3;
// Operating system classes of identifier suffixes.
constexpr UCHAR kOsClassOld = 1;
constexpr UCHAR kOsClassCurrent = 6;

constexpr UCHAR kCharsetOsta = 0;  // CS0, the type of the OSTA compressed Unicode charspec

UCHAR OsClass(USHORT Revision) { return Revision < UDF_REVISION_150 ? kOsClassOld : kOsClassCurrent; }
}  // namespace

void OstaCharset(Charspec* Out) { MakeCharspec(Out, kCharsetOsta, kOstaCharsetInfo); }

USHORT SettledRevision(UdfVolume& Volume) {
  if (Volume.Revision == 0) Volume.Revision = UDF_REVISION_150;
  return Volume.Revision;
}

bool DriveSpares(UdfVolume& Volume) { return Volume.Writer && Volume.Writer->DriveSpares(); }

void BuildDescriptorTag(UdfVolume& Volume, void* Descriptor, USHORT Id, ULONG Location, ULONG Size) {
  if (Volume.DescriptorVersion == 0)
    Volume.DescriptorVersion = Volume.Revision >= UDF_REVISION_200 ? kDescriptorVersion3 : kDescriptorVersion2;
  // The CRC length is a 16-bit field: a larger descriptor is covered as far as it can say.
  constexpr ULONG kMaxCovered = 0xFFFF + sizeof(DescriptorTag);
  if (Size < sizeof(DescriptorTag)) Size = sizeof(DescriptorTag);
  if (Size > kMaxCovered) Size = kMaxCovered;
  SealDescriptor(Descriptor, Size, Id, Volume.DescriptorVersion, Volume.TagSerial, Location);
}

void BuildEntityId(UdfVolume& Volume, EntityId* Field, const char* Identifier, EntityKind Kind) {
  USHORT revision = SettledRevision(Volume);
  std::memset(Field, 0, sizeof(*Field));
  for (ULONG i = 0; Identifier && i < sizeof(Field->Identifier) && Identifier[i]; i++)
    Field->Identifier[i] = Identifier[i];
  switch (Kind) {
    case ENTITY_DOMAIN: {
      // The domain flags stay 0 while background formatting runs: bit 0 is the hard
      // write-protect flag, and readers would refuse to write the volume. The fast-format
      // descriptor records the unfinished format instead.
      auto* suffix = reinterpret_cast<DomainIdentifierSuffix*>(Field->IdentifierSuffix);
      suffix->UdfRevision = revision;
      break;
    }
    case ENTITY_UDF: {
      auto* suffix = reinterpret_cast<UdfIdentifierSuffix*>(Field->IdentifierSuffix);
      suffix->UdfRevision = revision;
      suffix->OsClass = OsClass(revision);
      break;
    }
    case ENTITY_IMPLEMENTATION: {
      auto* suffix = reinterpret_cast<ImplementationIdentifierSuffix*>(Field->IdentifierSuffix);
      suffix->OsClass = OsClass(revision);
      break;
    }
  }
}

void VolumeLabel(UdfVolume& Volume, WCHAR* Out, ULONG Characters) {
  if (!Characters) return;
  Out[0] = 0;
  if (Volume.Nodes) Volume.Nodes->GetName(Volume.Nodes->GetRoot(), Out, Characters);
}

void RootTimes(UdfVolume& Volume, LocalTime* Creation, LocalTime* Modification) {
  NodeHeader root;
  if (Volume.Nodes && Volume.Nodes->ReadNode(Volume.Nodes->GetRoot(), &root, nullptr, false)) {
    *Creation = root.CreationTime;
    *Modification = root.ModificationTime;
  } else {
    *Creation = *Modification = Volume.CreationTime;
  }
}

}  // namespace udfm
