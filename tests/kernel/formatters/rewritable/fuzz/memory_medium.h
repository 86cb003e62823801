// A formatted rewritable medium kept in memory, offered to the formatter as the block layer
// offers a real one: the drive's status of its kind and a block interface whose reads and
// writes go to a sparse map of blocks (blocks never written read as zeros). Writes complete
// at once. One medium is current at a time: the interface's entries that take only the drive
// find it there.
#pragma once
#include <boiom/block_io.h>
#include <fscore/core.h>

#include <cstdint>
#include <map>
#include <vector>

namespace udfm::fuzz {

// The kinds of medium a mount can meet; each reports its status bits and packet size.
enum class MediumKind : uint8_t { CdRw, DvdRw, DvdPlusRw, DvdRam, BdRe, Count };

class MemoryMedium {
 public:
  using Block = std::vector<uint8_t>;

  MemoryMedium(MediumKind Kind, ULONG Capacity, bool Writable);
  ~MemoryMedium();
  MemoryMedium(const MemoryMedium&) = delete;
  MemoryMedium& operator=(const MemoryMedium&) = delete;

  // Hangs the medium on Drive (status slot, reservation slots, block interface) and takes it
  // off again; the slots it replaced come back.
  void Attach(DRIVE Drive);
  void Detach();

  void Put(ULONG Address, const uint8_t* Bytes);  // one whole block
  const std::map<ULONG, Block>& Blocks() const { return Stored; }
  ULONG Capacity() const { return End; }
  ULONG PacketBlocks() const { return Packet; }
  ULONGLONG Status() const { return Status1; }

  static constexpr ULONG kBlockBytes = 2048;

 private:
  static MemoryMedium* Current;
  static ULONGLONG GetDriveStatus(DRIVE, ULONG* Status2);
  static BOOLEAN ReserveDevice(DRIVE, ULONG, ULONG);
  static VOID ReleaseDevice(DRIVE);
  static BoioCache* Open(DRIVE);
  static VOID Close(BoioCache*);
  static ULONG GetMetrics(DRIVE, ULONG* BlockSize, ULONG* FrameBlocks, ULONG*, ULONG*, ULONG*, ULONG*, ULONG*);
  static BOOLEAN GetEndAddress(BoioCache*, ULONG, ULONG* Address);
  static BOOLEAN GetLastSessionAddresses(BoioCache*, ULONG* Start, ULONG* Next, ULONG* Third);
  static PoolBufferRef* Read(BoioCache*, ULONG, ULONG Address, ULONG Frames, PVOID* Data, ULONG* Count);
  static VOID ReleaseReadBuffer(BoioCache*, PoolBufferRef* Buffer);
  static BlockBufferRecord* GetWriteBuffer(BoioCache*, ULONG SortKey, ULONG, ULONG Address, ULONG Frames,
                                           PVOID* Data, ULONG* Blocks);
  static VOID ReleaseWriteBuffer(BoioCache*, BlockBufferRecord* Record);
  static VOID RelocateWriteBuffer(BoioCache*, BlockBufferRecord* Record, ULONG, ULONG Address);
  static VOID Write(BoioCache*, BlockBufferRecord* Record, ULONG Frames, BLOCK_WRITE_COMPLETION Routine,
                    PVOID Context);
  static BOOLEAN GetNextDefectAddress(BoioCache*, ULONG, ULONG Address, ULONG* Next, ULONG* Mask);
  static VOID GetUnformattedRegion(BoioCache*, ULONG, ULONG* Begin, ULONG* End);

  void CopyOut(ULONG Address, ULONG Blocks, uint8_t* To) const;

  BlockIoTable Table{};
  std::map<ULONG, Block> Stored;
  ULONGLONG Status1 = 0;
  ULONG End = 0;
  ULONG Packet = 0;
  DRIVE Drive = nullptr;
  ULONGLONG (*SavedStatus)(DRIVE, ULONG*) = nullptr;
  BOOLEAN (*SavedReserve)(DRIVE, ULONG, ULONG) = nullptr;
  VOID (*SavedRelease)(DRIVE) = nullptr;
};

}  // namespace udfm::fuzz
