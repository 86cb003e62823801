/*
 * Stands in for the block layer on top of a std::map of 2048-byte blocks. The constructor fills a
 * table of callbacks, and Attach hangs that table and three replaced drive slots on a drive. Open
 * then hands out the current medium itself, cast to BoioCache, and the later callbacks cast the
 * handle back to reach the block map. Reads copy blocks out of the map into heap buffers, and
 * writes fill a buffer record that Write copies in through Put. Buffers stay allocated until the
 * matching release callback is called.
 */
#include "memory_medium.h"

#include <fscore/status.h>

#include <algorithm>
#include <cstring>

namespace udfm::fuzz {

namespace {

// Status bits shared by the five kinds. The constructor adds the kind's own row and either the
// writable or the write-protected bit.
constexpr ULONGLONG kFormattedRewritable = S1_ENABLED | S1_MEDIAPRESENT | S1_PHYSMOUNTED | S1_PHYSFORMATTED |
                                           S1_FIXEDCAPACITY | S1_PHYSREADABLE | S1_REWRITES | S1_WRITABLE_DRIVE;

// What differs between kinds: the extra status bits and the number of 2048-byte blocks in a
// packet.
struct KindRow {
  ULONGLONG Status;
  ULONG PacketBlocks;
};
// Indexed by MediumKind.
constexpr KindRow kKinds[] = {
    {S1_OPTICAL_CD | S1_OPTICAL_REWRITABLE, 32},
    {S1_OPTICAL_DVD | S1_OPTICAL_REWRITABLE, 16},
    {S1_OPTICAL_DVD | S1_OPTICAL_REWRITABLE | S1_OPTICAL_PLUSR, 16},
    {S1_OPTICAL_RAM | S1_HARDWARE_DEFECT_MAPPING, 16},
    {S1_OPTICAL_BD | S1_OPTICAL_REWRITABLE | S1_HARDWARE_DEFECT_MAPPING, 32},
};
// Catches a kind added without a row. It compares only the counts, so rows put in a different
// order than the enum still compile.
static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == size_t(MediumKind::Count));

using ReadBuffer = std::vector<uint8_t>;

}  // namespace

// Set by Attach and cleared by Detach. Callbacks that get a drive instead of a cache handle have
// no other way to the medium.
MemoryMedium* MemoryMedium::Current = nullptr;

// Writable only selects status bits; Write does not consult it. The lambdas capture nothing,
// because the table holds plain function pointers, so the one that needs the packet size goes
// through Current.
MemoryMedium::MemoryMedium(MediumKind Kind, ULONG Capacity, bool Writable) {
  const KindRow& row = kKinds[size_t(Kind) % size_t(MediumKind::Count)];
  Status1 = kFormattedRewritable | row.Status | (Writable ? S1_PHYSWRITABLE : S1_WRITEPROTECTED);
  Packet = row.PacketBlocks;
  // Capacity is rounded down to whole packets: 1000 blocks on a CD-RW with packets of 32 give 31
  // packets, so End is 992.
  End = Capacity / Packet * Packet;
  Table.Version = BLOCK_IO_VERSION;
  Table.Open = Open;
  Table.Close = Close;
  Table.GetMetrics = GetMetrics;
  Table.InitMedia = [](BoioCache*, ULONG) -> BOOLEAN { return 1; };
  Table.GetFirstAddress = [](BoioCache*, ULONG, ULONG* Address) -> BOOLEAN {
    if (Address) *Address = 0;
    return 1;
  };
  Table.GetEndAddress = GetEndAddress;
  // Returning 0 leaves both output addresses untouched.
  Table.GetAppendAddress = [](BoioCache*, ULONG, ULONG*, ULONG*) -> BOOLEAN { return 0; };
  Table.SetAppendAddress = [](BoioCache*, ULONG, ULONG) {};
  Table.GetLastSessionAddresses = GetLastSessionAddresses;
  Table.GetUsedFrames = [](BoioCache*, ULONG) -> ULONG { return 0; };
  Table.FindFilemark = [](BoioCache*, ULONG, ULONG, ULONG, ULONG) -> BOOLEAN { return 0; };
  Table.Flush = [](BoioCache*) {};
  Table.GetFrameBlocks = [](BoioCache*, ULONG, ULONG) -> ULONG { return Current ? Current->Packet : 0; };
  Table.CheckMetrics = [](BoioCache*, ULONG, ULONG, ULONG) -> BOOLEAN { return 1; };
  Table.Read = Read;
  Table.ReleaseReadBuffer = ReleaseReadBuffer;
  Table.Rewind = [](BoioCache*) -> BOOLEAN { return 1; };
  Table.CloseSession = [](BoioCache*, BOOLEAN) -> BOOLEAN { return 0; };
  Table.CloseSessionFinalLeadout = [](BoioCache*) -> BOOLEAN { return 0; };
  Table.Write = Write;
  Table.GetWriteBuffer = GetWriteBuffer;
  Table.ReleaseWriteBuffer = ReleaseWriteBuffer;
  Table.RelocateWriteBuffer = RelocateWriteBuffer;
  Table.PrepareForWrites = [](BoioCache*, ULONG, ULONG) -> BOOLEAN { return 1; };
  Table.InstallReadAheadFilter = [](BoioCache*, READ_AHEAD_FILTER, PVOID) -> PVOID { return nullptr; };
  Table.UninstallReadAheadFilter = [](BoioCache*, PVOID) {};
  Table.GetNextDefectAddress = GetNextDefectAddress;
  Table.YieldToBackgroundFormat = [](BoioCache*, ULONG, ULONG) {};
  Table.MarkFrameBad = [](BoioCache*, ULONG, ULONG) {};
  Table.GetMetricsEx = [](DRIVE, MediaMetrics*) {};
  Table.GetUnformattedRegion = GetUnformattedRegion;
  Table.SetUnformattedRegion = [](BoioCache*, ULONG, ULONG, ULONG) {};
  Table.VerifyMedia = [](BoioCache*) -> BOOLEAN { return 1; };
  Table.WriteIsoImage = [](BoioCache*, ULONG, const VOID*) -> BOOLEAN { return 0; };
}

