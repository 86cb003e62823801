// The SCSI command set: one execute core with retries and sense decoding, and one builder per
// command. Every wait has a deadline on the stand-in's clock, so a stuck or vanished drive ends
// a request with an error instead of holding the client's worker.
#pragma once
#include <ntddk.h>
#include <nt/scsi_codes.h>

#include "cdb/sense.h"
#include "filter/srb_platform.h"

// Flags that one thread sets and another polls are read and written only through the Interlocked
// calls; a read is a compare-exchange that changes nothing.
inline LONG CdbReadFlag(LONG* Flag) { return InterlockedCompareExchange(Flag, 0, 0); }

// What the command layer keeps per client (the engine's client context embeds it).
struct CdbCommandState {
  CdbPlatformState Platform;
  UCHAR AnsiVersion;      // INQUIRY bits 0-2
  UCHAR DeviceClass;      // 1 tape, 4 recorder, 5 CD-ROM ...
  UCHAR RecorderClass;    // command-set class 0..4
  ULONG Quirks;
  LONG AbortType;  // ABORT_*, set by AbortIO; nonzero ends NOT READY retries. CdbReadFlag.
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
  ULONG BecomingReadyLimitMs;  // cap on retries of a drive becoming ready; 0: until abort
};

// Sets up the state for a drive (LUN, ANSI version, quirks) with default limits.
VOID CdbInitCommandState(CdbCommandState* State);

QRESULT CdbExecuteCdb(CdbCommandState* State, UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length, UCHAR Direction);
QRESULT CdbDecodeSense(CdbCommandState* State, const UCHAR* Sense, ULONG Length);
ULONG CdbLastSense(const CdbCommandState* State);
// Waits until the drive is ready, for at most LimitMs (0: until it is, or the client aborts).
QRESULT CdbWaitReady(CdbCommandState* State, ULONG FirstDelayMs, ULONG SettleDelayMs, ULONG LimitMs = 0);

// Builders.
struct CdbInquiryData {
  UCHAR PeripheralType;
  UCHAR RemovableVersion;  // removable bit 0x80 with the ANSI version
  char Vendor[9];
  char Product[17];
  char Revision[5];
};
QRESULT CdbTestUnitReady(CdbCommandState* State);
QRESULT CdbRequestSense(CdbCommandState* State, UCHAR Sense[CDB_SENSE_LENGTH]);
QRESULT CdbInquiry(CdbCommandState* State, CdbInquiryData* Out);
QRESULT CdbStartStopUnit(CdbCommandState* State, BOOLEAN Immediate, BOOLEAN Eject, BOOLEAN Start);
QRESULT CdbPreventAllow(CdbCommandState* State, BOOLEAN Persistent, BOOLEAN Prevent);
QRESULT CdbReadCapacity(CdbCommandState* State, ULONG* LastBlock, ULONG* BlockLength);
QRESULT CdbRead10(CdbCommandState* State, PVOID Data, ULONG Address, USHORT Count, BOOLEAN Fua);
QRESULT CdbWriteBlocks(CdbCommandState* State, PVOID Data, ULONG Address, USHORT Count, BOOLEAN Streaming);
QRESULT CdbSynchronizeCache(CdbCommandState* State, BOOLEAN Immediate);
QRESULT CdbSetCdSpeed(CdbCommandState* State, USHORT ReadSpeed, USHORT WriteSpeed);
QRESULT CdbBlank(CdbCommandState* State, UCHAR Type, BOOLEAN Immediate, ULONG Address);
QRESULT CdbCloseTrackSession(CdbCommandState* State, BOOLEAN Immediate, UCHAR Function, UCHAR Track);
QRESULT CdbReserveTrack(CdbCommandState* State, ULONG Size);

