// The SCSI command set: one execute core with retries and sense decoding, and one builder per
// command. Every wait has a deadline on the stand-in's clock, so a stuck or vanished drive ends
// a request with an error instead of holding the client's worker.
#pragma once
#include <ntddk.h>

#include "cdbport/sense.h"
#include "cdbport/srb_platform.h"

// What the command layer keeps per client (the engine's client context embeds it).
struct CdbCommandState {
  CdbPlatformState Platform;
  UCHAR AnsiVersion;      // INQUIRY bits 0-2
  UCHAR DeviceClass;      // 1 tape, 4 recorder, 5 CD-ROM ...
  UCHAR RecorderClass;    // command-set class 0..4
  ULONG Quirks;
  volatile USHORT AbortType;  // set by AbortIO; nonzero ends NOT READY retries
  BOOLEAN TapePositionFlag;
  BOOLEAN TapeGeometryMode;
  BOOLEAN EarlyWarning;
  UCHAR TapeDensity;
  BOOLEAN MediaAbsent;
  ULONG BlockSize;
  BOOLEAN LastSenseValid;
  ULONG LastSenseInfo;
  BOOLEAN Decoding;       // guard: sense decoding never nests
  BOOLEAN SettleDone;     // the class-3 settle delay of CdbWaitReady has been waited
  ULONG ExtendedDetail;
  ULONG Transferred;      // bytes the last command moved
  ULONG BecomingReadyLimitMs;  // cap on retries of a drive that keeps reporting "becoming ready"
};

// Sets up the state for a drive (LUN, ANSI version, quirks) with default limits.
VOID CdbInitCommandState(CdbCommandState* State);

USHORT CdbExecuteCdb(CdbCommandState* State, UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length, UCHAR Direction);
USHORT CdbDecodeSense(CdbCommandState* State, const UCHAR* Sense, ULONG Length);
ULONG CdbLastSense(const CdbCommandState* State);
// Waits until the drive is ready, for at most LimitMs (0: the default limit).
USHORT CdbWaitReady(CdbCommandState* State, ULONG FirstDelayMs, ULONG SettleDelayMs, ULONG LimitMs = 0);

// Builders.
struct CdbInquiryData {
  UCHAR PeripheralType;
  UCHAR RemovableVersion;  // removable bit 0x80 with the ANSI version
  char Vendor[9];
  char Product[17];
  char Revision[5];
};
USHORT CdbTestUnitReady(CdbCommandState* State);
USHORT CdbRequestSense(CdbCommandState* State, UCHAR Sense[CDB_SENSE_LENGTH]);
USHORT CdbInquiry(CdbCommandState* State, CdbInquiryData* Out);
USHORT CdbStartStopUnit(CdbCommandState* State, BOOLEAN Immediate, BOOLEAN Eject, BOOLEAN Start);
USHORT CdbPreventAllow(CdbCommandState* State, BOOLEAN Persistent, BOOLEAN Prevent);
USHORT CdbReadCapacity(CdbCommandState* State, ULONG* LastBlock, ULONG* BlockLength);
USHORT CdbRead10(CdbCommandState* State, PVOID Data, ULONG Address, USHORT Count, BOOLEAN Fua);
USHORT CdbWriteBlocks(CdbCommandState* State, PVOID Data, ULONG Address, USHORT Count, BOOLEAN Streaming);
USHORT CdbSynchronizeCache(CdbCommandState* State, BOOLEAN Immediate);
USHORT CdbSetCdSpeed(CdbCommandState* State, USHORT ReadSpeed, USHORT WriteSpeed);
USHORT CdbBlank(CdbCommandState* State, UCHAR Type, BOOLEAN Immediate, ULONG Address);
USHORT CdbCloseTrackSession(CdbCommandState* State, BOOLEAN Immediate, UCHAR Function, UCHAR Track);
USHORT CdbReserveTrack(CdbCommandState* State, ULONG Size);

// MODE SENSE(10) into Page (at least the allocation for the page code plus 8); *Length gets the
// bytes the drive returned, after removing a block descriptor where the drive's quirk says so.
USHORT CdbModeSense10(CdbCommandState* State, UCHAR PageCode, UCHAR* Page, ULONG PageSize, ULONG* Length);
ULONG CdbModeSense10Allocation(UCHAR PageCode);

struct CdbDiscInfo {
  UCHAR DiscStatus;
  UCHAR LastSessionState;
  UCHAR FirstTrack;
  USHORT Sessions;
  USHORT Tracks;
  BOOLEAN Erasable;
  UCHAR DiscType;
  ULONG LastLeadIn;
};
USHORT CdbReadDiscInfo(CdbCommandState* State, CdbDiscInfo* Out);

struct CdbTrackInfo {
  ULONG Start;
  ULONG NextWritable;
  ULONG Free;
  ULONG Size;
  ULONG LastRecorded;
  UCHAR TrackMode;  // byte 5 low nibble
  UCHAR DataMode;   // byte 6 low nibble
  BOOLEAN NextWritableValid;
};
USHORT CdbReadTrackInfo(CdbCommandState* State, UCHAR Track, CdbTrackInfo* Out);

