// The append writer's life, the medium's addresses, and sending packets to the medium.
#include "writer/append_writer.h"

#include <fscore/operation.h>
#include <fscore/status.h>

#include "driver/medium_class.h"

namespace udfa {

namespace {
// Every write unit is longer than this, so that the block layer gets long sequential writes.
constexpr ULONG kMinUnitBytes = 32768;
// The read-ahead of an appendable medium is shaped in chunks of this many bytes.
constexpr ULONG kAppendableReadAhead = 32768;

// The filter the writer installs: it leaves the layer's read-ahead as it is.
VOID LeaveReadAhead(PVOID, ULONG, ULONG, ULONG*, ULONG*) {}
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
  if (!table || table->Version != BLOCK_IO_VERSION || !medium.Readable) return false;
  Io_ = table;
  Handle_ = Io_->Open(Layout_->Drive);
  if (!Handle_) return false;
  Layout_->BlockIo = Io_;
  Layout_->BlockHandle = Handle_;
  Layout_->Flags &= ~(LAYOUT_WRITE_ONCE | LAYOUT_READ | LAYOUT_APPENDABLE | LAYOUT_WRITE_ONCE_SIZED);
  if (medium.WriteOnceMedium) Layout_->Flags |= LAYOUT_WRITE_ONCE;
  Layout_->Flags |= LAYOUT_READ;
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

void AppendWriter::WritePacket(AppendPacket* Packet) {
  AppendPacket* p = Packet->Top();
  if (!p->Writable || p->WriteInProgress || p->Pending() || !p->WriteBuffer || !p->UsedBlocks) return;
  const ULONG blocks = BlocksToWrite(p), frames = blocks / Layout_->PacketBlocks;
  // On its way the packet holds only the blocks it writes: those after them are handed out to
  // the packets behind it.
  p->Length = Lesser(p->Length, blocks);
  // A packet sent before it is full (a flush) takes its padding with it: the next block handed
  // out lies behind it, where the recorder appends next. Placed by a commit, its blocks were
  // taken already.
  const ULONG end = p->Address + blocks;
  if (Layout_->NextWritable > p->Address && Layout_->NextWritable < end) {
    ULONG padding = 0;
    Owner_->ReserveAppend(end - Layout_->NextWritable, &padding);
  }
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

bool AppendWriter::CurrentHoldsData() const { return Current_ && Current_->Dirty && Current_->UsedBlocks; }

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