// MODE SENSE(10) into Page (at least the allocation for the page code plus 8); *Length gets the
// bytes the drive returned, after removing a block descriptor where the drive's quirk says so.
QRESULT CdbModeSense10(CdbCommandState* State, UCHAR PageCode, UCHAR* Page, ULONG PageSize, ULONG* Length);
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
  UCHAR BackgroundFormat;  // byte 7 bits 0-1: 0 none, 1 stopped, 2 running, 3 complete
  USHORT FirstTrackInLastSession;
  USHORT LastTrackInLastSession;
  ULONG DiscId;            // bytes 12-15 when the drive sent them, else 0
  ULONG Returned;          // bytes the drive sent
};
QRESULT CdbReadDiscInfo(CdbCommandState* State, CdbDiscInfo* Out);

struct CdbTrackInfo {
  ULONG Start;
  ULONG NextWritable;
  ULONG Free;
  ULONG Size;
  ULONG LastRecorded;
  UCHAR TrackMode;  // byte 5 low nibble
  UCHAR DataMode;   // byte 6 low nibble
  BOOLEAN NextWritableValid;
  BOOLEAN FixedPacket;  // byte 6 bit 4
};
QRESULT CdbReadTrackInfo(CdbCommandState* State, UCHAR Track, CdbTrackInfo* Out);

// GET EVENT STATUS NOTIFICATION of one class: 0, or the media event as a Q result.
QRESULT CdbGetEventStatus(CdbCommandState* State, UCHAR ClassMask);

// Feature probes (GET CONFIGURATION of one feature). 0 for a feature the engine never asks.
ULONG CdbFeatureAllocation(USHORT Feature);
// *Answer: the number the probe reads from the answer. Returns a Q result.
QRESULT CdbFeatureQuery(CdbCommandState* State, USHORT Feature, ULONG Kind, ULONG* Answer);
QRESULT CdbFeatureCaps(CdbCommandState* State, USHORT Feature, ULONG Kind, ULONG* Mask);
// The medium in the drive is a DVD+RW (its profile, or the DVD+RW write feature current): only
// it takes the DVD+RW format type.
BOOLEAN CdbDvdPlusRwCurrent(CdbCommandState* State);

// Drive enumeration and opening through the platform layer. First/Next fill the state's drive
// address and INQUIRY data; past the last drive CDB_PAST_LAST_DRIVE.
QRESULT CdbPlatformFirstDrive(CdbCommandState* State, CdbInquiryData* Inquiry);
QRESULT CdbPlatformNextDrive(CdbCommandState* State, CdbInquiryData* Inquiry);
// Where a drive sits: identical drives on one path differ only by target and LUN.
struct CdbDriveLocation {
  UCHAR Port;
  UCHAR Path;
  UCHAR Target;
  UCHAR Lun;
};
// Opens the drive with that vendor, product and location: Q_NO_DRIVE when none matches,
// CDB_DRIVE_GONE when its filter device has gone. Sets the CD-ROM and SCSI-bus flags, LUN, ANSI
// version and quirks; *Inquiry (optional) receives the drive's identity.
QRESULT CdbPlatformOpenDrive(CdbCommandState* State, const char* Vendor, const char* Product,
                             const CdbDriveLocation& Where, USHORT CallerKind, CdbInquiryData* Inquiry = nullptr);
VOID CdbPlatformCloseDrive(CdbCommandState* State);

// Formatting and media layout.
// FORMAT UNIT of a format type (0..8): header and descriptor as the recorder handlers send them.
QRESULT CdbFormatUnit(CdbCommandState* State, UCHAR Type, BOOLEAN Immediate, ULONG Blocks, ULONG Parameter);
// READ FORMAT CAPACITIES: the current capacity (Type 0) or the descriptor of a format type
// (1 the full format, 2, 3, 4); *Blocks and *Param are 0 when the drive lists no such descriptor.
QRESULT CdbReadFormatCapacities(CdbCommandState* State, UCHAR Type, ULONG* Blocks, ULONG* Param);
// MODE SELECT(10) of a page: Page points at the page itself (as MODE SENSE(10) left it at
// offset 8), PageSize is the bytes the caller holds; the page's length field says how many go
// out. PageSize 0 sends the header alone.
QRESULT CdbModeSelect10(CdbCommandState* State, const UCHAR* Page, ULONG PageSize);
struct CdbTocTrack {
  ULONG Start;
  UCHAR Tracks;   // last track number minus first plus 1
  UCHAR Control;  // track kind
};
// READ TOC format 0 for one track (0xAA: the lead-out).
QRESULT CdbReadTocTrack(CdbCommandState* State, UCHAR Track, CdbTocTrack* Out);
QRESULT CdbLoadUnloadMedium(CdbCommandState* State, BOOLEAN Immediate, UCHAR Slot);
QRESULT CdbSendOpcInformation(CdbCommandState* State);
// GET PERFORMANCE: the write speed field (bytes 14-15).
QRESULT CdbGetPerformance(CdbCommandState* State, USHORT* Value);
// READ DVD STRUCTURE format 0: data zone size in blocks and the book type.
QRESULT CdbReadDvdStructure(CdbCommandState* State, ULONG* Blocks, UCHAR* BookType);
// MECHANISM STATUS: number of slots and whether Slot holds a disc.
QRESULT CdbMechanismStatus(CdbCommandState* State, UCHAR Slot, UCHAR* Slots, BOOLEAN* DiscPresent);

