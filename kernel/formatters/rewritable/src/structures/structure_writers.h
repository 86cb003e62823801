// The volume structures the formatter writes besides file entries and directories: tags and
// entity identifiers, the recognition sequence, anchors, the two volume descriptor sequences,
// the integrity sequence, the file set descriptor, the space bitmap and the sparing tables.
// Builders fill a block buffer and can be checked alone; writers put them on the medium
// through the block writer and answer false when any write failed.
#pragma once
#include <udf/builders/descriptor_stamp.h>
#include <udf/builders/own_identity.h>

#include "volume/udf_volume.h"

namespace udfm {

// The system's own implementation identifier.
using udf::kOwnImplementation;

// What the volume stamps on its structures: its tag version (settled from the revision on first
// use), tag serial, zone bias and the own implementation identifier. SettledStamp settles the
// revision first (at 1.50 when the volume has none yet), as every identifier suffix needs one.
udf::VolumeStamp StampOf(UdfVolume& Volume);
udf::VolumeStamp SettledStamp(UdfVolume& Volume);
void BuildDescriptorTag(UdfVolume& Volume, void* Descriptor, USHORT Id, ULONG Location, ULONG Size);
void BuildEntityId(UdfVolume& Volume, udf::EntityId* Field, const char* Identifier, udf::EntityKind Kind);

bool WriteVolumeRecognition(UdfVolume& Volume);
bool WriteAnchor(UdfVolume& Volume, ULONG Block, ULONG WriteKind);
bool WriteVolumeDescriptorSequence(UdfVolume& Volume, const Extent& Sequence, bool FastFormat);
bool WriteIntegritySequence(UdfVolume& Volume, const Extent& Integrity, ULONG IntegrityType);
bool WriteFileSetSequence(UdfVolume& Volume, const Extent& FileSet);
bool WriteSpaceBitmap(UdfVolume& Volume, const Extent& Bitmap);
bool WriteSparingTables(UdfVolume& Volume);
bool WriteZeroRun(UdfVolume& Volume, ULONG FirstBlock, ULONG WriteKind, ULONG Count);
// Opens the volume for writing: an integrity sequence of type open when it is closed.
bool OpenForWrite(UdfVolume& Volume);

}  // namespace udfm
