// What the engine keeps per client about a tape and its cartridge, from one QOPENMEDIA to the
// next. The block size, density, geometry mode, tape-position and early-warning flags live in
// the command state (the builders and the sense decoding read them there); the append position
// in the client context.
#pragma once
#include <ntddk.h>

// How partitions are changed.
enum : UCHAR { TAPE_PARTITION_NONE = 0, TAPE_PARTITION_VENDOR = 1, TAPE_PARTITION_PAGE = 2 };
// How the tape is positioned and its position read; moves down as the drive refuses commands.
enum : UCHAR { TAPE_POSITION_LOGICAL = 0, TAPE_POSITION_PHYSICAL = 1, TAPE_POSITION_VENDOR = 2, TAPE_POSITION_NONE = 3 };
// Where the remaining capacity comes from.
enum : UCHAR { TAPE_REMAINING_NONE = 0, TAPE_REMAINING_LOG = 1, TAPE_REMAINING_SENSE = 2 };
// Log pages the drive listed.
enum : UCHAR { TAPE_LOG_ALERTS = 0x1, TAPE_LOG_PAGE34 = 0x2 };
// Kind of the last transfer.
enum : UCHAR { TAPE_LAST_READ = 0, TAPE_LAST_WRITE = 1, TAPE_LAST_VERIFY = 2 };

// The grid of a segment-organised cartridge.
struct CdbTapeGrid {
  USHORT BlocksPerSegment;
  USHORT SegmentsPerTrack;
  USHORT Tracks;
  UCHAR Sectors;
  UCHAR Cylinders;
  UCHAR Heads;
};

struct CdbTapeState {
  ULONG Position;             // logical block; kTapeNoPosition after a failed transfer
  USHORT MaxBlocksPerTransfer;
  BOOLEAN MediaChanged;
  ULONG CapacityReference;    // MB on grid drives, else the remaining capacity at open
  ULONG WrittenKB;            // towards the WRITE_SPACE limit
  BOOLEAN MediumTypeFlag;     // medium types whose density is read from the compression page
  BOOLEAN ReprobeBlockSize;   // survives the open: a read met a block of another size
  BOOLEAN Translation;        // logical to physical block addresses on translated densities
  UCHAR CurrentPartition;
  UCHAR PartitionCount;
  UCHAR HalfBlock;            // the odd half of a 1024-byte physical block
  UCHAR PartitionMethod;      // TAPE_PARTITION_*
  UCHAR PositionMethod;       // TAPE_POSITION_*
  UCHAR LogPages;             // TAPE_LOG_*
  UCHAR RemainingMethod;      // TAPE_REMAINING_*
  BOOLEAN Readable;
  BOOLEAN CapabilitiesPage;
  UCHAR LastTransfer;         // TAPE_LAST_*
  USHORT Exabyte8mm;          // the 8 mm model number, 0 for other drives
  ULONG BufferBlocks;         // drive buffer of a grid drive, in blocks
  CdbTapeGrid Grid;
};

constexpr ULONG kTapeNoPosition = 0xFFFFFFFFu;
