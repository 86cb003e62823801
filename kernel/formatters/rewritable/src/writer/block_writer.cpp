// The block writer's life and its writes: attaching to the drive's block interface, handing
// out packets by address, submitting them, the completion routine, and the waits for writes.
#include <fscore/operation.h>
#include <nt/io_fs.h>

#include "volume/udf_volume.h"

namespace udfm {

namespace {
// An aborted write is written again this many times before it counts as failed: a drive that
// aborts every attempt must not keep the packet (and its waiters) going for ever.
constexpr ULONG kAbortedRewrites = 3;
// Rounds of draining and waiting before the writer gives up on packets nobody gave back.
constexpr ULONG kTeardownRounds = 8;
// The volume's write counter counts each block written twice.
constexpr ULONG kWriteCountPerBlock = 2;
}  // namespace

BlockWriter::BlockWriter(DRIVE D, UdfVolume* V) : Drive(D), Volume(V) {
  Lock = SemAlloc();
  Attach();
}

// Opens the block interface and reads what the medium allows and its geometry.
void BlockWriter::Attach() {
  MediaAccess access;
  BlockIoTable* table = QueryMediaAccess(Drive, &access);
  if (table) {
    Writable = access.Writable;
    AppendOnly = access.AppendOnly;
  } else {
    // No answer on access: what the drive's status says about the medium decides.
    table = reinterpret_cast<BlockIoTable*>(GetBlockHandle(Drive));
    ULONG status2 = 0;
    const ULONGLONG status1 = Drive && Drive->GetDriveStatus ? Drive->GetDriveStatus(Drive, &status2) : 0;
    Writable = (status1 & S1_PHYSWRITABLE) && !(status1 & S1_WRITEPROTECTED);
    AppendOnly = (status1 & S1_APPENDONLY) != 0;
  }
  if (!table || table->Version != BLOCK_IO_VERSION) return;
  if (!Handle || Interface != table) {
    if (Handle) Interface->Close(Handle);
    Interface = table;
    Handle = Interface->Open(Drive);
  }
  if (!Handle) return;
  ULONG blockSize = 0, frameBlocks = 0;
  Interface->GetMetrics(Drive, &blockSize, &frameBlocks, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A packet must fit one buffer of the pool; a drive that says otherwise gets no packets.
  if (!blockSize || !frameBlocks || ULONGLONG(blockSize) * frameBlocks > POOL_BUFFER_SIZE) blockSize = frameBlocks = 0;
  BlockSize = blockSize;
  PacketBlocks = frameBlocks;
  PacketBytes = blockSize * frameBlocks;
  ULONG end = 0, second = 0;
  if (AppendOnly) Interface->GetAppendAddress(Handle, 0, &end, &second);
  else Interface->GetEndAddress(Handle, 0, &end);
  EndAddress = Limit = end;
  SessionStart = FormattedUpTo = ThirdAddress = 0;
  Interface->GetLastSessionAddresses(Handle, &SessionStart, &FormattedUpTo, &ThirdAddress);
}

void BlockWriter::Reattach(DRIVE D) {
  Drive = D;
  Attach();
}

void BlockWriter::AddRef() { References++; }

void BlockWriter::Release() {
  if (!References) return;
  if (References == 1 && !Ending_) {
    Ending_ = true;
    WriteOutForTheEnd();
  }
  if (--References == 0) delete this;
}

// Runs with the last reference still held: recovering a failed structure opens streams on the
// writer, and their release must not be the one that ends it.
void BlockWriter::WriteOutForTheEnd() {
  for (ULONG round = 0; Packets && round < kTeardownRounds; round++) {
    ReleaseCurrent();
    WaitAll();
    DrainErrors();
    WaitAll();
    // Packets kept for a recovery that cannot come any more.
    for (PacketBuffer* p = Packets; p;) {
      PacketBuffer* next = p->Next;
      if (p->Errors && !p->InFlight) {
        if (p->Dirty) ReportLostData();
        p->Errors = 0;
        p->Dirty = 0;
        p->Unacquire();
        p->Release();
        next = Packets;
      }
      p = next;
    }
  }
}

BlockWriter::~BlockWriter() {
  // What a caller never gave back goes with the writer.
  while (Packets && !Packets->InFlight) {
    PacketBuffer* p = Packets;
    Packets = p->Next;
    p->DropData();
    if (p->Lock) SemFree(p->Lock);
    delete p;
  }
  if (Handle) Interface->Close(Handle);
  Rtl::free(MetadataMap);
  if (Lock) SemFree(Lock);
}

bool BlockWriter::DriveSpares() {
  ULONG status2 = 0;
  const ULONGLONG status1 = Drive && Drive->GetDriveStatus ? Drive->GetDriveStatus(Drive, &status2) : 0;
  return (status1 & S1_HARDWARE_DEFECT_MAPPING) != 0;
}

void BlockWriter::GetGeometry(WriterGeometry* Out) const {
  Out->BlockSize = BlockSize;
  Out->PacketBlocks = PacketBlocks;
  Out->Capacity = EndAddress;
  Out->RecordedEnd = Limit;
  Out->SessionStart = SessionStart;
  Out->FormattedUpTo = FormattedUpTo;
}

PacketBuffer* BlockWriter::GetPacketForUpdate(const Extent& At, ULONG Kind, ULONG Owner) {
  return GetPacket(At, Kind, Owner, true);
}

PacketBuffer* BlockWriter::GetPacketForOverwrite(const Extent& At, ULONG Kind, ULONG Owner) {
  return GetPacket(At, Kind, Owner, false);
}

PacketBuffer* BlockWriter::GetPacket(const Extent& At, ULONG Kind, ULONG Owner, bool MustRead) {
  ULONG inPacket = 0;
  return GetPacketAt(PacketAddress(At, &inPacket), Kind, Owner, MustRead);
}

PacketBuffer* BlockWriter::GetPacketAt(ULONG Address, ULONG Kind, ULONG Owner, bool MustRead) {
  if (!Handle || !PacketBlocks || Address >= Limit) return nullptr;
  SemLock(Lock);
  for (PacketBuffer* p = Packets; p; p = p->Next) {
    if (p->Address != Address) continue;
    p->AddRef();
    p->Kind |= Kind;
    // Asked for update after an overwrite let its bytes go: the medium has them now.
    if (MustRead && !p->Data && !p->Dirty) p->MustRead = 1;
    SemUnlock(Lock);
    return p;
  }
  auto* p = new PacketBuffer;
  if (p) p->Lock = SemAlloc();
  if (!p || !p->Lock) {
    delete p;
    SemUnlock(Lock);
    return nullptr;
  }
  p->References = 1;
  p->Writer = this;
  p->Address = Address;
  p->SortKey = Sequence++;
  p->MustRead = MustRead;
  p->Kind = Kind;
  p->Owner = Owner;
  p->Next = Packets;
  Packets = p;
  SemUnlock(Lock);
  return p;
}

void BlockWriter::StartWrite(PacketBuffer* Packet, ULONG Address) {
  if (!Packet->Users) {
    Submit(Packet, Address);
    return;
  }
  MovePacket(Packet, Address);
}

void BlockWriter::MovePacket(PacketBuffer* Packet, ULONG Address) {
  if (Address == Packet->Address) return;
  Packet->Address = Address;
  if (!Packet->WriteBuffer) return;
  SemLock(Packet->Lock);
  // A relocated buffer is filed for the layer's reads: it holds no stale bytes from then on.
  Packet->ZeroUnfilled();
  Interface->RelocateWriteBuffer(Handle, Packet->WriteBuffer, 0, Address);
  SemUnlock(Packet->Lock);
}

// Sends the packet to Address. The submission holds a user and a reference until the
// completion routine gives them back.
void BlockWriter::Submit(PacketBuffer* Packet, ULONG Address) {
  if (!Packet->Acquire()) return;
  MovePacket(Packet, Address);
  if (Packet->InFlight || (!Packet->WriteBuffer && !Packet->TakeWriteBuffer())) {
    // In flight: its completion sees it dirty and sends it again. Without a buffer it stays
    // dirty in memory for a later attempt.
    Packet->Users--;
    return;
  }
  // The highest used block of partition 0 follows what is written.
  PartitionSpace* zero = Partitions ? udf::FindPartition(Partitions, 0) : nullptr;
  const ULONG last = Packet->Address + (Packet->ValidBlocks ? Packet->ValidBlocks - 1 : 0);
  if (zero && last >= zero->Start && last - zero->Start < zero->Length) {
    const ULONG block = last - zero->Start;
    if (Volume->HighestUsed != udf::kUnknownBlock && block > Volume->HighestUsed) Volume->HighestUsed = block;
  }
  SemLock(Packet->Lock);
  Packet->ZeroUnfilled();
  SemUnlock(Packet->Lock);
  Packet->InFlight = 1;
  Packet->InFlightEpoch = Packet->DirtyEpoch;
  Packet->Dirty = 0;
  Packet->AddRef();
  // The completion may run before Write returns; nothing of the packet is touched after it.
  Interface->Write(Handle, Packet->WriteBuffer, FramesPerRequest, OnComplete, Packet);
}

VOID BlockWriter::OnComplete(PVOID Context, BlockBufferRecord*, ULONG, ULONG, ULONG, ULONG Blocks, ULONG BlocksDone,
                             ULONG Aborted, ULONG, ULONG Failed) {
  auto* packet = static_cast<PacketBuffer*>(Context);
  BlockWriter* writer = packet->Writer;
  UdfVolume* volume = writer->Volume;
  packet->InFlight = 0;
  const bool readOnly = volume->ReadOnly();
  const bool whole = BlocksDone >= Blocks && !Aborted && !Failed;
  const bool retry = !readOnly && Aborted && !whole && ++packet->AbortedWrites <= kAbortedRewrites;
  if (retry) {
    packet->MarkDirty(packet->InFlightEpoch);
  } else if (!readOnly && whole) {
    volume->WriteCounter += kWriteCountPerBlock * Blocks;
    packet->WaitResult = 0;
    packet->AbortedWrites = 0;
  } else if (!packet->WaitResult) {
    // Neither the failed flag nor a short count tells a defect from a dead drive: what the
    // packet holds decides whether it can move.
    packet->AbortedWrites = 0;
    const bool movable = (packet->Kind & (PACKET_STRUCTURE | PACKET_DIRECTORY | PACKET_FILE)) != 0;
    // A kept packet gives its buffer back: with the disc taken out every write fails, and the
    // flush that recovers them would otherwise wait for a buffer only they hold.
    if (readOnly || (packet->Kind & PACKET_FATAL) || !movable || !packet->Park()) {
      volume->SetFlags(VOLUME_REFUSED);
      volume->WriteErrorPending = 1;
      fscore::ReportException(RESULT_WRITEFAILURE);
      writer->ReportLostData();
    } else {
      // Kept, with the submission's user and reference, for DrainErrors.
      packet->Errors |= PACKET_ERROR_FAILED;
      packet->MarkDirty(packet->InFlightEpoch);
      packet->Owner = Blocks;
      volume->WriteErrorPending = 1;
      writer->WakeWaiters();
      return;
    }
  }
  packet->Unacquire();
  packet->Release();
  writer->WakeWaiters();
}

void BlockWriter::WakeWaiters() { Waiters.WakeAll(); }

void BlockWriter::ReportLostData() {
  // Completions on other threads may give up packets at the same moment.
  if (InterlockedExchange(&LossReported_, 1)) return;
  const ULONG letter = Drive ? GetDriveLetter(Drive) : 0;
  WCHAR name[] = {static_cast<WCHAR>(letter ? letter : u'?'), u':', 0};
  UNICODE_STRING text{2 * sizeof(WCHAR), sizeof(name), name};
  IoRaiseInformationalHardError(STATUS_LOST_WRITEBEHIND_DATA, &text, nullptr);
}

bool BlockWriter::AnyInFlight() { return AnyInFlightFrom(~0ULL); }

bool BlockWriter::AnyInFlightFrom(ULONGLONG Epoch) {
  // A change that waits in an open packet counts as on its way: the wait sends it.
  for (ULONG i = 0; i < OpenCount; i++)
    if (Open[i]->Dirty && Open[i]->DirtyEpoch <= Epoch) return true;
  SemLock(Lock);
  bool any = false;
  for (PacketBuffer* p = Packets; p && !any; p = p->Next) any = p->InFlight && p->InFlightEpoch <= Epoch;
  SemUnlock(Lock);
  return any;
}

// Blocks until Done holds; every completion wakes all waiters.
template <typename Condition>
void BlockWriter::WaitFor(Condition Done) {
  Waiters.WaitUntil(Done);
}

void BlockWriter::ReleaseCurrent() {
  while (OpenCount) ReleaseOldestOpen();
}

void BlockWriter::ReleaseOldestOpen() {
  PacketBuffer* oldest = Open[0];
  OpenCount--;
  for (ULONG i = 0; i < OpenCount; i++) Open[i] = Open[i + 1];
  oldest->Unacquire();
  oldest->Release();
}

bool BlockWriter::IsOpen(const PacketBuffer* Packet) const {
  for (ULONG i = 0; i < OpenCount; i++)
    if (Open[i] == Packet) return true;
  return false;
}

void BlockWriter::Forget(const PacketBuffer* Packet) {
  for (ULONG i = 0; i < OpenCount; i++) {
    if (Open[i] != Packet) continue;
    OpenCount--;
    for (; i < OpenCount; i++) Open[i] = Open[i + 1];
    return;
  }
}

bool BlockWriter::Finish() {
  ReleaseCurrent();
  if (!Handle) return false;
  Interface->Flush(Handle);
  return true;
}

void BlockWriter::WaitAll() {
  WaitFor([&] {
    if (!AnyInFlight()) return true;
    Finish();
    return !AnyInFlight();
  });
  Sequence = 0;
}

void BlockWriter::WaitWritten() {
  SemLock(Lock);
  const ULONGLONG epoch = Epoch++;
  SemUnlock(Lock);
  WaitFor([&] {
    if (!AnyInFlightFrom(epoch)) return true;
    Finish();
    return !AnyInFlightFrom(epoch);
  });
}

bool BlockWriter::WriteNow(PacketBuffer* Packet, ULONG Address) {
  if (IsOpen(Packet)) {
    // Written here and now rather than when later packets take its place; the caller's
    // reference keeps it.
    Forget(Packet);
    Packet->Users--;
    Packet->Release();
  }
  WaitAll();
  Packet->WaitResult = 1;
  Submit(Packet, Address);
  Finish();
  WaitFor([&] { return !Packet->InFlight; });
  if (Packet->WaitResult) {
    Packet->WaitResult = 0;  // later writes of it report their failures again
    return false;
  }
  Packet->Release();
  return true;
}

void BlockWriter::StopCache() {
  ReleaseCurrent();
  WaitAll();
}

bool BlockWriter::HoldsUnwrittenData() {
  SemLock(Lock);
  bool holds = false;
  for (PacketBuffer* p = Packets; p && !holds; p = p->Next) holds = p->Dirty || p->InFlight || p->Errors;
  SemUnlock(Lock);
  return holds;
}

}  // namespace udfm
