// What the image builder's handlers share while they walk one layout: the layout, the image,
// the quantities of the partition and the values each structure copies from the others.
#pragma once
#include <udf/builders/descriptor_stamp.h>

#include "image/image_builder.h"

namespace bmfs {

constexpr ULONG kMaxIntegrityEntries = 4;
constexpr ULONG kVolumeIdBytes = 32;

struct BuildContext {
  DiscLayout Layout;
  BlankImage* Image;
  ULONG Capacity;
  USHORT Revision;
  ULONG Packet;          // P, the chunk
  bool Virtual;          // a VAT layout; else a space bitmap
  ULONG PartitionStart;  // 0x500
  ULONG PartitionLength;  // L
  ULONG BitmapBytes;      // M
  ULONG FreeBlocks;       // what the space bitmap leaves free
  ULONG SequenceCount;    // volume descriptor entries handled so far
  bool PrimaryBuilt;
  ULONG Integrity[kMaxIntegrityEntries];  // blocks of the LVIDs, written at the end
  ULONG IntegrityCount;
  UCHAR VolumeId[kVolumeIdBytes];
  udf::VolumeStamp Stamp;
};

// The entry's value when the layout has one (Value), else false.
bool LayoutValue(const BuildContext& C, ULONG Code, ULONG* Value);
bool LayoutHas(const BuildContext& C, ULONG Code);

// The common fields of every structure.
void BlankTag(const BuildContext& C, void* Descriptor, USHORT Id, ULONG Location, ULONG Size);
void BlankTimestamp(udf::Timestamp* Out);
void OwnImplementation(const BuildContext& C, udf::EntityId* Field);
// A logical volume or file set identifier of FieldBytes: the volume identifier's first 31
// bytes and its length byte in the field's last byte.
void CopyVolumeId(const BuildContext& C, UCHAR* Field, ULONG FieldBytes);
// Where a structure inside the partition says it is.
ULONG PartitionRelative(const BuildContext& C, ULONG Block);

// Handlers of the volume's structures outside the partition; each answers 0 or a build code.
LONG BuildRecognition(BuildContext& C, ULONG Code, UCHAR* Block);
LONG BuildAnchor(BuildContext& C, UCHAR* Block, ULONG At);
LONG BuildSequenceDescriptor(BuildContext& C, ULONG Index, UCHAR* Block, ULONG At);
LONG BuildTerminator(BuildContext& C, UCHAR* Block, ULONG At);
LONG BuildIntegrity(BuildContext& C, UCHAR* Block, ULONG At);
LONG BuildSparingTable(BuildContext& C, UCHAR* Block, ULONG At);
// Handlers of the structures inside the partition.
LONG BuildFileSet(BuildContext& C, UCHAR* Block, ULONG At);
LONG BuildRootDirectory(BuildContext& C, UCHAR* Block, ULONG At);
LONG BuildStreamDirectory(BuildContext& C, UCHAR* Block, ULONG At);
LONG BuildNonAllocatable(BuildContext& C, UCHAR* Block, ULONG At);
LONG BuildSpaceBitmap(BuildContext& C, ULONG At);
LONG BuildVat150(BuildContext& C, UCHAR* Block, ULONG At);
LONG BuildVat200(BuildContext& C, UCHAR* Block, ULONG At);

}  // namespace bmfs
