// The identifiers and texts this formatter writes, its volume's stamp, and the few volume facts
// every structure builder asks for (label, root times, revision).
#include "structures/structure_builders.h"

namespace udfm {

using namespace udf;

const char kFastFormatIdentifier[] = "*QX Fast Format00";

USHORT SettledRevision(UdfVolume& Volume) {
  if (Volume.Revision == 0) Volume.Revision = UDF_REVISION_150;
  return Volume.Revision;
}

bool DriveSpares(UdfVolume& Volume) { return Volume.Writer && Volume.Writer->DriveSpares(); }

VolumeStamp StampOf(UdfVolume& Volume) {
  // A mounted volume keeps the version it was read with; a new one takes its revision's.
  if (Volume.DescriptorVersion == 0) Volume.DescriptorVersion = DescriptorVersionFor(Volume.Revision);
  return VolumeStamp{Volume.Revision, Volume.DescriptorVersion, Volume.TagSerial, Volume.ZoneBias, kOwnImplementation};
}

VolumeStamp SettledStamp(UdfVolume& Volume) {
  SettledRevision(Volume);
  return StampOf(Volume);
}

void BuildDescriptorTag(UdfVolume& Volume, void* Descriptor, USHORT Id, ULONG Location, ULONG Size) {
  StampDescriptorTag(StampOf(Volume), Descriptor, Id, Location, Size);
}

void BuildEntityId(UdfVolume& Volume, EntityId* Field, const char* Identifier, EntityKind Kind) {
  StampEntityId(SettledRevision(Volume), Field, Identifier, Kind);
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