// GET EVENT STATUS NOTIFICATION of one class: 0, or the media event as a Q result.
USHORT CdbGetEventStatus(CdbCommandState* State, UCHAR ClassMask);

// Feature probes (GET CONFIGURATION of one feature). 0 for a feature the engine never asks.
ULONG CdbFeatureAllocation(USHORT Feature);
// *Answer: the number the probe reads from the answer. Returns a Q result.
USHORT CdbFeatureQuery(CdbCommandState* State, USHORT Feature, ULONG Kind, ULONG* Answer);
USHORT CdbFeatureCaps(CdbCommandState* State, USHORT Feature, ULONG Kind, ULONG* Mask);

// Drive enumeration and opening through the platform layer. First/Next fill the state's drive
// address and INQUIRY data; past the last drive 0x1C95 (NO_DRIVE).
USHORT CdbPlatformFirstDrive(CdbCommandState* State, CdbInquiryData* Inquiry);
USHORT CdbPlatformNextDrive(CdbCommandState* State, CdbInquiryData* Inquiry);
// Opens the drive with that vendor, product, port and path: 0x15 when none matches, 0x4195 when
// its filter device has gone. Sets the CD-ROM and SCSI-bus flags, LUN, ANSI version and quirks.
USHORT CdbPlatformOpenDrive(CdbCommandState* State, const char* Vendor, const char* Product, UCHAR Port, UCHAR Path,
                            USHORT CallerKind);
VOID CdbPlatformCloseDrive(CdbCommandState* State);

// Formatting and media layout.
// FORMAT UNIT of a format type (0..8): header and descriptor as the recorder handlers send them.
USHORT CdbFormatUnit(CdbCommandState* State, UCHAR Type, BOOLEAN Immediate, ULONG Blocks, ULONG Parameter);
// READ FORMAT CAPACITIES: the current capacity (Type 0) or the descriptor of a format type
// (2, 3, 4); *Blocks and *Param are 0 when the drive lists no such descriptor.
USHORT CdbReadFormatCapacities(CdbCommandState* State, UCHAR Type, ULONG* Blocks, ULONG* Param);
// MODE SELECT(10) of a page (Page points at the page itself, PageLength its bytes).
USHORT CdbModeSelect10(CdbCommandState* State, const UCHAR* Page, ULONG PageLength);
struct CdbTocTrack {
  ULONG Start;
  UCHAR Tracks;   // last track number minus first plus 1
  UCHAR Control;  // track kind
};
// READ TOC format 0 for one track (0xAA: the lead-out).
USHORT CdbReadTocTrack(CdbCommandState* State, UCHAR Track, CdbTocTrack* Out);
USHORT CdbLoadUnloadMedium(CdbCommandState* State, BOOLEAN Immediate, UCHAR Slot);
USHORT CdbSendOpcInformation(CdbCommandState* State);
// GET PERFORMANCE: the write speed field (bytes 14-15).
USHORT CdbGetPerformance(CdbCommandState* State, USHORT* Value);
// READ DVD STRUCTURE format 0: data zone size in blocks and the book type.
USHORT CdbReadDvdStructure(CdbCommandState* State, ULONG* Blocks, UCHAR* BookType);
// MECHANISM STATUS: number of slots and whether Slot holds a disc.
USHORT CdbMechanismStatus(CdbCommandState* State, UCHAR Slot, UCHAR* Slots, BOOLEAN* DiscPresent);

// Tapes.
USHORT CdbRewind(CdbCommandState* State, BOOLEAN Immediate);
USHORT CdbSpace(CdbCommandState* State, UCHAR Code, LONG Count);
USHORT CdbReadPosition(CdbCommandState* State, BOOLEAN BlockTypeFlag, ULONG* Position);

// Media checks of recorders: the ATIP of a recordable CD and the speed and media queries of the
// older command-set classes.
// READ TOC/PMA/ATIP format 4 (ATIP): the disc flags (ATIP byte 0 of the descriptor as the table's "ATIP disc flags"), lead-in start and lead-out start as block addresses.
// The flags are byte 6 of the answer (disc type bit 0x40, sub-type in bits 3-5, A1-A3 valid bits);
// the start times are the binary MSF triples at answer bytes 8-10 and 12-14. 0x2313
// (INVALID_MEDIA) when the answer does not reach the lead-out start.
struct CdbAtipInfo { UCHAR DiscFlags; ULONG LeadInStart; ULONG LeadOutStart; };
USHORT CdbReadTocAtip(CdbCommandState* State, CdbAtipInfo* Out);
// Vendor 0xE3, third form (speed query): the two speed values, each 0 unless its bit 15 is set (then its low 15 bits), and byte 25 of the answer.
struct CdbVendorSpeeds { ULONG First; ULONG Second; UCHAR Byte25; };
USHORT CdbVendorSpeedQuery(CdbCommandState* State, CdbVendorSpeeds* Out);
// Vendor 0xEF (10 bytes, no data).
USHORT CdbVendorEF(CdbCommandState* State);
