// The image goes out a write buffer at a time. The writer holds one count of the writes in
// flight itself until every buffer is queued, so that the waiter is woken once, by the last
// completion, whether that comes before or after it starts to wait.
#include "driver/image_write.h"

#include <runtime/thread.h>

#include <cstring>

namespace bmfs {

namespace {

struct ImageWrite {
  BlockIoTable* Table;
  BoioCache* Handle;
  volatile LONG InFlight;  // queued writes not completed, and the writer's own count
  volatile LONG Failed;
  SystemContext* Waiter;
};

VOID WriteDone(PVOID Context, BlockBufferRecord* Record, ULONG, ULONG, ULONG, ULONG Blocks, ULONG BlocksDone,
               ULONG Aborted, ULONG, ULONG Failed) {
  auto* write = static_cast<ImageWrite*>(Context);
  if (Failed || Aborted || BlocksDone < Blocks) InterlockedExchange(&write->Failed, 1);
  write->Table->ReleaseWriteBuffer(write->Handle, Record);
  if (InterlockedDecrement(&write->InFlight) == 0) ThreadUnblock(write->Waiter);
}

// Blocks From to To (the last buffer may reach past them) with block Blank as zeros, waited
// for to the last write.
bool WriteBlocks(BlockIoTable* Table, BoioCache* Handle, const BlankImage* Image, ULONG From, ULONG To,
                 ULONG Blank) {
  ImageWrite write = {Table, Handle, 1, 0, ThreadActive()};
  ULONG at = From;
  while (at < To) {
    PVOID data = nullptr;
    ULONG blocks = 0;
    BlockBufferRecord* record = Table->GetWriteBuffer(Handle, at, 0, at, 1, &data, &blocks);
    if (!record || !blocks || !data) break;
    // The last buffer may reach past the image: what lies beyond is written as zeros.
    ReadImageBlocks(Image, at, blocks, static_cast<UCHAR*>(data));
    if (Blank >= at && Blank - at < blocks)
      std::memset(static_cast<UCHAR*>(data) + ULONGLONG(Blank - at) * kImageBlockBytes, 0, kImageBlockBytes);
    InterlockedIncrement(&write.InFlight);
    Table->Write(Handle, record, 1, WriteDone, &write);
    at += blocks;
  }
  const bool queuedAll = at >= To;
  if (Table->Flush) Table->Flush(Handle);
  if (InterlockedDecrement(&write.InFlight) != 0) ThreadBlock(0);
  return queuedAll && !write.Failed;
}

}  // namespace

bool WriteBlankImage(BlockIoTable* Table, BoioCache* Handle, const BlankImage* Image, ULONG Start, ULONG Last) {
  if (!Table || !Handle || !Image) return false;
  if (!WriteBlocks(Table, Handle, Image, Start, Image->BlockCount, Last)) return false;
  if (Last < Start || Last >= Image->BlockCount) return true;
  return WriteBlocks(Table, Handle, Image, Last, Last + 1, kNoBlockLast);
}

}  // namespace bmfs
