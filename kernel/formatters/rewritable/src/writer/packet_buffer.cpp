// A packet kept in memory: its bytes come from a read buffer of the block layer while they are
// only read, and move into a write buffer once they change. The last user of a dirty packet
// sends it to the medium; the last reference of a packet takes it out of the writer's list.
#include <cstring>

#include "volume/udf_volume.h"

namespace udfm {

void PacketBuffer::AddRef() { References++; }

void PacketBuffer::Release() {
  if (!References) return;
  if (References == 1 && Dirty && !InFlight && !Users && !Errors) {
    // Written out before it goes; the submission holds its own reference until it completes.
    Writer->Submit(this, Address);
  }
  if (--References) return;
  Destroy();
}

void PacketBuffer::Destroy() {
  BlockWriter* writer = Writer;
  SemLock(writer->Lock);
  for (PacketBuffer** p = &writer->Packets; *p; p = &(*p)->Next) {
    if (*p != this) continue;
    *p = Next;
    break;
  }
  SemUnlock(writer->Lock);
  writer->Forget(this);
  DropData();
  if (Lock) SemFree(Lock);
  delete this;
}

void PacketBuffer::LoadData() {
  BlockWriter* w = Writer;
  if (MustRead) {
    LoadFromMedium();
    return;
  }
  PVOID data = nullptr;
  ULONG blocks = 0;
  BlockBufferRecord* record = NewWriteBuffer(&data, &blocks);
  if (!record) return;
  WriteBuffer = record;
  Data = static_cast<UCHAR*>(data);
  ValidBlocks = blocks < w->PacketBlocks ? blocks : w->PacketBlocks;
  // Left as the buffer came: the writes fill it, and Write and ZeroUnfilled zero the gaps.
  Filled = 0;
}

void PacketBuffer::ZeroUnfilled() {
  BlockWriter* w = Writer;
  if (!Data || Filled >= w->PacketBlocks) return;
  std::memset(Data + SIZE_T(Filled) * w->BlockSize, 0, SIZE_T(w->PacketBlocks - Filled) * w->BlockSize);
  Filled = w->PacketBlocks;
}

// A read that gives the whole packet keeps the layer's buffer. One that gives only its start
// (the layer's buffers need not begin at a packet) is copied into a buffer of the packet's own
// size and the rest is read after it; what the medium does not give reads as zeros and lies
// past ValidBlocks, and a block that cannot be read leaves the packet Unreadable. The layer's
// buffers are never written into.
void PacketBuffer::LoadFromMedium() {
  BlockWriter* w = Writer;
  PVOID data = nullptr;
  ULONG count = 0;
  PoolBufferRef* buffer = w->Interface->Read(w->Handle, 0, Address, w->FramesPerRequest, &data, &count);
  if (!buffer) return;
  if (!data || !count) {
    w->Interface->ReleaseReadBuffer(w->Handle, buffer);
    return;
  }
  if (count >= w->PacketBlocks) {
    ReadBuffer = buffer;
    Data = static_cast<UCHAR*>(data);
    ValidBlocks = Filled = w->PacketBlocks;
    return;
  }
  // Given back before a buffer of the packet's size is waited for; it is read again from the
  // layer's cache.
  w->Interface->ReleaseReadBuffer(w->Handle, buffer);
  buffer = nullptr;
  PVOID whole = nullptr;
  ULONG capacity = 0;
  BlockBufferRecord* record = NewWriteBuffer(&whole, &capacity);
  if (record && capacity < w->PacketBlocks) {
    w->Interface->ReleaseWriteBuffer(w->Handle, record);
    w->BuffersInUse--;
    record = nullptr;
  }
  if (!record) return;
  auto* bytes = static_cast<UCHAR*>(whole);
  // Each round adds at least one block or ends.
  ULONG got = 0;
  while (got < w->PacketBlocks) {
    data = nullptr;
    count = 0;
    buffer = w->Interface->Read(w->Handle, 0, Address + got, w->FramesPerRequest, &data, &count);
    if (!buffer) {
      // Something in the read's span failed: the block is read on its own, or the packet
      // stays unwritable rather than have the blocks it could not read written as zeros.
      if (ReadBlockAlone(got, bytes + SIZE_T(got) * w->BlockSize)) {
        got++;
        continue;
      }
      Unreadable = 1;
      break;
    }
    const ULONG take = count < w->PacketBlocks - got ? count : w->PacketBlocks - got;
    if (data && take) std::memcpy(bytes + SIZE_T(got) * w->BlockSize, data, SIZE_T(take) * w->BlockSize);
    w->Interface->ReleaseReadBuffer(w->Handle, buffer);
    if (!data || !take) break;
    got += take;
  }
  std::memset(bytes + SIZE_T(got) * w->BlockSize, 0, SIZE_T(w->PacketBlocks - got) * w->BlockSize);
  WriteBuffer = record;
  Data = bytes;
  ValidBlocks = got;
  Filled = w->PacketBlocks;
}

// Reads the packet's block Block through the one read whose span ends at it, so that a bad
// block after it does not fail the read.
bool PacketBuffer::ReadBlockAlone(ULONG Block, UCHAR* To) {
  BlockWriter* w = Writer;
  const ULONG span = w->PacketBlocks * w->FramesPerRequest;
  const ULONG at = Address + Block;
  const ULONG start = at + 1 >= span ? at + 1 - span : 0;
  PVOID data = nullptr;
  ULONG count = 0;
  PoolBufferRef* buffer = w->Interface->Read(w->Handle, 0, start, w->FramesPerRequest, &data, &count);
  if (!buffer) return false;
  const bool got = data && count > at - start;
  if (got) std::memcpy(To, static_cast<UCHAR*>(data) + SIZE_T(at - start) * w->BlockSize, w->BlockSize);
  w->Interface->ReleaseReadBuffer(w->Handle, buffer);
  return got;
}

// A write buffer for the packet's address that holds at least one block; counted in use.
BlockBufferRecord* PacketBuffer::NewWriteBuffer(PVOID* Data, ULONG* Blocks) {
  BlockWriter* w = Writer;
  BlockBufferRecord* record =
      w->Interface->GetWriteBuffer(w->Handle, SortKey, 0, Address, w->FramesPerRequest, Data, Blocks);
  if (!record) return nullptr;
  if (!*Data || !*Blocks) {
    w->Interface->ReleaseWriteBuffer(w->Handle, record);
    return nullptr;
  }
  w->BuffersInUse++;
  return record;
}

bool PacketBuffer::TakeWriteBuffer() {
  if (WriteBuffer) return true;
  BlockWriter* w = Writer;
  PVOID data = nullptr;
  ULONG blocks = 0;
  BlockBufferRecord* record = NewWriteBuffer(&data, &blocks);
  if (!record) return false;
  if (blocks < w->PacketBlocks) {
    // Writes land anywhere in the packet: a shorter buffer would be written past its end.
    w->Interface->ReleaseWriteBuffer(w->Handle, record);
    w->BuffersInUse--;
    return false;
  }
  blocks = w->PacketBlocks;
  std::memcpy(data, Data, SIZE_T(blocks) * w->BlockSize);
  if (ReadBuffer) w->Interface->ReleaseReadBuffer(w->Handle, ReadBuffer);
  ReadBuffer = nullptr;
  Rtl::free(Parked);
  Parked = nullptr;
  WriteBuffer = record;
  Data = static_cast<UCHAR*>(data);
  ValidBlocks = blocks;
  if (Filled > blocks) Filled = blocks;
  return true;
}

bool PacketBuffer::Park() {
  if (!WriteBuffer) return Data != nullptr;
  BlockWriter* w = Writer;
  auto* copy = static_cast<UCHAR*>(Rtl::malloc(w->PacketBytes));
  if (!copy) return false;
  ZeroUnfilled();
  std::memcpy(copy, Data, w->PacketBytes);
  w->Interface->ReleaseWriteBuffer(w->Handle, WriteBuffer);
  w->BuffersInUse--;
  WriteBuffer = nullptr;
  Parked = Data = copy;
  return true;
}

void PacketBuffer::DropData() {
  BlockWriter* w = Writer;
  if (ReadBuffer) w->Interface->ReleaseReadBuffer(w->Handle, ReadBuffer);
  if (WriteBuffer) {
    w->Interface->ReleaseWriteBuffer(w->Handle, WriteBuffer);
    w->BuffersInUse--;
  }
  Rtl::free(Parked);
  Parked = nullptr;
  ReadBuffer = nullptr;
  WriteBuffer = nullptr;
  Data = nullptr;
  ValidBlocks = 0;
  Filled = 0;
  Unreadable = 0;
}

bool PacketBuffer::Acquire() {
  if (!Data) {
    SemLock(Lock);
    if (!Data) LoadData();
    SemUnlock(Lock);
    if (!Data) return false;
  }
  Users++;
  return true;
}

void PacketBuffer::Unacquire() {
  if (!Users || --Users) return;
  if (Dirty && !Errors) {
    MustRead = 1;
    Writer->Submit(this, Address);
    return;
  }
  if (!Dirty && !InFlight) DropData();
}

bool PacketBuffer::Read(ULONG Offset, ULONG Count, void* Buffer) {
  const ULONG packetBytes = Writer->PacketBytes;
  if (!Data || Offset > packetBytes || Count > packetBytes - Offset) return false;
  const ULONGLONG validBytes = ULONGLONG(ValidBlocks) * Writer->BlockSize;
  const ULONG valid = Offset >= validBytes ? 0 : ULONG(validBytes - Offset < Count ? validBytes - Offset : Count);
  SemLock(Lock);
  // Bytes no write has filled yet are zeros, whatever the buffer still holds there.
  const ULONGLONG filledBytes = ULONGLONG(Filled) * Writer->BlockSize;
  const ULONG copied = Offset >= filledBytes ? 0 : ULONG(filledBytes - Offset < valid ? filledBytes - Offset : valid);
  std::memcpy(Buffer, Data + Offset, copied);
  SemUnlock(Lock);
  std::memset(static_cast<UCHAR*>(Buffer) + copied, 0, Count - copied);
  return valid == Count;
}

void PacketBuffer::MarkDirty(ULONGLONG Epoch) {
  if (!Dirty || Epoch < DirtyEpoch) DirtyEpoch = Epoch;
  Dirty = 1;
}

// Data within Filled and ValidBlocks is what the medium holds, or what a write already owed
// to it (dirty or in flight) carries; bytes equal to it there change nothing.
bool PacketBuffer::Holds(ULONG Offset, ULONG Count, const void* Bytes) const {
  const ULONGLONG end = ULONGLONG(Offset) + Count;
  const ULONGLONG known = ULONGLONG(Filled < ValidBlocks ? Filled : ValidBlocks) * Writer->BlockSize;
  if (end > known) return false;
  return Bytes ? std::memcmp(Data + Offset, Bytes, Count) == 0 : udf::IsFilledWith(Data + Offset, Count, 0);
}

bool PacketBuffer::Write(ULONG Offset, ULONG Count, const void* Bytes) {
  BlockWriter* w = Writer;
  if (Offset > w->PacketBytes || Count > w->PacketBytes - Offset) return false;
  const bool open = w->IsOpen(this);
  if (!open && !Acquire()) return false;
  SemLock(Lock);
  const bool unchanged = Data && !Unreadable && Holds(Offset, Count, Bytes);
  SemUnlock(Lock);
  if (unchanged) {
    // Nothing to send: the packet is neither sent again nor kept open for it.
    if (!open) Unacquire();
    return true;
  }
  if (!open) {
    // Kept open for the next small writes into the same packet; the packet open longest goes
    // out when there are too many.
    AddRef();
    if (w->OpenCount == BlockWriter::kOpenPackets) w->ReleaseOldestOpen();
    w->Open[w->OpenCount++] = this;
  }
  if (!Users || !Data || Unreadable) return false;
  SemLock(Lock);
  const ULONG endBlock = (Offset + Count + w->BlockSize - 1) / w->BlockSize;
  // The bytes go into a buffer of the packet's own: a read buffer is the layer's cache of
  // the medium and never holds what the medium does not.
  if (!TakeWriteBuffer()) {
    SemUnlock(Lock);
    return false;
  }
  if (endBlock > ValidBlocks) ValidBlocks = endBlock;
  if (endBlock > Filled) {
    // Zeros only for the unfilled bytes this write skips over or leaves in its last block.
    const ULONG filledBytes = Filled * w->BlockSize, end = Offset + Count;
    if (Offset > filledBytes) std::memset(Data + filledBytes, 0, Offset - filledBytes);
    std::memset(Data + end, 0, endBlock * w->BlockSize - end);
    Filled = endBlock;
  }
  if (Bytes) std::memcpy(Data + Offset, Bytes, Count);
  else std::memset(Data + Offset, 0, Count);
  MarkDirty(w->Epoch);
  SemUnlock(Lock);
  return true;
}

}  // namespace udfm