// Tapes.
QRESULT CdbRewind(CdbCommandState* State, BOOLEAN Immediate);
QRESULT CdbSpace(CdbCommandState* State, UCHAR Code, LONG Count);
QRESULT CdbReadPosition(CdbCommandState* State, BOOLEAN BlockTypeFlag, ULONG* Position);
// READ POSITION (logical): the blocks the drive still holds in its buffer (bytes 13-15).
QRESULT CdbReadBufferedBlocks(CdbCommandState* State, ULONG* Blocks);

// Media checks of recorders: the ATIP of a recordable CD and the speed and media queries of the
// older command-set classes.
// READ TOC/PMA/ATIP format 4 (ATIP): the disc flags, lead-in start and lead-out start as block
// addresses. The flags are byte 6 of the answer (disc type bit 0x40, sub-type in bits 3-5, A1-A3
// valid bits); the start times are the binary MSF triples at answer bytes 8-10 and 12-14, the
// lead-in start a negative address in two's complement. 0x2313 (INVALID_MEDIA) when the answer
// does not reach the lead-out start.
struct CdbAtipInfo { UCHAR DiscFlags; ULONG LeadInStart; ULONG LeadOutStart; };
QRESULT CdbReadTocAtip(CdbCommandState* State, CdbAtipInfo* Out);
// Vendor 0xE3, third form (speed query): the two speed values, each 0 unless its bit 15 is set
// (then its low 15 bits), and byte 25 of the answer. First is answer bytes 6-7, Second bytes
// 14-15. The CDB asks for 42 of the 44 bytes, so an answer short of the 44 but holding byte 25
// counts as complete.
struct CdbVendorSpeeds { ULONG First; ULONG Second; UCHAR Byte25; };
QRESULT CdbVendorSpeedQuery(CdbCommandState* State, CdbVendorSpeeds* Out);
// Vendor 0xEF (10 bytes, no data).
QRESULT CdbVendorEF(CdbCommandState* State);

// READ TOC/PMA/ATIP format 2 (full TOC), from session Session on: what the answer says of the
// first session in it. Points A0, A1 and A2 give the first track, last track and lead-out, the
// point of the first track its start. Fields whose descriptor did not come back are 0; 0x2313
// (INVALID_MEDIA) when no descriptor did.
struct CdbTocSession {
  UCHAR FirstSession;  // header bytes 2 and 3
  UCHAR LastSession;
  UCHAR Session;       // the session described
  UCHAR FirstTrack;
  UCHAR LastTrack;
  ULONG Start;         // start of the session's first track
  ULONG LeadOut;
};
QRESULT CdbReadTocSession(CdbCommandState* State, UCHAR Session, CdbTocSession* Out);

