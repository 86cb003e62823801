// The end of a packet's write, on the block layer's thread: a whole write records the packet's
// blocks; a failed one is tried again at the next commit a bounded number of times and then
// given up, with one notice per volume.
#include <fscore/wire/status_words.h>

#include "writer/append_writer.h"

namespace udfa {

VOID AppendWriter::OnWritten(PVOID Context, BlockBufferRecord*, ULONG, ULONG, ULONG, ULONG Blocks, ULONG BlocksDone,
                             ULONG Aborted, ULONG, ULONG Failed) {
  auto* packet = static_cast<AppendPacket*>(Context);
  packet->Writer->Completed(packet, Blocks, BlocksDone, Aborted, Failed);
}

void AppendWriter::Completed(AppendPacket* Packet, ULONG Blocks, ULONG Done, ULONG Aborted, ULONG Failed) {
  SystemContext* waiter = Waiting_;
  Waiting_ = nullptr;
  Packet->WriteInProgress = 0;
  // Nothing written and nothing failed: the recorder refused the write (or the block layer
  // aborted it behind a refused one) and its append point did not move.
  const ULONGLONG end = ULONGLONG(Packet->Address) + Blocks;
  if ((Done || Failed) && end > LandedEnd_) LandedEnd_ = Lesser(end, kNoBlock);
  if (Blocks && Done >= Blocks && !Aborted && !Failed) {
    for (AppendPacket* c = Packet->Children; c; c = c->Next) {
      if ((c->Kind & (KIND_FIXED_PLACE | KIND_DESCRIPTOR)) != (KIND_FIXED_PLACE | KIND_DESCRIPTOR)) continue;
      Owner_->VatWritten();
      break;
    }
    Ranges_.Add(Packet->Address, Done);
    Retire(Packet);
  } else {
    Owner_->ReplanSpace();
    // Bytes written through a view leave no child: they count as data too.
    bool holdsData = !Packet->Children;
    for (AppendPacket* c = Packet->Children; c && !holdsData; c = c->Next) holdsData = !(c->Kind & KIND_FILLER);
    if (!holdsData || !Packet->UsedBlocks) {
      Retire(Packet);
    } else if (--Packet->RetriesLeft) {
      // Written again by the next commit, at the address the recorder then gives. An aborted
      // write waits for it too: sent again at once it would land behind a gap of the write
      // that failed before it. A refused write is tried again as well: a recorder that padded
      // its last packet refuses an address inside the padding, and the data is still here.
      Packet->Dirty = 1;
      MakePending(Packet);
    } else {
      GiveUp(Packet);
    }
  }
  Packet->Release();
  if (waiter) ThreadUnblock(waiter);
}

// The packet's data is lost: damaged file data is marked and the user told once per volume;
// a lost structure stops writing.
void AppendWriter::GiveUp(AppendPacket* Packet) {
  bool structure = !Packet->Children;
  for (AppendPacket* c = Packet->Children; c; c = c->Next) {
    if (c->Kind & KIND_FILLER) continue;
    if ((c->Kind & KIND_FILE_DATA) && !(c->Kind & KIND_FIXED_PLACE)) {
      LoseFileData(c->Owner);
    } else {
      c->State |= PACKET_READ_ONLY;
      structure = true;
    }
  }
  if (structure) {
    if (!(Layout_->State & STATE_WRITING_STOPPED)) Owner_->NotifyUser(NOTIFY_WRITEFAILED);
    Layout_->State |= STATE_WRITING_STOPPED | STATE_MEDIA_DAMAGED;
  }
  Retire(Packet);
}

void AppendWriter::LoseFileData(ULONG_PTR Node) {
  Owner_->MarkFileDamaged(Node);
  if (Layout_->State & STATE_MEDIA_DAMAGED) return;
  Layout_->State |= STATE_MEDIA_DAMAGED;
  Owner_->NotifyUser(NOTIFY_MEDIADAMAGED);
}

}  // namespace udfa
