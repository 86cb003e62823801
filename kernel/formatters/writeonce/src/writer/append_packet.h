// A packet of the write-once formatter: blocks held in memory at an address on the medium,
// either read from it (a read packet) or waiting to be appended (a writable packet, at a
// provisional address until it is committed). Children are views of part of a packet; those of
// a writable packet also say what their blocks hold, so that a commit that moves the packet can
// repair whatever points at them.
#pragma once
#include <boiom/block_io.h>
#include <runtime/memory.h>

namespace udfa {

class AppendWriter;

// What the blocks of a child hold (bits), and what is repaired when they move.
enum : ULONG {
  KIND_READ_ONLY = 0x01,    // stops the commit that finds it
  KIND_DESCRIPTOR = 0x02,   // a tag that names its own block (alone: an anchor)
  KIND_VIRTUAL = 0x04,      // reached through the allocation table; Key is the first virtual block
  KIND_FILLER = 0x08,       // filler, or data a later write superseded: nothing to repair
  KIND_FILE_DATA = 0x10,    // data of node Owner at file block Key
  KIND_DIRECTORY = 0x20,    // blocks of a directory or ICB (with 0x10 or 0x04 as those)
  KIND_FIXED_PLACE = 0x40,  // with 0x02 a file entry or allocation extent descriptor
};

// AppendPacket::State.
enum : ULONG { PACKET_READ_ONLY = 0x1, PACKET_PENDING = 0x2 };

// Retries of a packet whose write did not reach the medium before it is given up.
constexpr ULONG kPacketAttempts = 8;

struct AppendPacket : Rtl::HeapObject {
  virtual void AddRef();
  // The last reference gives the buffers back and frees the packet (a child its parent's).
  virtual void Release();
  // Bytes at Offset within the packet (a child: within the child); false past its end.
  virtual bool ReadBytes(ULONG Offset, ULONG Count, void* To);
  // Null From writes zeros. Marks the top packet dirty and raises its used blocks.
  virtual bool WriteBytes(ULONG Offset, ULONG Count, const void* From);
  virtual ~AppendPacket() = default;

  AppendPacket* Top() { return Parent ? Parent : this; }
  bool Covers(ULONG Block) const { return Block >= Address && Block - Address < Length; }
  bool Pending() const { return (State & PACKET_PENDING) != 0; }

  ULONG References = 1;
  AppendWriter* Writer = nullptr;
  AppendPacket* Next = nullptr;      // in the writer's list, or in the parent's children
  AppendPacket* Children = nullptr;  // sorted by address
  AppendPacket* Parent = nullptr;
  ULONG Address = 0;
  PoolBufferRef* ReadBuffer = nullptr;
  BlockBufferRecord* WriteBuffer = nullptr;
  UCHAR* Data = nullptr;
  UCHAR* CopiedData = nullptr;  // a short read, completed with zeros, on the runtime heap
  UCHAR WriteInProgress = 0;
  UCHAR Dirty = 0;
  UCHAR Writable = 0;
  UCHAR Linked = 0;  // in the writer's list, or in its parent's children
  ULONG Kind = 0;
  ULONG_PTR Owner = 0;  // node of the file, or the descriptor's buffer
  ULONG Key = 0;        // file block, or first virtual block
  ULONG RetriesLeft = kPacketAttempts;
  ULONG Length = 0;      // blocks
  ULONG UsedBlocks = 0;  // blocks from the start up to the last one holding data
  ULONG State = 0;
};

}  // namespace udfa
