// The block layer's per-drive object and the operations its files share.
#pragma once
#include <ntddk.h>

#include <boiom/block_io.h>
#include <fscore/core.h>
#include <fscore/operation.h>
#include <fscore/status.h>
#include <runtime/sync.h>

constexpr ULONG NO_ADDRESS = 0xFFFFFFFF;
constexpr ULONG READ_AHEAD_FACTOR = 5;
constexpr ULONG READ_AHEAD_DISTANCE_BYTES = 0x28000;
constexpr ULONG SCRATCH_SIZE = 0x10000;
constexpr ULONG READ_AHEAD_FILTER_TAG = TAG4('B', 'R', 'A', 'F');

struct ReadAheadFilterNode {
  ULONG Tag;  // READ_AHEAD_FILTER_TAG while installed
  ReadAheadFilterNode* Next;
  READ_AHEAD_FILTER Routine;
  PVOID Context;
};

// A queue of buffer records linked through Next, in (sort key, address) order.
struct RecordQueue {
  BlockBufferRecord* Head;
  BlockBufferRecord* Tail;
  ULONG Count;
};

// The request ring of the pre-format, background-format and verify transfers; one per drive.
constexpr ULONG RING_SIZE = 64;
struct RingRecord {
  BlockBufferRecord Record;
  ULONG Countdown;
  UCHAR Retried;
  RingRecord* NextRetry;
};

struct BoioCache {
  ULONG Tag;  // BLOCK_IO_TAG while the object lives
  DRIVE Drive;
  OpticalIoTable* Optical;  // set at mount
  BlockIoTable Table;       // its address is the drive's BlockHandle
  OpioDrive* OpticalContext;
  PoolClient* Client;
  ULONG OpenCount;
  ULONG StatusLow, StatusHigh;  // as last read
  ULONG BlockSize, FrameBlocks, ReadAheadFactor, DistanceLimit;
  UCHAR Stop;
  SystemContext* Worker;
  SystemContext* CheckpointWaiter;
  SystemContext* WorkerSleep;  // the worker while it waits for work
  SystemContext* CompletionWaiter;
  // Callers of YieldToBackgroundFormat wait as a chain; every format step wakes them all.
  struct YieldWaiter* Yielders;
  ULONG ActiveYielders;  // callers inside YieldToBackgroundFormat
  Semaphore* WorkerLock;      // held by the worker for a pass
  Semaphore* EntryLock;       // taken by callers that must exclude the worker
  Semaphore* CompletionLock;  // the request ring against its completions
  // Append state.
  UCHAR AppendKnown;
  ULONG NextAppend, WrittenLimit, HighestWrittenStart, SecondAppend, FirstAddress, EndAddress;
  ULONG ProgressCurrent, ProgressTotal;
  ULONG RegionBegin, RegionEnd, RegionSize;
  ULONG YieldThreshold, ErrorCount;
  PVOID Scratch;
  UCHAR InReadPass, InWritePass, ReadPending;
  // The pending read.
  ULONG PendingAddress, PendingBlocks;
  PoolBufferRef* PendingResult;
  PVOID PendingData;
  ULONG PendingCount;
  ULONG ReadsAnswered;  // pending reads answered so far: tells one caller's read from the next
  SystemContext* Reader;
  RecordQueue WriteQueue, RelocationQueue;
  UCHAR RelocationRequested;
  ULONG RelocationWrites;
  UCHAR DrtdmMode;
  LONG ReadsInFlight, WritesInFlight;
  ULONG NextWriteAddress;
  ULONG EntryWaiters;
  UCHAR FlushRequested, ReadStop, BufferShortage;
  // Read-ahead.
  ULONG CompletedUpTo, Chunk, NextRead, WindowEnd;
  // Blocks past the readable end that buffers filed in the pool hold as zeros (a chunk that
  // stops there stands for its whole frame); ZeroFilledEnd 0: none.
  ULONG ZeroFilledStart, ZeroFilledEnd;
  // Verify and the request ring.
  ULONG VerifyNext, RingIndex;
  UCHAR VerifyAborted, RegionEmpty;
  ULONG FormatSpeed;  // NO_ADDRESS = to be asked
  UCHAR LastStepProgressed;
  ReadAheadFilterNode* Filters;
  RingRecord Ring[RING_SIZE];
  RingRecord* RetryList;
  BoioCache* Next;
  // The drive's slots while the layer has replaced them.
  ULONGLONG (*SavedGetDriveStatus)(DRIVE, ULONG*);
  VOID (*SavedDestroy)(DRIVE);
  ULONG (*SavedUnmount)(DRIVE, ULONG);
  BOOLEAN (*SavedAbort)(DRIVE);
  BOOLEAN (*SavedFlush)(DRIVE);
  BOOLEAN (*SavedGetDriveProgress)(DRIVE, DriveProgress*);
  BOOLEAN (*SavedUtility)(DRIVE, ULONG, ULONG, const CHAR*);
};