// Six-byte mode pages and log pages. Mode data is kept as MODE SENSE(6) returns it: the 4-byte
// header, the 8-byte block descriptor (density code in byte 4, block length in bytes 9-11) and
// the page from byte 12.
// Bytes asked for a page; pages 0x21 and 0x22 depend on the recorder command-set class.
ULONG CdbModeSense6Allocation(UCHAR PageCode, UCHAR RecorderClass);
// MODE SENSE(6) into Data (DataSize at least the allocation; cleared first); *Length gets the
// bytes that came back. 0x4D60 (INVALID_COMMAND) when a page was asked and its page code byte
// came back 0 or did not come back. Page 0xAA asks for page 0x21 with 24 bytes.
QRESULT CdbModeSense6(CdbCommandState* State, UCHAR PageCode, UCHAR* Data, ULONG DataSize, ULONG* Length);
// MODE SELECT(6) of mode data as MODE SENSE(6) gave it (DataSize: the bytes Data holds). With a
// page, the page length byte (13) gives the length; without, header and block descriptor alone
// are sent. The mode data length, medium type and parameters-savable bits go out cleared; Data
// itself is not changed.
QRESULT CdbModeSelect6(CdbCommandState* State, const UCHAR* Data, ULONG DataSize, BOOLEAN WithPage);
// LOG SENSE of a page's cumulative values: bytes asked, and the page into Data (DataSize at least
// the allocation; cleared first), *Length the bytes that came back. Short answers are accepted.
ULONG CdbLogSenseAllocation(UCHAR Page);
QRESULT CdbLogSense(CdbCommandState* State, UCHAR Page, UCHAR* Data, ULONG DataSize, ULONG* Length);

// Tape commands beside REWIND, SPACE and READ POSITION. Fixed-block transfers use the state's
// BlockSize; a transfer whose length does not fit 32 bits, or a fixed transfer without a block
// size, is refused with 0x231A (BAD_REQUEST) before anything is sent.
// Vendor block address request (0x02): the 24-bit block address the drive is at.
QRESULT CdbRequestBlockAddress(CdbCommandState* State, ULONG* Address);
// READ(6): Fixed: Count blocks of BlockSize; otherwise one block of at most Count bytes.
QRESULT CdbTapeRead6(CdbCommandState* State, PVOID Data, USHORT Count, BOOLEAN Fixed);
// WRITE(6) of Count fixed blocks.
QRESULT CdbTapeWrite6(CdbCommandState* State, PVOID Data, USHORT Count);
// Vendor seek to a block (0x0C), 24-bit address.
QRESULT CdbTapeSeekBlock(CdbCommandState* State, ULONG Block);
// Vendor command 0x0D with a value in byte 1 (the partition commands use 2, 6 and 10).
QRESULT CdbVendor0D(CdbCommandState* State, UCHAR Value);
// WRITE FILEMARKS. With the tape-position flag a nonzero count is preceded by a count of 0 (same
// immediate bit); when that fails, other than NEAR_END_OF_MEDIA with the early-warning flag set,
// its failure is returned and the last sense information (CdbLastSense) grows by Count.
QRESULT CdbWriteFilemarks(CdbCommandState* State, BOOLEAN Immediate, USHORT Count);
QRESULT CdbErase(CdbCommandState* State, BOOLEAN Immediate, BOOLEAN Long);
// LOAD UNLOAD is START STOP UNIT on a tape: bit 1 of byte 4 asks for retension instead of eject.
inline QRESULT CdbLoadUnload(CdbCommandState* State, BOOLEAN Immediate, BOOLEAN Retension, BOOLEAN Load) {
  return CdbStartStopUnit(State, Immediate, Retension, Load);
}
// LOCATE (tapes) or SEEK: Flags in byte 1; with the change-partition flag byte 8 names the
// partition, otherwise bytes 3-6 hold the address.
#define CDB_LOCATE_IMMEDIATE 0x01
#define CDB_LOCATE_CHANGE_PARTITION 0x02
#define CDB_LOCATE_BLOCK_ADDRESS_TYPE 0x04
QRESULT CdbLocate(CdbCommandState* State, UCHAR Flags, ULONG Address, UCHAR Partition);
// CHANGE DEFINITION (10 bytes): definitions above 1 are sent plus 1.
QRESULT CdbChangeDefinition(CdbCommandState* State, UCHAR Definition);

