// The block interface of a drive: the table the block layer hangs on every mounted optical
// drive with SetBlockHandle, through which the UDF formatters read and write the medium in
// pool buffers, and the record the layer keeps with each of its pool buffers.
#pragma once
#include <ntddk.h>
#include <shared/layout.h>

#include <fscore/drive_table.h>
#include <opiom/optical_io.h>
#include <pool/pool.h>

constexpr ULONG BLOCK_IO_TAG = TAG4('O', 'I', 'O', 'B');
constexpr ULONG BLOCK_IO_VERSION = 50;
constexpr ULONG WRITE_BUFFER_TAG = TAG4('T', 'I', 'R', 'W');
constexpr ULONG READ_BUFFER_TAG = TAG4('D', 'A', 'E', 'R');

// The layer's per-drive object; the table's entries take it as their context.
struct BoioCache;
struct BlockBufferRecord;

// A write's end: (context, record, sort key, partition 0, address, blocks, blocks done,
// aborted, 0, failed). Blocks done below blocks means the rest did not reach the medium.
typedef VOID (*BLOCK_WRITE_COMPLETION)(PVOID Context, BlockBufferRecord* Record, ULONG SortKey,
                                       ULONG Partition, ULONG Address, ULONG Blocks, ULONG BlocksDone,
                                       ULONG Aborted, ULONG Zero, ULONG Failed);

// Shapes the read-ahead: may lower the end of a chunk (*End, an address past it) and its block
// count; a count of 0 ends the read-ahead there.
typedef VOID (*READ_AHEAD_FILTER)(PVOID Context, ULONG Zero, ULONG Address, ULONG* End, ULONG* Count);

// The record the pool keeps with each buffer of this layer (its private area).
struct BlockBufferRecord {
  ULONG Tag;  // WRITE_BUFFER_TAG, READ_BUFFER_TAG, 0 when given back
  BoioCache* Cache;
  ULONG Address;
  ULONG Blocks;    // to transfer
  ULONG SortKey;   // writes; 0 for reads
  PoolBufferRef* Buffer;
  PVOID Data;
  ULONG Capacity;  // writes: blocks the buffer holds; reads: blocks read
  BLOCK_WRITE_COMPLETION Routine;
  PVOID RoutineContext;
  ULONG Expected, Done;  // kept for the read-back check of DRTDM media
  UCHAR Aborted;
  BlockBufferRecord* Next;  // in a queue
  OpticalRequest Request;   // sends the buffer
};
LAYOUT_32(sizeof(BlockBufferRecord) == 184 - 20);
LAYOUT_32(offsetof(BlockBufferRecord, Buffer) == 20 && offsetof(BlockBufferRecord, Routine) == 32);
LAYOUT_32(offsetof(BlockBufferRecord, Next) == 52 && offsetof(BlockBufferRecord, Request) == 56);
// The part the layer does not use is the pool's private area beyond the record.
constexpr ULONG BLOCK_RECORD_SIZE = 184;
static_assert(sizeof(BlockBufferRecord) <= POOL_PRIVATE_SIZE);

struct BlockIoTable {
  ULONG Version;  // BLOCK_IO_VERSION
  VOID (*Close)(BoioCache*);
  ULONG (*GetMetrics)(DRIVE, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* FrameBlocks2, ULONG* Zero1,
                      ULONG* Zero2, ULONG* Zero3, ULONG* Zero4);
  BOOLEAN (*InitMedia)(BoioCache*, ULONG Flags);
  BoioCache* (*Open)(DRIVE);
  BOOLEAN (*GetFirstAddress)(BoioCache*, ULONG Partition, ULONG* Address);
  BOOLEAN (*GetEndAddress)(BoioCache*, ULONG Partition, ULONG* Address);
  BOOLEAN (*GetAppendAddress)(BoioCache*, ULONG Partition, ULONG* First, ULONG* Second);
  VOID (*SetAppendAddress)(BoioCache*, ULONG Partition, ULONG Address);
  BOOLEAN (*GetLastSessionAddresses)(BoioCache*, ULONG* Start, ULONG* Next, ULONG* Third);
  ULONG (*GetUsedFrames)(BoioCache*, ULONG Partition);
  BOOLEAN (*FindFilemark)(BoioCache*, ULONG, ULONG, ULONG, ULONG);
  VOID (*Flush)(BoioCache*);
  ULONG (*GetFrameBlocks)(BoioCache*, ULONG Partition, ULONG Address);
  PVOID SetFrameBlocks;  // no entry: callers must not call it
  BOOLEAN (*CheckMetrics)(BoioCache*, ULONG, ULONG, ULONG);
  PoolBufferRef* (*Read)(BoioCache*, ULONG Partition, ULONG Address, ULONG Frames, PVOID* Data, ULONG* Count);
  VOID (*ReleaseReadBuffer)(BoioCache*, PoolBufferRef*);
  BOOLEAN (*Rewind)(BoioCache*);
  BOOLEAN (*CloseSession)(BoioCache*, BOOLEAN Final);
  BOOLEAN (*CloseSessionFinalLeadout)(BoioCache*);
  VOID (*Write)(BoioCache*, BlockBufferRecord*, ULONG Frames, BLOCK_WRITE_COMPLETION Routine, PVOID Context);
  BlockBufferRecord* (*GetWriteBuffer)(BoioCache*, ULONG SortKey, ULONG Partition, ULONG Address,
                                       ULONG Frames, PVOID* Data, ULONG* Blocks);
  VOID (*ReleaseWriteBuffer)(BoioCache*, BlockBufferRecord*);
  VOID (*RelocateWriteBuffer)(BoioCache*, BlockBufferRecord*, ULONG Partition, ULONG Address);
  BOOLEAN (*PrepareForWrites)(BoioCache*, ULONG Partition, ULONG Address);
  PVOID (*InstallReadAheadFilter)(BoioCache*, READ_AHEAD_FILTER Routine, PVOID Context);
  VOID (*UninstallReadAheadFilter)(BoioCache*, PVOID Filter);
  BOOLEAN (*GetNextDefectAddress)(BoioCache*, ULONG Partition, ULONG Address, ULONG* Next, ULONG* Mask);
  VOID (*YieldToBackgroundFormat)(BoioCache*, ULONG Partition, ULONG Address);
  VOID (*MarkFrameBad)(BoioCache*, ULONG Partition, ULONG Address);
  VOID (*GetMetricsEx)(DRIVE, MediaMetrics* Out);
  VOID (*GetUnformattedRegion)(BoioCache*, ULONG Partition, ULONG* Begin, ULONG* End);
  VOID (*SetUnformattedRegion)(BoioCache*, ULONG Partition, ULONG Begin, ULONG End);
  BOOLEAN (*VerifyMedia)(BoioCache*);
  BOOLEAN (*WriteIsoImage)(BoioCache*, ULONG ByteCount, const VOID* Data);
};
LAYOUT_32(sizeof(BlockIoTable) == 0x90);
LAYOUT_32(offsetof(BlockIoTable, Flush) == 0x30 && offsetof(BlockIoTable, Read) == 0x40);
LAYOUT_32(offsetof(BlockIoTable, Write) == 0x54 && offsetof(BlockIoTable, GetMetricsEx) == 0x7C);
LAYOUT_32(offsetof(BlockIoTable, WriteIsoImage) == 0x8C);

extern "C" {
// The driver's entry point.
NTSTATUS BoioDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
}