inline BoioCache* BoioFromDrive(DRIVE Drive) {
  auto* c = Drive ? reinterpret_cast<BoioCache*>(GetMediaHandle(Drive)) : nullptr;
  return c && c->Tag == BLOCK_IO_TAG ? c : nullptr;
}
constexpr ULONG LowBits(ULONGLONG Bit) { return static_cast<ULONG>(Bit); }
constexpr ULONG HighBits(ULONGLONG Bit) { return static_cast<ULONG>(Bit >> 32); }
inline BOOLEAN AppendOnly(const BoioCache* C) { return (C->StatusLow & LowBits(S1_APPENDONLY)) != 0; }
// Buffers that come back to the pool once the worker's next passes have written them (or read
// them back on a DRTDM medium).
inline BOOLEAN WritesWillFreeBuffers(const BoioCache* C) {
  return C->WriteQueue.Head || (C->RelocationRequested && C->RelocationQueue.Head);
}
// A region whose end lies before its begin is none: nothing could be formatted in it.
inline BOOLEAN RegionSet(const BoioCache* C) { return C->RegionBegin && C->RegionBegin < C->RegionEnd; }
// DVD-RW whose background format is still open: writes past the written limit need fillers.
inline BOOLEAN OpenBackgroundFormat(const BoioCache* C) {
  const ULONG h = C->StatusHigh;
  return (h & HighBits(S1_BG_FORMAT_OPEN)) && (h & HighBits(S1_OPTICAL_DVD)) && (h & HighBits(S1_OPTICAL_REWRITABLE)) &&
         !(h & HighBits(S1_OPTICAL_PLUSR));
}

// --- Object, mount and slots (cache.cpp, mount.cpp) ---
VOID BoioCreate(DRIVE Drive);
VOID BoioDestroyCache(BoioCache* C);
ULONG BoioMount(DRIVE Drive, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*);
VOID BoioReadMetrics(BoioCache* C);
// Takes the drive's status words as read; a change drops the known append point.
VOID BoioNoteStatus(BoioCache* C, ULONGLONG Status);
// Lets the mounted drive go: slots back, worker drained, optical context and pool client given up.
VOID BoioUnbind(BoioCache* C);
VOID BoioShutdown();
VOID BoioFillTable(BlockIoTable* T);
VOID BoioFillWriteEntries(BlockIoTable* T);

// --- Worker (worker.cpp) ---
VOID BoioWorker(ULONG_PTR Argument);
VOID BoioWakeWorker(BoioCache* C);
// The worker waits for work; true when woken, false after Milliseconds (WAIT_FOREVER: never).
BOOLEAN BoioWorkerSleep(BoioCache* C, ULONG Milliseconds);
VOID BoioDrain(BoioCache* C);
// Callers that must exclude the worker's passes.
VOID BoioEnter(BoioCache* C);
VOID BoioLeave(BoioCache* C);

// --- Writes (write_queue.cpp, write_pass.cpp) ---
VOID BoioQueueRecord(RecordQueue* Q, BlockBufferRecord* R);
// Calls the write's completion routine: (context, record, sort key, 0, address, blocks, done,
// aborted, 0, failed).
VOID BoioComplete(BlockBufferRecord* R, ULONG Address, ULONG Done, ULONG Aborted, ULONG Failed);
BlockBufferRecord* BoioTakeFirst(RecordQueue* Q);
VOID BoioWritePass(BoioCache* C);
VOID BoioRelocationPass(BoioCache* C);
// Ends every queued write as failed: the medium is going and nothing more reaches it.
VOID BoioFailQueuedWrites(BoioCache* C);
VOID BoioFlush(BoioCache* C);

// --- Reads (read_pass.cpp) ---
PoolBufferRef* BoioRead(BoioCache* C, ULONG Partition, ULONG Address, ULONG Frames, PVOID* Data, ULONG* Count);
VOID BoioReadPass(BoioCache* C);
VOID BoioStopReadPass(BoioCache* C);

// --- Formatting and verify (background_format.cpp, verify.cpp) ---
BOOLEAN BoioInitMedia(BoioCache* C, ULONG Flags);
VOID BoioSetUnformattedRegion(BoioCache* C, ULONG Partition, ULONG Begin, ULONG End);
VOID BoioYieldToBackgroundFormat(BoioCache* C, ULONG Partition, ULONG Address);
VOID BoioBackgroundFormatStep(BoioCache* C);
VOID BoioWakeYielders(BoioCache* C);
BOOLEAN BoioVerifyMedia(BoioCache* C);
