// The append writer's life, its packets, and the placing and reading of bytes.
#include "writer/append_writer.h"

#include <cstring>

#include <fscore/operation.h>
#include <fscore/status.h>

#include "driver/medium_class.h"

namespace udfa {

namespace {
// Every write unit is longer than this, so that the block layer gets long sequential writes.
constexpr ULONG kMinUnitBytes = 32768;
// The read-ahead of an appendable medium is shaped in chunks of this many bytes.
constexpr ULONG kAppendableReadAhead = 32768;
// Packets are handed to the block layer in address order: one sort key for all.
constexpr ULONG kAppendSortKey = 0;

// The filter the writer installs: it leaves the layer's read-ahead as it is.
VOID LeaveReadAhead(PVOID, ULONG, ULONG, ULONG*, ULONG*) {}

ULONG Lesser(ULONGLONG A, ULONGLONG B) { return ULONG(A < B ? A : B); }
}  // namespace

AppendWriter* AppendWriter::Create(AppendOwner* Owner, MediaLayout* Layout) {
  if (!Owner || !Layout) return nullptr;
  auto* w = new AppendWriter(Owner, Layout);
  if (!w) {
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  w->ListLock_ = SemAlloc();
  w->CommitLock_ = SemAlloc();
  if (!w->ListLock_ || !w->CommitLock_) {
    fscore::ReportException(RESULT_NORESOURCES);
    w->Release();
    return nullptr;
  }
  if (!w->Open()) {
    w->Release();
    return nullptr;
  }
  return w;
}

bool AppendWriter::Open() {
  MediumClass medium;
  BlockIoTable* table = DescribeMedium(Layout_->Drive, &medium);
  // A blank medium takes writes before it reads: it is opened when it appends as well.
  if (!table || table->Version != BLOCK_IO_VERSION || !(medium.Readable || medium.Appendable)) return false;
  Io_ = table;
  Handle_ = Io_->Open(Layout_->Drive);
  if (!Handle_) return false;
  Layout_->BlockIo = Io_;
  Layout_->BlockHandle = Handle_;
  Layout_->Flags &= ~(LAYOUT_WRITE_ONCE | LAYOUT_READ | LAYOUT_APPENDABLE | LAYOUT_WRITE_ONCE_SIZED);
  if (medium.WriteOnceMedium) Layout_->Flags |= LAYOUT_WRITE_ONCE;
  if (medium.Readable) Layout_->Flags |= LAYOUT_READ;
  if (medium.Appendable) Layout_->Flags |= LAYOUT_APPENDABLE;
  if (!ReadAddresses()) return false;
  ReadAheadFilter_ = Io_->InstallReadAheadFilter(
      Handle_, LeaveReadAhead,
      reinterpret_cast<PVOID>(ULONG_PTR(Layout_->Appendable() ? kAppendableReadAhead : Layout_->NextWritable)));
  return true;
}

// Geometry, capacity, append point and last session as the block interface reports them.
bool AppendWriter::ReadAddresses() {
  ULONG blockSize = 0, packetBlocks = 0;
  Io_->GetMetrics(Layout_->Drive, &blockSize, &packetBlocks, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!blockSize || !packetBlocks || ULONGLONG(blockSize) * packetBlocks > POOL_BUFFER_SIZE) return false;
  Layout_->BlockSize = blockSize;
  Layout_->PacketBlocks = packetBlocks;
  Layout_->PacketBytes = blockSize * packetBlocks;
  Multiplier_ = 1;
  while (Layout_->PacketBytes * Multiplier_ <= kMinUnitBytes) Multiplier_ *= 2;
  // A unit must fit one buffer of the pool.
  if (ULONGLONG(Layout_->PacketBytes) * Multiplier_ > POOL_BUFFER_SIZE) Multiplier_ = 1;
  UnitBlocks_ = packetBlocks * Multiplier_;
  ULONG capacity = 0, next = kNoBlock, written = kNoBlock;
  Io_->GetEndAddress(Handle_, 0, &capacity);
  Layout_->Capacity = capacity;
  if (!Io_->GetAppendAddress(Handle_, 0, &next, &written)) next = written = kNoBlock;
  ULONG start = 0, recordedEnd = kNoBlock, volumeStart = 0;
  Io_->GetLastSessionAddresses(Handle_, &start, &recordedEnd, &volumeStart);
  // An append point past the end of the medium is no place to append: nothing is written.
  if (next != kNoBlock && next > capacity) {
    Layout_->Flags &= ~LAYOUT_APPENDABLE;
    next = kNoBlock;
  }
  if (recordedEnd != kNoBlock && recordedEnd > capacity) recordedEnd = capacity;
  Layout_->SessionStart = start;
  Layout_->VolumeSessionStart = volumeStart;
  Layout_->RecordedEnd = recordedEnd;
  Layout_->NextWritable = next;
  Layout_->WrittenEnd = written;
  if (!Layout_->Appendable()) {
    if (next == kNoBlock) Layout_->NextWritable = recordedEnd;
    if (written == kNoBlock) Layout_->WrittenEnd = capacity;
  } else if (next != kNoBlock && (recordedEnd == kNoBlock || recordedEnd > next)) {
    // What the recorder takes next is where recorded blocks end for this writer.
    Layout_->RecordedEnd = next;
  }
  ULONG status2 = 0;
  DRIVE d = Layout_->Drive;
  const ULONGLONG status1 = d && d->GetDriveStatus ? d->GetDriveStatus(d, &status2) : 0;
  if (status1 & S1_SESSIONOPEN) Layout_->Flags &= ~LAYOUT_SESSION_CLOSED;
  else Layout_->Flags |= LAYOUT_SESSION_CLOSED;
  if (Layout_->WriteOnce()) Layout_->Flags |= LAYOUT_WRITE_ONCE_SIZED;
  return true;
}

bool AppendWriter::Refresh(bool Reset) {
  if (!Layout_->WriteOnce() || !Handle_) return false;
  if (!ReadAddresses()) return false;
  if (Reset && Layout_->NextWritable != Layout_->RecordedEnd && Layout_->NextWritable != kNoBlock) {
    // A new session was opened: it starts where the recorder writes next.
    Layout_->SessionStart = Layout_->RecordedEnd = Layout_->NextWritable;
    Layout_->WrittenEnd = 0;
  }
  return true;
}

void AppendWriter::AddRef() { References_++; }

void AppendWriter::Release() {
  if (!References_ || --References_) return;
  delete this;
}

AppendWriter::~AppendWriter() {
  // A completion still to come would find the writer gone.
  if (Handle_) WaitAll(false);
  Current_ = nullptr;
  while (Packets_) Retire(Packets_);
  if (ReadAheadFilter_) Io_->UninstallReadAheadFilter(Handle_, ReadAheadFilter_);
  if (Handle_) Io_->Close(Handle_);
  Layout_->BlockHandle = nullptr;
  if (ListLock_) SemFree(ListLock_);
  if (CommitLock_) SemFree(CommitLock_);
}

// --- packets ---

AppendPacket* AppendWriter::FindCovering(ULONG Block) {
  for (AppendPacket* p = Packets_; p && p->Address <= Block; p = p->Next)
    if (p->Covers(Block)) return p;
  return nullptr;
}

void AppendWriter::Link(AppendPacket* Packet) {
  AppendPacket** at = &Packets_;
  while (*at && (*at)->Address < Packet->Address) at = &(*at)->Next;
  Packet->Next = *at;
  *at = Packet;
  Packet->Linked = 1;
  PacketCount_++;
}

void AppendWriter::Unlink(AppendPacket* Packet) {
  for (AppendPacket** at = &Packets_; *at; at = &(*at)->Next) {
    if (*at != Packet) continue;
    *at = Packet->Next;
    Packet->Next = nullptr;
    Packet->Linked = 0;
    PacketCount_--;
    return;
  }
}

void AppendWriter::Retire(AppendPacket* Packet) {
  if (Packet->Linked) Unlink(Packet);
  Cache_.Remove(Packet);
  if (Current_ == Packet) Current_ = nullptr;
  if (Packet->Pending()) {
    // Counted in flight again, so that giving its buffer back balances the counts.
    Packet->State &= ~PACKET_PENDING;
    Layout_->PendingPackets--;
    Layout_->PacketsInFlight++;
  }
  while (AppendPacket* c = Packet->Children) {
    Packet->Children = c->Next;
    c->Next = nullptr;
    c->Linked = 0;
    c->Release();
  }
  Packet->Release();
}

void AppendWriter::ReleaseBuffers(AppendPacket* Packet) {
  if (Packet->ReadBuffer) Io_->ReleaseReadBuffer(Handle_, Packet->ReadBuffer);
  if (Packet->WriteBuffer) {
    Io_->ReleaseWriteBuffer(Handle_, Packet->WriteBuffer);
    Layout_->PacketsInFlight--;
  }
  Rtl::free(Packet->CopiedData);
  Packet->ReadBuffer = nullptr;
  Packet->WriteBuffer = nullptr;
  Packet->CopiedData = nullptr;
  Packet->Data = nullptr;
}

void AppendWriter::MakePending(AppendPacket* Packet) {
  if (Packet->Pending()) return;
  Packet->State |= PACKET_PENDING;
  Layout_->PendingPackets++;
  Layout_->PacketsInFlight--;
}

// Whole packets of the medium, from the first block to the last one holding data.
ULONG AppendWriter::BlocksToWrite(const AppendPacket* Packet) const {
  const ULONG p = Layout_->PacketBlocks;
  const ULONG frames = (Packet->UsedBlocks + p - 1) / p;
  return Lesser(ULONGLONG(frames) * p, UnitBlocks_);
}

bool AppendWriter::AnyWriteInProgress() {
  for (AppendPacket* p = Packets_; p; p = p->Next)
    if (p->WriteInProgress) return true;
  return false;
}

// A writable packet for Block: at the block rounded down to a whole packet, never below the
// recorded end nor over a neighbour, one unit long at most.
AppendPacket* AppendWriter::NewWritable(ULONG Block) {
  ULONG start = Block - Block % Layout_->PacketBlocks;
  if (Block >= Layout_->RecordedEnd && start < Layout_->RecordedEnd) start = Layout_->RecordedEnd;
  ULONGLONG end = ULONGLONG(start) + UnitBlocks_;
  for (AppendPacket* p = Packets_; p; p = p->Next) {
    const ULONG pEnd = p->Address + p->Length;
    if (p->Address <= Block && pEnd > start) start = pEnd;
    if (p->Address > Block && p->Address < end) end = p->Address;
  }
  if (Layout_->Capacity && end > Layout_->Capacity) end = Layout_->Capacity;
  if (start > Block || end <= Block) return nullptr;
  const ULONG length = ULONG(end - start);
  PVOID data = nullptr;
  ULONG blocks = 0;
  BlockBufferRecord* record = Io_->GetWriteBuffer(Handle_, kAppendSortKey, 0, start, Multiplier_, &data, &blocks);
  auto* p = record && data && blocks >= length ? new AppendPacket : nullptr;
  if (!p) {
    if (record) Io_->ReleaseWriteBuffer(Handle_, record);
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  std::memset(data, 0, SIZE_T(blocks) * Layout_->BlockSize);
  p->Writer = this;
  p->Address = start;
  p->Length = length;
  p->WriteBuffer = record;
  p->Data = static_cast<UCHAR*>(data);
  p->Writable = 1;
  Layout_->PacketsInFlight++;
  Link(p);
  return p;
}

AppendPacket* AppendWriter::WritableFor(ULONG Block) {
  Cache_.Lookup(kNoBlock, [&](AppendPacket* Old) { Retire(Old); });
  if (Current_ && Current_->Covers(Block) && Current_->WriteBuffer && !Current_->WriteInProgress) return Current_;
  if (AppendPacket* p = FindCovering(Block)) {
    // A block on its way to the medium cannot change any more.
    if (p->WriteInProgress || (p->State & PACKET_READ_ONLY)) return nullptr;
    if (p->Writable) return p;
    // What was read from there is about to be superseded.
    Retire(p);
  }
  AppendPacket* previous = Current_;
  AppendPacket* p = NewWritable(Block);
  if (!p) return nullptr;
  Current_ = p;
  if (previous && previous->Dirty && !previous->Pending()) WritePacket(previous);
  return p;
}

// The child of Parent that receives a write at Block: one of the same kind, owner and run
// that the write continues, or a new one.
AppendPacket* AppendWriter::AddChild(AppendPacket* Parent, ULONG Block, ULONG Kind, ULONG_PTR Owner, ULONG Key) {
  AppendPacket** at = &Parent->Children;
  for (AppendPacket* c = Parent->Children; c; c = c->Next) {
    if (c->Kind != Kind || c->Owner != Owner || c->State || Block < c->Address || Block > c->Address + c->Length)
      continue;
    // A descriptor names its own block: each keeps a child of its own.
    if ((Kind & KIND_DESCRIPTOR) && Block != c->Address) continue;
    if (c->Key + (Block - c->Address) == Key) return c;
  }
  while (*at && (*at)->Address <= Block) at = &(*at)->Next;
  auto* c = new AppendPacket;
  if (!c) {
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  c->Writer = this;
  c->Parent = Parent;
  Parent->AddRef();
  c->Address = Block;
  c->Kind = Kind;
  c->Owner = Owner;
  c->Key = Key;
  c->Linked = 1;
  c->Next = *at;
  *at = c;
  return c;
}

// A later write over the whole of an older child's blocks leaves nothing of it to repair.
static void Supersede(AppendPacket* Parent, AppendPacket* Writer, ULONG First, ULONG Count) {
  for (AppendPacket* c = Parent->Children; c; c = c->Next) {
    if (c == Writer || !c->Length) continue;
    if (c->Address >= First && ULONGLONG(c->Address) + c->Length <= ULONGLONG(First) + Count) c->Kind = KIND_FILLER;
  }
}

// The absolute block of block Index of the extent. Each block is mapped on its own: blocks of
// the allocation table need not lie one after another on the medium.
ULONG AppendWriter::BlockOf(const udf::Extent& At, ULONG Index) {
  if (ULONGLONG(At.Block) + Index >= kNoBlock) return kNoBlock;
  udf::Extent e = At;
  e.Block += Index;
  return Owner_->MapToAbsoluteBlock(e);
}

bool AppendWriter::Write(const AppendWrite& R) {
  const ULONG blockSize = Layout_->BlockSize;
  if (!Handle_ || !blockSize || !R.Length) return Handle_ && blockSize;
  // After a structure could not be written, file data is refused.
  if ((R.Kind & KIND_FILE_DATA) && Layout_->WritingStopped()) return false;
  if (ULONGLONG(R.Offset) + R.Length > R.At.Length()) return false;
  ULONG index = R.Offset / blockSize, within = R.Offset % blockSize, left = R.Length;
  ULONG key = R.Key + ((R.Kind & KIND_FILE_DATA) ? index : 0);
  const auto* from = static_cast<const UCHAR*>(R.Source);
  bool ok = true;
  SemLock(ListLock_);
  while (left && ok) {
    const ULONG block = BlockOf(R.At, index);
    if (R.Kind & KIND_VIRTUAL) key = R.At.Block + index;
    AppendPacket* p = block == kNoBlock ? nullptr : WritableFor(block);
    AppendPacket* child = p ? AddChild(p, block, R.Kind, R.Owner, key) : nullptr;
    if (!child) {
      ok = false;
      break;
    }
    ULONG n = Lesser(left, ULONGLONG(p->Address + p->Length - block) * blockSize - within);
    if (R.At.Partition == PARTITION_VIRTUAL) n = Lesser(n, blockSize - within);
    ok = child->WriteBytes(within + (block - child->Address) * blockSize, n, from);
    if (ok) Supersede(p, child, block, (within + n + blockSize - 1) / blockSize);
    const ULONG blocks = (within + n) / blockSize;
    index += blocks;
    if (R.Kind & KIND_FILE_DATA) key += blocks;
    if (from) from += n;
    left -= n;
    within = 0;
  }
  SemUnlock(ListLock_);
  return ok;
}

// --- reading ---

AppendPacket* AppendWriter::ViewAt(AppendPacket* Parent, ULONG Block) {
  auto* v = new AppendPacket;
  if (!v) {
    fscore::ReportException(RESULT_NORESOURCES);
    return nullptr;
  }
  v->Writer = this;
  v->Parent = Parent;
  Parent->AddRef();
  v->Address = Block;
  v->Length = Parent->Address + Parent->Length - Block;
  return v;
}

// Blocks from Start read into a new read packet; a short read is completed with zeros. A
// remembered packet joins the list and the read cache.
AppendPacket* AppendWriter::LoadFromMedium(ULONG Start, ULONG Blocks, bool Remember) {
  const ULONG frames = (Blocks + Layout_->PacketBlocks - 1) / Layout_->PacketBlocks;
  PVOID data = nullptr;
  ULONG count = 0;
  PoolBufferRef* buffer = Io_->Read(Handle_, 0, Start, frames, &data, &count);
  if (!buffer) return nullptr;
  auto* p = data && count ? new AppendPacket : nullptr;
  if (!p) {
    Io_->ReleaseReadBuffer(Handle_, buffer);
    return nullptr;
  }
  p->Writer = this;
  p->Address = Start;
  p->Length = Blocks;
  if (count >= Blocks) {
    p->ReadBuffer = buffer;
    p->Data = static_cast<UCHAR*>(data);
  } else {
    p->CopiedData = static_cast<UCHAR*>(Rtl::malloc(Blocks * Layout_->BlockSize));
    if (p->CopiedData) {
      std::memcpy(p->CopiedData, data, SIZE_T(count) * Layout_->BlockSize);
      std::memset(p->CopiedData + SIZE_T(count) * Layout_->BlockSize, 0, SIZE_T(Blocks - count) * Layout_->BlockSize);
    }
    p->Data = p->CopiedData;
    Io_->ReleaseReadBuffer(Handle_, buffer);
    if (!p->Data) {
      p->Release();
      return nullptr;
    }
  }
  if (Remember) {
    Link(p);
    if (AppendPacket* old = Cache_.Insert(p)) Retire(old);
  }
  return p;
}

// A view of the block from the packet that holds it, read from the medium when none does.
AppendPacket* AppendWriter::ReadPacketAt(ULONG Block) {
  Cache_.Lookup(Block, [&](AppendPacket* Old) { Retire(Old); });
  if (AppendPacket* p = FindCovering(Block)) return ViewAt(p, Block);
  const ULONG aligned = Block - Block % UnitBlocks_;
  ULONG rangeStart = 0, rangeLength = 0;
  ULONG start = Block, end = Block + 1;
  bool remember = false;
  if (Ranges_.Find(Block, &rangeStart, &rangeLength)) {
    start = aligned > rangeStart ? aligned : rangeStart;
    end = Lesser(ULONGLONG(start) + UnitBlocks_, ULONGLONG(rangeStart) + rangeLength);
    remember = true;
  } else if (Layout_->RecordedEnd != kNoBlock && Block < Layout_->RecordedEnd) {
    // Recorded before this writer came: read a whole unit and remember it.
    start = aligned;
    end = Lesser(ULONGLONG(start) + UnitBlocks_, Layout_->RecordedEnd);
    remember = true;
  }
  for (AppendPacket* p = Packets_; p; p = p->Next) {
    const ULONG pEnd = p->Address + p->Length;
    if (p->Address <= Block && pEnd > start) start = pEnd;
    if (p->Address > Block && p->Address < end) end = p->Address;
  }
  AppendPacket* p = LoadFromMedium(start, end - start, remember);
  // A unit that reaches into unreadable blocks (a gap between sessions): the block alone.
  if (!p && end - start > 1) p = LoadFromMedium(Block, 1, remember);
  if (!p) return nullptr;
  if (remember) Ranges_.Add(p->Address, p->Length);
  AppendPacket* view = ViewAt(p, Block);
  // A packet nobody keeps lives as long as its view.
  if (!remember) p->Release();
  return view;
}

AppendPacket* AppendWriter::GetReadPacket(const udf::Extent& At, ULONG Kind, ULONG_PTR Owner, ULONG* Bytes) {
  if (Bytes) *Bytes = 0;
  if (!Handle_ || !Layout_->BlockSize || At.Partition == udf::kEmbeddedPartition) return nullptr;
  const ULONG block = Owner_->MapToAbsoluteBlock(At);
  if (block == kNoBlock) return nullptr;
  SemLock(ListLock_);
  AppendPacket* view = ReadPacketAt(block);
  SemUnlock(ListLock_);
  if (!view) return nullptr;
  view->Kind = Kind;
  view->Owner = Owner;
  if (Bytes) *Bytes = Lesser(At.Length(), ULONGLONG(view->Length) * Layout_->BlockSize);
  return view;
}

bool AppendWriter::Read(const udf::Extent& At, ULONG Offset, ULONG Length, void* To) {
  if (!Length) return true;
  if (At.Partition == udf::kEmbeddedPartition) return Owner_->ReadEmbedded(At, Offset, Length, To);
  if (ULONGLONG(Offset) + Length > At.Length()) return false;
  if (At.Kind() == udf::ExtentAllocated || At.Kind() == udf::ExtentUnallocated) {
    std::memset(To, 0, Length);
    return true;
  }
  const ULONG blockSize = Layout_->BlockSize;
  if (!Handle_ || !blockSize) return false;
  ULONG index = Offset / blockSize, within = Offset % blockSize, left = Length;
  auto* to = static_cast<UCHAR*>(To);
  bool ok = true;
  SemLock(ListLock_);
  while (left && ok) {
    const ULONG block = BlockOf(At, index);
    AppendPacket* view = block == kNoBlock ? nullptr : ReadPacketAt(block);
    if (!view) {
      ok = false;
      break;
    }
    ULONG n = Lesser(left, ULONGLONG(view->Length) * blockSize - within);
    if (At.Partition == PARTITION_VIRTUAL) n = Lesser(n, blockSize - within);
    ok = view->ReadBytes(within, n, to);
    view->Release();
    index += (within + n) / blockSize;
    to += n;
    left -= n;
    within = 0;
  }
  SemUnlock(ListLock_);
  return ok;
}

bool AppendWriter::FindPending(ULONG_PTR Node, ULONG FileBlock, ULONG* Block) {
  SemLock(ListLock_);
  bool found = false;
  for (AppendPacket* p = Packets_; p && !found; p = p->Next) {
    if (!p->Writable) continue;
    for (AppendPacket* c = p->Children; c && !found; c = c->Next) {
      if (!(c->Kind & KIND_FILE_DATA) || c->Owner != Node || FileBlock < c->Key || FileBlock - c->Key >= c->Length)
        continue;
      if (Block) *Block = c->Address + (FileBlock - c->Key);
      found = true;
    }
  }
  SemUnlock(ListLock_);
  return found;
}

// --- writing out ---

void AppendWriter::WritePacket(AppendPacket* Packet) {
  AppendPacket* p = Packet->Top();
  if (!p->Writable || p->WriteInProgress || p->Pending() || !p->WriteBuffer || !p->UsedBlocks) return;
  const ULONG frames = BlocksToWrite(p) / Layout_->PacketBlocks;
  p->WriteInProgress = 1;
  p->Dirty = 0;
  p->AddRef();  // the write's, given back by its completion
  // The completion may run before Write returns.
  Io_->Write(Handle_, p->WriteBuffer, frames, OnWritten, p);
}

bool AppendWriter::FlushCurrent() {
  if (!Layout_->WriteOnce() || !Handle_) return false;
  if (AppendPacket* c = Current_) {
    Current_ = nullptr;
    if (!c->UsedBlocks) Retire(c);
    else if (c->Dirty && !c->Pending()) WritePacket(c);
  }
  Io_->Flush(Handle_);
  return true;
}

void AppendWriter::WaitAll(bool Flush) {
  for (;;) {
    if (Flush) FlushCurrent();
    else if (Handle_) Io_->Flush(Handle_);
    if (!AnyWriteInProgress()) return;
    SystemContext* self = ThreadActive();
    Waiting_ = self;
    ThreadBlockTimeout(kWaitAllLookMs);
    if (Waiting_ == self) Waiting_ = nullptr;
  }
}

bool AppendWriter::QueryAppendAddress() {
  if (!Layout_->WriteOnce() || !Layout_->Appendable() || !Handle_) return false;
  ULONG next = kNoBlock, written = kNoBlock;
  if (!Io_->GetAppendAddress(Handle_, 0, &next, &written)) return false;
  // Behind what is recorded, or past the end of the medium: no recorder can mean it.
  if (next < Layout_->RecordedEnd || next > Layout_->Capacity) return false;
  Layout_->NextWritable = next;
  Layout_->WrittenEnd = written;
  Owner_->ReplanSpace();
  return true;
}

}  // namespace udfa
