// What a volume stamps on every structure it writes: the tag's version, serial, location and
// checks, the entity identifiers with the suffix of the volume's revision, the character set
// and the times in the volume's zone. Both formatters fill their structures through these.
#pragma once
#include <udf/osta_udf.h>
#include <udf/primitives.h>

namespace udf {

// The values one volume shares among its structures.
struct VolumeStamp {
  USHORT Revision;           // UDF revision (BCD), carried by identifier suffixes
  USHORT DescriptorVersion;  // of every tag: DescriptorVersionFor the revision on a new volume
  USHORT TagSerial;
  LONG ZoneBias;               // seconds, of every timestamp written
  const char* Implementation;  // the writer's implementation identifier ("*...")
};

// The suffix kinds of an entity identifier (UDF 2.1.5.3).
enum EntityKind : ULONG { ENTITY_DOMAIN, ENTITY_UDF, ENTITY_IMPLEMENTATION };

// 3 from UDF 2.00 on, 2 below.
USHORT DescriptorVersionFor(USHORT Revision);
// Seals the tag of a descriptor of Size bytes (the tag included) written at Location. The CRC
// length is a 16-bit field: a larger descriptor is covered as far as it can say.
void StampDescriptorTag(const VolumeStamp& Stamp, void* Descriptor, USHORT Id, ULONG Location, ULONG Size);
// An entity identifier: the text up to its end or 23 characters, zero-padded, and the suffix
// of Kind for Revision. Domain flags stay 0: a write-protect flag would make readers refuse
// to write the volume.
void StampEntityId(USHORT Revision, EntityId* Field, const char* Identifier, EntityKind Kind);
// The stamp's implementation identifier.
void StampImplementationId(const VolumeStamp& Stamp, EntityId* Field);
// The character set of every charspec written: OSTA compressed Unicode.
void OstaCharset(Charspec* Out);
// The UDF unique ID in the implementation use of a file identifier's ICB (flags 0, then its
// low 32 bits), as UDF 2.00 and later have it.
void StampUniqueId(LongAd* Icb, ULONGLONG UniqueId);

}  // namespace udf
