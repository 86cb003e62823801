// A packet's references and its byte access. A child reaches its parent's bytes from its own
// block on; writing through it marks the parent dirty and raises the parent's used blocks.
#include <cstring>

#include "writer/append_writer.h"

namespace udfa {

namespace {
// Bytes from a packet's (or child's) first block to the end of its top packet.
ULONGLONG Room(AppendPacket* P, ULONG BlockSize) {
  AppendPacket* top = P->Top();
  return ULONGLONG(top->Address + top->Length - P->Address) * BlockSize;
}
}  // namespace

void AppendPacket::AddRef() { References++; }

void AppendPacket::Release() {
  if (!References || --References) return;
  if (Parent) {
    Parent->Release();
  } else {
    Writer->ReleaseBuffers(this);
  }
  delete this;
}

bool AppendPacket::ReadBytes(ULONG Offset, ULONG Count, void* To) {
  AppendPacket* top = Top();
  const ULONG blockSize = Writer->Layout_->BlockSize;
  if (!top->Data || ULONGLONG(Offset) + Count > Room(this, blockSize)) return false;
  std::memcpy(To, top->Data + SIZE_T(Address - top->Address) * blockSize + Offset, Count);
  return true;
}

bool AppendPacket::WriteBytes(ULONG Offset, ULONG Count, const void* From) {
  AppendPacket* top = Top();
  const ULONG blockSize = Writer->Layout_->BlockSize;
  if (!top->Writable || !top->Data || top->WriteInProgress || ULONGLONG(Offset) + Count > Room(this, blockSize))
    return false;
  const ULONG first = Address - top->Address;
  UCHAR* at = top->Data + SIZE_T(first) * blockSize + Offset;
  if (From) std::memcpy(at, From, Count);
  else std::memset(at, 0, Count);
  const ULONG used = first + (Offset + Count + blockSize - 1) / blockSize;
  if (used > top->UsedBlocks) top->UsedBlocks = used;
  const ULONG mine = (Offset + Count + blockSize - 1) / blockSize;
  if (Parent && mine > Length) Length = mine;
  top->Dirty = 1;
  return true;
}

}  // namespace udfa