MemoryMedium::~MemoryMedium() { Detach(); }

void MemoryMedium::Attach(DRIVE D) {
  // Must come before the slots are saved. On a second Attach the drive would otherwise still hold
  // this class's own functions, and those would be saved as the originals.
  Detach();
  Drive = D;
  Current = this;
  SavedStatus = D->GetDriveStatus;
  SavedReserve = D->ReserveDevice;
  SavedRelease = D->ReleaseDevice;
  D->GetDriveStatus = GetDriveStatus;
  D->ReserveDevice = ReserveDevice;
  D->ReleaseDevice = ReleaseDevice;
  SetBlockHandle(D, reinterpret_cast<ULONG_PTR>(&Table));
}

// Does nothing when no drive is attached, so the destructor can follow an explicit call. The
// stored blocks are kept and can still be read through Blocks afterwards.
void MemoryMedium::Detach() {
  if (!Drive) return;
  Drive->GetDriveStatus = SavedStatus;
  Drive->ReserveDevice = SavedReserve;
  Drive->ReleaseDevice = SavedRelease;
  SetBlockHandle(Drive, 0);
  Drive = nullptr;
  // Another medium may have become current since; it is left in place.
  if (Current == this) Current = nullptr;
}

// Reads exactly kBlockBytes from Bytes. Addresses at or past End are dropped, and a second Put to
// the same address replaces the first.
void MemoryMedium::Put(ULONG Address, const uint8_t* Bytes) {
  if (Address >= End) return;
  Stored[Address].assign(Bytes, Bytes + kBlockBytes);
}

// Zeroes the whole target first, then visits only stored blocks. With Address 100 and Blocks 32, a
// block stored at 105 lands at byte 5 * 2048 = 10240. The subtraction cannot wrap, since
// lower_bound starts at Address or later.
void MemoryMedium::CopyOut(ULONG Address, ULONG Blocks, uint8_t* To) const {
  std::memset(To, 0, size_t(Blocks) * kBlockBytes);
  for (auto i = Stored.lower_bound(Address); i != Stored.end() && i->first - Address < Blocks; ++i)
    std::memcpy(To + size_t(i->first - Address) * kBlockBytes, i->second.data(), kBlockBytes);
}

ULONGLONG MemoryMedium::GetDriveStatus(DRIVE, ULONG* Status2) {
  if (Status2) *Status2 = 0;
  return Current ? Current->Status1 : 0;
}

BOOLEAN MemoryMedium::ReserveDevice(DRIVE, ULONG, ULONG) { return 1; }
VOID MemoryMedium::ReleaseDevice(DRIVE) {}

// The handle is the medium's own address, not a real cache object, and is null when no medium is
// current.
BoioCache* MemoryMedium::Open(DRIVE) { return reinterpret_cast<BoioCache*>(Current); }
VOID MemoryMedium::Close(BoioCache*) {}

ULONG MemoryMedium::GetMetrics(DRIVE, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* FrameBlocks2, ULONG*, ULONG*,
                               ULONG*, ULONG*) {
  // Without a current medium the packet size is reported as 0, yet the call still succeeds.
  ULONG packet = Current ? Current->Packet : 0;
  if (BlockSize) *BlockSize = kBlockBytes;
  if (FrameBlocks) *FrameBlocks = packet;
  if (FrameBlocks2) *FrameBlocks2 = packet;
  return 1;
}

BOOLEAN MemoryMedium::GetEndAddress(BoioCache* C, ULONG, ULONG* Address) {
  if (Address) *Address = reinterpret_cast<MemoryMedium*>(C)->End;
  return 1;
}

// Describes a single session that starts at 0 and ends where the medium does.
BOOLEAN MemoryMedium::GetLastSessionAddresses(BoioCache* C, ULONG* Start, ULONG* Next, ULONG* Third) {
  if (Start) *Start = 0;
  if (Next) *Next = reinterpret_cast<MemoryMedium*>(C)->End;
  if (Third) *Third = 0;
  return 1;
}

