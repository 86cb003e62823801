// The allocation table as it is recorded: a file entry whose body is either embedded in it or
// in its own blocks. Below UDF 2.00 the body is the entries and a 36-byte trailer; from 2.00 on
// a header precedes the entries. Built and parsed over buffers; every length read from a disc
// is checked against the bytes given before it is used.
#pragma once
#include <udf/osta_udf.h>
#include <udf/primitives.h>

#include "vat/vat_table.h"

namespace udfa {

#pragma pack(push, 1)

// The trailer of the 1.50 form.
struct VatTrailer {
  udf::EntityId Identifier;  // "*UDF Virtual Alloc Tbl" with a UDF suffix
  ULONG PreviousVatIcbLocation;
};
static_assert(sizeof(VatTrailer) == 36);

// The implementation-use extended attribute a 1.50 table may carry ("*UDF VAT LVExtension").
struct VatLvExtension {
  ULONG AttributeType;  // 2048
  UCHAR AttributeSubtype;  // 1
  UCHAR Reserved[3];
  ULONG AttributeLength;  // 196
  ULONG ImplementationUseLength;  // 148
  udf::EntityId ImplementationIdentifier;
  USHORT HeaderChecksum;  // 16-bit sum of the first 48 bytes
  ULONGLONG UniqueIdCheck;
  ULONG NumberOfFiles;
  ULONG NumberOfDirectories;
  UCHAR LogicalVolumeIdentifier[128];  // dstring
  UCHAR Padding[2];
};
static_assert(sizeof(VatLvExtension) == 196);

#pragma pack(pop)

constexpr char kVatLvExtensionIdentifier[] = "*UDF VAT LVExtension";
constexpr ULONG kNoPreviousVat = 0xFFFFFFFF;

// --- the one rule of how a table is laid out ----------------------------------------------
// The header or trailer bytes of the form a revision writes.
ULONG VatFormOverhead(USHORT Revision);
// Body bytes of a table of Entries entries; 0xFFFFFFFF when that does not fit 32 bits.
ULONG VatBodyLength(ULONG Entries, USHORT Revision);
// Whether a body of that length is embedded in its file entry.
bool VatBodyEmbeds(ULONG BodyLength, ULONG BlockSize);
// Blocks the recorded table takes: the entry, plus the body's own blocks when not embedded.
ULONG VatBlocks(ULONG Entries, USHORT Revision, ULONG BlockSize);

// --- building -----------------------------------------------------------------------------
struct VatBodyValues {
  USHORT Revision;
  ULONG PreviousVatLocation;  // kNoPreviousVat when none
  const UCHAR* LogicalVolumeIdentifier;  // 128-byte dstring; 2.00 form
  ULONG NumberOfFiles;
  ULONG NumberOfDirectories;
  USHORT MinimumWriteRevision = 0;  // 0: Revision
  USHORT MaximumWriteRevision = 0;
};
// Fills Dest with the body from byte *Position on (header, entries, trailer as the revision
// writes them) and advances it; false once the whole body has been produced.
bool WriteVirtualAllocationTable(VatTable& Table, const VatBodyValues& Values, ULONG* Position, UCHAR* Dest,
                                 ULONG Length);

struct VatEntryValues {
  USHORT Revision;
  ULONG BodyLength;
  bool Embedded;  // the body follows the entry's fixed part in the same buffer
  udf::Extent BodyExtent;  // where the body lies when not embedded (physical partition)
  ULONGLONG UniqueId;
  udf::LocalTime Now;
  udf::LocalTime VolumeCreation;
  LONG ZoneBiasSeconds;
  USHORT TagSerial;
};
// Fills the fixed part of the table's file entry (and its one allocation descriptor when the
// body is not embedded) in Entry, a block of BlockSize bytes, leaving an embedded body as it
// lies after the fixed part, and seals its tag for Location.
bool BuildVatFileEntry(UCHAR* Entry, ULONG BlockSize, const VatEntryValues& Values, ULONG Location);

// --- parsing ------------------------------------------------------------------------------
struct VatFacts {
  USHORT Revision = 0;  // 0x150 form: the trailer's revision; 2.00 form: the minimum read revision
  USHORT MinimumWriteRevision = 0;  // 2.00 form only
  USHORT MaximumWriteRevision = 0;
  bool ReadOnly = false;
  bool HasCounts = false;  // the header or the extended attribute gave the counts
  ULONG NumberOfFiles = 0;
  ULONG NumberOfDirectories = 0;
  bool HasIdentifier = false;
  UCHAR LogicalVolumeIdentifier[128] = {};
  ULONG PreviousVatLocation = kNoPreviousVat;
};
// The 1.50 trailer; false unless its identifier and revision are a table's.
bool ParseVatTrailer(const VatTrailer& Trailer, bool UseUdf15, VatFacts* Out);
// The 2.00 header at the start of a body of BodyLength bytes; HeaderLength gets where the
// entries begin. False for a header that does not fit the body or leaves a partial entry.
bool ParseVatHeader(const UCHAR* Bytes, ULONG Length, ULONG BodyLength, ULONG* HeaderLength, VatFacts* Out);
// The counts the extended attribute area of the entry at Location carries: true when it holds a
// valid LV extension whose unique id check matches. The counts are optional: a malformed area
// gives none and is never read past Length.
bool ParseVatExtendedAttribute(const UCHAR* Area, ULONG Length, ULONG Location, ULONGLONG UniqueId, VatFacts* Out);

}  // namespace udfa
