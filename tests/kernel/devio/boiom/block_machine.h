// The optical machine with the buffer pool and the block layer started on it and the layer
// mounted on E:. The optical layer's Write and WriteFiller entries are watched, so that tests
// see exactly what the block layer sends to the recorder; so is Read (the Filler flag unused).
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "boio_cache.h"
#include <storage/recorder.h>

#include "optical_machine.h"

// One transfer the block layer asked of the optical layer.
struct SentWrite {
  ULONG Address, Blocks;
  bool Filler;
  bool operator==(const SentWrite&) const = default;
};

// What a write's completion routine was told.
struct WriteResult {
  ULONG Address, Blocks, Done, Aborted, Failed;
};

class BlockMachine : public OpticalMachine {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Boots the machine with a new medium of the profile and mounts the block layer on it.
  void Mount(const char* NewMedium);
  // The same with the format started: a new DVD+RW takes writes only from then on.
  void MountFormatted(const char* NewMedium);
  // A new write-once disc with a first frame written at 0, read again by the layer as after a
  // media change and started on as a formatter starts: appendable from then on.
  void MountAppendable(const char* NewMedium);
  BoioCache* Cache();
  BlockIoTable* Table() { return &Cache()->Table; }

  // A buffer for Frames frames at Address, filled with Seed's pattern; one that holds more
  // frames than it writes names them in BufferFrames.
  struct Buffer {
    ULONG SortKey, Address, Frames;
    UCHAR Seed;
    ULONG BufferFrames = 0;
  };
  // Takes, fills and queues the buffers in one go, so that the worker finds them all queued.
  void QueueWrites(const std::vector<Buffer>& Buffers);
  storage::Recorder* Recorder();
  // Flushes and waits, inside the core, until Count writes have completed.
  ::testing::AssertionResult WaitForResults(size_t Count);
  // Frames frames of FrameBlocks blocks from Address read through the block table (the pool or
  // the medium), inside the core; empty when the read failed.
  std::vector<UCHAR> ReadFrames(ULONG Address, ULONG Frames, ULONG FrameBlocks);
  // The bytes of Blocks blocks from Address as the image file holds them.
  std::vector<UCHAR> ImageBlocks(ULONG Address, ULONG Blocks);
  static std::vector<UCHAR> Pattern(ULONG Blocks, UCHAR Seed);

  std::vector<SentWrite> Sent();
  std::vector<SentWrite> SentReads();
  std::vector<WriteResult> Results();

  static std::mutex Lock;
  static std::vector<SentWrite> SentLog;
  static std::vector<SentWrite> ReadLog;
  static std::vector<WriteResult> ResultLog;
  static OPTICAL_TRANSFER RealWrite;
  static OPTICAL_TRANSFER RealRead;
  static BOOLEAN (*RealFiller)(OpioDrive*, ULONG, ULONG);
  // The completion routine of the fixture's writes: notes the result, gives the buffer back.
  static VOID NoteResult(PVOID, BlockBufferRecord*, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG);

 private:
  static VOID WatchWrite(OpioDrive*, ULONG, ULONG, PVOID, OpticalRequest*, OPTICAL_COMPLETION, PVOID);
  static VOID WatchRead(OpioDrive*, ULONG, ULONG, PVOID, OpticalRequest*, OPTICAL_COMPLETION, PVOID);
  static BOOLEAN WatchFiller(OpioDrive*, ULONG, ULONG);
};

constexpr ULONG kBlockSize = 2048;