// Frames counts packets, not blocks. A read that crosses End is shortened: on a medium of 992
// blocks, one 32-block packet from 980 returns 12 blocks. Zero frames, a start at or past End, or
// more than POOL_BUFFER_SIZE gives null. Data points into the returned buffer and dies with it in
// ReleaseReadBuffer.
PoolBufferRef* MemoryMedium::Read(BoioCache* C, ULONG, ULONG Address, ULONG Frames, PVOID* Data, ULONG* Count) {
  auto* m = reinterpret_cast<MemoryMedium*>(C);
  // Widened to 64 bits so that a huge frame count cannot wrap and slip past the size check.
  ULONGLONG wanted = ULONGLONG(Frames) * m->Packet;
  if (!wanted || Address >= m->End || wanted * kBlockBytes > POOL_BUFFER_SIZE) return nullptr;
  ULONG count = ULONG(std::min<ULONGLONG>(wanted, m->End - Address));
  auto* buffer = new ReadBuffer(size_t(count) * kBlockBytes);
  m->CopyOut(Address, count, buffer->data());
  if (Data) *Data = buffer->data();
  if (Count) *Count = count;
  return reinterpret_cast<PoolBufferRef*>(buffer);
}

VOID MemoryMedium::ReleaseReadBuffer(BoioCache*, PoolBufferRef* Buffer) { delete reinterpret_cast<ReadBuffer*>(Buffer); }

// Returns a zeroed buffer without comparing Address with End; that limit is applied in Write. The
// caller owns the record until ReleaseWriteBuffer.
BlockBufferRecord* MemoryMedium::GetWriteBuffer(BoioCache* C, ULONG SortKey, ULONG, ULONG Address, ULONG Frames,
                                                PVOID* Data, ULONG* Blocks) {
  auto* m = reinterpret_cast<MemoryMedium*>(C);
  ULONGLONG blocks = ULONGLONG(Frames) * m->Packet;
  if (!blocks || blocks * kBlockBytes > POOL_BUFFER_SIZE) return nullptr;
  auto* record = new BlockBufferRecord{};
  record->Tag = WRITE_BUFFER_TAG;
  record->Cache = C;
  record->Address = Address;
  record->Blocks = record->Capacity = ULONG(blocks);
  record->SortKey = SortKey;
  record->Data = new uint8_t[blocks * kBlockBytes]();
  if (Data) *Data = record->Data;
  if (Blocks) *Blocks = ULONG(blocks);
  return record;
}

VOID MemoryMedium::ReleaseWriteBuffer(BoioCache*, BlockBufferRecord* Record) {
  if (!Record) return;
  delete[] static_cast<uint8_t*>(Record->Data);
  delete Record;
}

// Only the target address changes. The data stays where it is and goes to the new address at the
// next Write.
VOID MemoryMedium::RelocateWriteBuffer(BoioCache*, BlockBufferRecord* Record, ULONG, ULONG Address) {
  if (Record) Record->Address = Address;
}

// Stores the blocks and calls the completion routine before returning; the record is not freed
// here. With End 992, a 32-block record at 976 stores 16 blocks, and the routine gets 32 asked, 16
// done and a true last argument.
VOID MemoryMedium::Write(BoioCache* C, BlockBufferRecord* Record, ULONG Frames, BLOCK_WRITE_COMPLETION Routine,
                         PVOID Context) {
  auto* m = reinterpret_cast<MemoryMedium*>(C);
  ULONG blocks = std::min<ULONG>(Record->Capacity, Frames * m->Packet);
  ULONG done = 0;
  auto* bytes = static_cast<const uint8_t*>(Record->Data);
  // The last condition stops the loop when the 32-bit address wraps past zero, which would
  // otherwise store blocks at the start of the medium.
  for (; done < blocks && Record->Address + done < m->End && Record->Address + done >= Record->Address; done++)
    m->Put(Record->Address + done, bytes + size_t(done) * kBlockBytes);
  if (Routine) Routine(Context, Record, Record->SortKey, 0, Record->Address, blocks, done, 0, 0, done < blocks);
}

// Reports that no defect was found: the result is 0 and Next is the end of the medium.
BOOLEAN MemoryMedium::GetNextDefectAddress(BoioCache* C, ULONG, ULONG, ULONG* Next, ULONG* Mask) {
  if (Next) *Next = reinterpret_cast<MemoryMedium*>(C)->End;
  if (Mask) *Mask = 0;
  return 0;
}

// Begin and End are equal, so the unformatted region is empty.
VOID MemoryMedium::GetUnformattedRegion(BoioCache* C, ULONG, ULONG* Begin, ULONG* End) {
  ULONG end = reinterpret_cast<MemoryMedium*>(C)->End;
  if (Begin) *Begin = end;
  if (End) *End = end;
}

}  // namespace udfm::fuzz