// Further vendor commands of the older recorder command-set classes. CDBs are 10 bytes unless
// said otherwise; unlisted bytes are 0.
// 0xB3 (12 bytes): two values, bytes 2-5 and 6-9.
QRESULT CdbVendorB3(CdbCommandState* State, ULONG First, ULONG Second);
// 0xC2, flag form: 4 bytes out {1, 0x71, 1 when Flag is clear else 0, Value}; bytes 7-8 = 4.
QRESULT CdbVendorC2Flag(CdbCommandState* State, BOOLEAN Flag, UCHAR Value);
// 0xC2, disc-at-once layout: 23 bytes out, bytes 7-8 = 23. Byte 0 the session, byte 1 the number
// of entries (3), then three 7-byte entries {point, start M S F, end M S F}: the lead-in (point
// 0), the track (its number) and the lead-out (point 0xAA). Times are BCD of the block address +
// 150 at 75 frames a second; lead-in addresses below -150 take minutes 90 to 99. An address with
// no such form is refused with 0x231A (BAD_REQUEST) before anything is sent.
struct CdbDaoSpan {
  ULONG Start;  // block addresses, two's complement in the lead-in
  ULONG End;
};
struct CdbDaoLayout {
  UCHAR Session;
  UCHAR Track;
  CdbDaoSpan LeadIn;
  CdbDaoSpan Program;
  CdbDaoSpan LeadOut;
};
QRESULT CdbVendorC2Layout(CdbCommandState* State, const CdbDaoLayout* Layout);
// 0xE2: byte 2 = Value, byte 3 = 1, byte 8 = 6; 6 bytes in, *Out := bytes 1-4 (big-endian).
QRESULT CdbVendorE2(CdbCommandState* State, UCHAR Value, ULONG* Out);
// 0xE3, first form: byte 2 = 0x81 with Flag, else 0x01; bytes 3-4 = Value, 5-8 = Address.
QRESULT CdbVendorE3Address(CdbCommandState* State, BOOLEAN Flag, USHORT Value, ULONG Address);
// 0xE3, second form (12 bytes): byte 5 = 0x80 with Flag, else 0.
QRESULT CdbVendorE3Flag(CdbCommandState* State, BOOLEAN Flag);
// 0xE4 (12 bytes, no data).
QRESULT CdbVendorE4(CdbCommandState* State);
// 0xE5, track information: byte 5 = track, byte 8 = 20; 20 bytes in: bytes 0-1 the length that
// follows, 2 the track number, 3 the track mode, 4-7 the start, 8-11 the length, 12-15 the next
// writable address (all big-endian).
struct CdbVendorTrack {
  ULONG Start;
  ULONG Length;
  ULONG NextWritable;
  UCHAR Mode;
  // Bytes 16-19, 0 when the answer stops short of them: the last track on the disc, the
  // number of sessions, the track's session and its flags (bit 0 empty, bit 1 session closed,
  // bit 2 disc finalised).
  UCHAR LastTrack;
  UCHAR Sessions;
  UCHAR Session;
  UCHAR Flags;
};
QRESULT CdbVendorTrackInfo(CdbCommandState* State, UCHAR Track, CdbVendorTrack* Out);
// 0xE6: bytes 2-5 = From, 6-9 = To; 4 bytes in, a big-endian value; *Out := value + 5, or 0 when
// the value is 0.
QRESULT CdbVendorE6(CdbCommandState* State, ULONG From, ULONG To, ULONG* Out);
// 0xE8 (no data).
QRESULT CdbVendorE8(CdbCommandState* State);
// 0xE9: byte 8 = Value (2 or 10).
QRESULT CdbVendorE9(CdbCommandState* State, UCHAR Value);
// 0xEC: 12 bytes when Long, else 10.
QRESULT CdbVendorEC(CdbCommandState* State, BOOLEAN Long);
// 0xF0: byte 5 = Value.
QRESULT CdbVendorF0(CdbCommandState* State, UCHAR Value);
// 0xF1: byte 8 = Flag.
QRESULT CdbVendorF1(CdbCommandState* State, UCHAR Flag);
// 0xF2: byte 5 = Value.
QRESULT CdbVendorF2(CdbCommandState* State, UCHAR Value);
// 0xF6 (no data).
QRESULT CdbVendorF6(CdbCommandState* State);
