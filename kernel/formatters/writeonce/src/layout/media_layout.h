// Where the write-once formatter stands on its medium: the geometry and the addresses the block
// interface reports (filled by the append writer), the block it hands out next, and the state
// flags every part of the formatter reads (out of space, writing stopped, dismounting).
#pragma once
#include <boiom/block_io.h>
#include <fscore/core.h>

namespace udfa {

// Partition references of an extent: an absolute block of the medium, a block of the physical
// partition, or a virtual block (through the allocation table, or the metadata partition when
// the volume has one).
enum : SHORT { PARTITION_ABSOLUTE = -1, PARTITION_PHYSICAL = 0, PARTITION_VIRTUAL = 1 };

constexpr ULONG kNoBlock = 0xFFFFFFFF;

// MediaLayout::Flags.
enum : ULONG {
  LAYOUT_ABORT = 1u << 0,
  LAYOUT_WRITE_ONCE = 1u << 1,
  LAYOUT_READ = 1u << 2,
  LAYOUT_WRITE_ONCE_SIZED = 1u << 24,  // write-once with a known block size
  LAYOUT_VIRTUAL_PARTITION = 1u << 25,
  LAYOUT_APPENDABLE = 1u << 26,
  LAYOUT_SESSION_CLOSED = 1u << 27,  // the last session is closed
};

// MediaLayout::State.
enum : ULONG {
  STATE_MOUNTING = 1u << 0,
  STATE_OUT_OF_SPACE = 1u << 1,
  STATE_OUT_OF_PROTECTED_SPACE = 1u << 2,
  STATE_DISMOUNTING = 1u << 3,
  STATE_MEDIA_DAMAGED = 1u << 14,  // a packet write failed; the damage was notified once
  STATE_WRITING_STOPPED = 1u << 15,  // file writes are refused; the write failure was notified once
};

struct MediaLayout {
  ULONG Flags = 0;
  ULONG NextWritable = 0;  // the block handed out next
  ULONG RecordedEnd = 0;  // the device's next writable address, then each commit's choice
  ULONG NextWriteBack = 0;  // a write of file data reaching this block writes the volume back
  ULONG SessionStart = 0;
  ULONG VolumeSessionStart = 0;  // where the volume's session begins
  ULONG PacketBytes = 0;
  ULONG PacketBlocks = 0;
  ULONG BlockSize = 0;
  ULONG WrittenEnd = 0;  // the block after the last written block, at mount
  ULONG Capacity = 0;  // blocks
  ULONG PendingPackets = 0;
  ULONG PacketsInFlight = 0;
  BlockIoTable* BlockIo = nullptr;
  BoioCache* BlockHandle = nullptr;
  DRIVE Drive = nullptr;
  ULONG State = 0;

  bool AbortRequested() const { return (Flags & LAYOUT_ABORT) != 0; }
  bool WriteOnce() const { return (Flags & LAYOUT_WRITE_ONCE) != 0; }
  bool Appendable() const { return (Flags & LAYOUT_APPENDABLE) != 0; }
  bool SessionClosed() const { return (Flags & LAYOUT_SESSION_CLOSED) != 0; }
  bool WritingStopped() const { return (State & STATE_WRITING_STOPPED) != 0; }
  // Where Block lies in its packet. Packets keep to the grid of the recorder's append point:
  // a track may begin off the multiples of a packet (a CD's after its pregap and link blocks).
  ULONG PacketOffset(ULONG Block) const {
    if (PacketBlocks == 0) return 0;
    const ULONG origin = RecordedEnd == kNoBlock ? 0 : RecordedEnd % PacketBlocks;
    return Block >= origin ? (Block - origin) % PacketBlocks : Block % PacketBlocks;
  }
};

}  // namespace udfa
