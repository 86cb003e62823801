// What the engine keeps per client besides its queues: the command layer's state (platform,
// drive identity, quirks, sense memory), the dispatcher's flags and the state of the medium.
#pragma once
#include <ntddk.h>

#include "cdb/scsi_commands.h"
#include "tape/tape_state.h"

// Media flags, by meaning.
#define CDB_MEDIA_DDCD 0x00000007u
#define CDB_MEDIA_MMC_PROBED 0x00000008u
#define CDB_MEDIA_OPTION_8000 0x00000010u
#define CDB_MEDIA_RESTRICTED_OVERWRITE 0x00000020u
#define CDB_MEDIA_RANDOM_WRITABLE 0x00000040u
#define CDB_MEDIA_REWRITABLE_DVD 0x00000080u
#define CDB_MEDIA_DVD 0x00000100u
#define CDB_MEDIA_PLUS_R 0x00000200u
#define CDB_MEDIA_SIP 0x00000400u
#define CDB_MEDIA_INCREMENTAL 0x00000800u
#define CDB_MEDIA_SIP_OFFSET 0x00001000u
#define CDB_MEDIA_DEFECT_REPORTING 0x00002000u
#define CDB_MEDIA_DUAL_LAYER 0x00004000u
#define CDB_MEDIA_DUAL_LAYER_2 0x00020000u
#define CDB_MEDIA_BD 0x00040000u
#define CDB_MEDIA_BD_R_RANDOM 0x00080000u  // a BD-R the drive writes at random
#define CDB_MEDIA_HDDVD 0x00100000u
#define CDB_MEDIA_HDDVD_DUAL_LAYER 0x00400000u
// A CD-RW formatted in fixed packets: the drive overwrites any packet in place, in any order,
// so the disc has no next writable address to keep to.
#define CDB_MEDIA_PACKETS_IN_PLACE 0x00200000u
#define CDB_FIXED_PACKET_BLOCKS 32u  // user blocks of a CD fixed packet

struct CdbSipTable;

// A state byte the engine has not read from the drive yet.
#define CDB_STATE_UNREAD 0xFF

// What the open had to do to wake the drive.
#define CDB_START_FOUND_READY 0
#define CDB_START_STARTED 1  // spun up with START STOP UNIT
#define CDB_START_LOADED 2   // its tray closed with START STOP UNIT

// The medium as the open found it, kept from QOPENMEDIA to QCLOSEMEDIA.
struct CdbMediaState {
  ULONG Flags;            // CDB_MEDIA_*
  USHORT OpenOptions;     // the IOREQ options the medium was opened with
  UCHAR StartState;       // CDB_START_*: what the open did to wake the drive
  ULONG DiscState;        // 0 blank, 1 appendable, 2 closed, 3 not writable
  UCHAR DiscStateByte;    // background format state of the disc, CDB_STATE_UNREAD until read
  UCHAR DriveStateByte;   // the engine's own formatting step on the medium, CDB_STATE_UNREAD
  BOOLEAN DvdRwMarked;    // the DVD-RW check marked the medium for a quick format
  BOOLEAN Changed;        // reported once by QCHECKMEDIA
  ULONG ChangesSeen;      // the drive's count of medium changes the client has taken note of
  BOOLEAN Swapped;        // the open medium left the drive: its state belongs to no disc
  BOOLEAN PreventedByOther;  // another party locked the medium in
  BOOLEAN Prevented;      // the client locked the medium in (QPREVENT)
  ULONG SipCount;         // entries of the defect list
  CdbSipTable* SipList;   // the defect list (sip_list.h), null when empty
  BOOLEAN ChangerLoaded;  // changer state: a slot's disc is in the drive
  UCHAR ChangerSlot;      // the slot it came from
  ULONG Capacity;         // blocks
  BOOLEAN WriteOpen;      // the drive was prepared for writing this medium
  BOOLEAN WriteRunOpen;   // recorder writes held in the drive's buffer, to be flushed
  // Layout of a recorder's disc as the open found it.
  ULONG NextWritable;
  ULONG LastSessionStart;
  ULONG DiscEnd;
  USHORT Sessions;
  UCHAR TrackMode;        // 7 until a write sets it
  BOOLEAN Reserve;        // an appendable disc may be written
  BOOLEAN TrackReserved;  // a command-set class 4 track reserved, laid out by the next write or close
  BOOLEAN Rewritable;
  BOOLEAN Readable;
  BOOLEAN Writable;
  ULONG Position;         // current block
  ULONG ChunkBlocks;      // blocks per transfer; 0 while no medium is open
  BOOLEAN Paced;          // recorder writes are paced to keep the drive's buffer filled
  USHORT WriteBudget;     // blocks a write run may still send before pacing waits
};

// Blocks between a recorder's last write and its next writable address: a CD's run-out, link
// and run-in, a DVD's linking block; none on DVD+R, BD and HD DVD, whose next writable address
// is where the data ends.
inline ULONG CdbRunOutBlocks(const CdbMediaState& M) {
  if (M.Flags & (CDB_MEDIA_PLUS_R | CDB_MEDIA_BD | CDB_MEDIA_HDDVD)) return 0;
  return (M.Flags & CDB_MEDIA_DVD) ? 16 : 7;
}

struct CdbClientContext {
  CdbCommandState Command;  // Command.DeviceClass is the working class
  BOOLEAN PlatformOpen;
  BOOLEAN DriveOpen;
  BOOLEAN AppendPosition;   // tape bookkeeping
  CdbMediaState Media;
  CdbTapeState Tape;
  // Drive enumeration of QCONFIGFIRST and QCONFIGNEXT. It walks the drives with a platform
  // state of its own, so that it never moves the client off a drive it has open.
  CdbCommandState Enum;
  BOOLEAN EnumPlatformOpen;
  UCHAR ConfigStep;
  BOOLEAN ConfigKindGiven;
  BOOLEAN ConfigAddressGiven;
  ULONG ConfigKindIndex;
};

// Back to the state of a client that has opened nothing; frees what the platform holds.
VOID CdbResetClientContext(CdbClientContext* Context);
