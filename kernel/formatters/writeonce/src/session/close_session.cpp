// The end of a session: the allocation table written once more and the session closed by the
// drive, for good (finalised) or so that the next one can start; the start of that next
// session (its recognition sequence, anchors and table); and the preparation of a medium whose
// last session is closed before a change is written to it.
#include <fscore/status.h>

#include "driver/medium_class.h"
#include "session/session_writes.h"

namespace udfa {

using namespace udf;

namespace {
// The modes of InitMedia: a medium that needs it, and a new session on an appendable one.
constexpr ULONG kInitNeeded = 7;
constexpr ULONG kInitNewSession = 0x8000;
constexpr ULONG kInitReopen = 0x8001;
constexpr ULONG kSessionCloseUnits = 16269;
// The first anchor of a session, where every reader looks for one.
constexpr ULONG kSessionAnchorOffset = kAnchorOffsets[0];
// The most link blocks a recorder writes after a packet (a CD track of variable packets).
constexpr ULONG kRecorderLinkBlocks = 7;
// What the writer notes when the recorder refused a packet.
constexpr ULONG kWriteDamage = STATE_MEDIA_DAMAGED | STATE_WRITING_STOPPED;

// After a commit and its writes: nothing was refused. A packet the recorder refused waits for
// a new place, or was given up or written elsewhere: the session's structures are then not
// where readers look for them.
bool WrittenWhereItWasPlaced(const MediaLayout& Layout, ULONG DamageBefore) {
  return Layout.PendingPackets == 0 && (Layout.State & kWriteDamage) == DamageBefore;
}

// Blocks a run of Blocks takes on the medium: whole packets, and the recorder's link blocks
// after them.
ULONG RecordedRunBlocks(ULONG Blocks, ULONG PacketBlocks) {
  const ULONG packet = PacketBlocks ? PacketBlocks : 1;
  return (Blocks + packet - 1) / packet * packet + packet + kRecorderLinkBlocks;
}

// Runs Call with the block interface opened on the drive's medium.
template <typename Request>
bool WithBlockHandle(BlockIoTable* Io, DRIVE Drive, Request Call) {
  BoioCache* handle = Io && Io->Open ? Io->Open(Drive) : nullptr;
  if (!handle) return false;
  const bool ok = Call(Io, handle);
  Io->Close(handle);
  return ok;
}
}  // namespace

bool InitialiseMedium(DRIVE Drive, ULONG Flags) {
  MediumClass medium;
  BlockIoTable* io = DescribeMedium(Drive, &medium);
  if (medium.NeedsInitialisation)
    return WithBlockHandle(io, Drive, [](BlockIoTable* Io, BoioCache* H) { return Io->InitMedia(H, kInitNeeded) != 0; });
  if (!medium.Appendable || !medium.WriteOnceMedium) return false;
  return WithBlockHandle(io, Drive, [&](BlockIoTable* Io, BoioCache* H) {
    return (Flags & kInitNewSession) ? Io->InitMedia(H, Flags) != 0 : Io->CloseSession(H, FALSE) != 0;
  });
}

bool UdfaVolume::CloseSession(bool Final) {
  if (!Budget.Views.Vat.Count()) {
    // Nothing was ever written: the drive alone closes the session.
    Progress.DeviceBusy = true;
    const bool closed = InitialiseMedium(Drive, 0);
    Progress.DeviceBusy = false;
    Progress.UnitsDone += kSessionCloseReserve;
    return closed;
  }
  Progress.Mode = PROGRESS_SESSION_CLOSE;
  Progress.StartTick = 0;
  Progress.DeviceBusy = false;
  Progress.UnitsDone = 0;
  Progress.TotalUnits = kSessionCloseUnits;
  // The closing table: a reader of the closed session finds an anchor 256 blocks before it.
  Clean = false;
  bool written = WriteBack(true, true);
  written = Writer->Commit(true) && written;
  Writer->WaitAll(true);
  MediumClass medium;
  BlockIoTable* io = DescribeMedium(Drive, &medium);
  bool closed = true;
  if (medium.Appendable && medium.WriteOnceMedium) {
    Progress.DeviceBusy = true;
    closed = WithBlockHandle(io, Drive, [&](BlockIoTable* Io, BoioCache* H) { return Io->CloseSession(H, Final) != 0; });
    Progress.DeviceBusy = false;
    Progress.UnitsDone += kSessionCloseReserve;
  }
  return written && closed;
}

bool UdfaVolume::OpenNextSession() {
  // Where the recorder starts the next session: past the gap the close left behind. A recorder
  // left without room for another session closes the disc and names no such block.
  const ULONG handedOut = Layout.NextWritable;
  if (!SyncAppendAddress(false, false)) return true;
  const ULONG deviceNext = Layout.NextWritable > handedOut ? Layout.NextWritable : handedOut;
  Layout.NextWritable = handedOut;
  // Without room for the whole start (a start cut short would hide the closed session from a
  // mount) the session closed stands as it is: nothing was started, nothing failed.
  const ULONG startBlocks = NextSessionStartBlocks();
  const ULONG room = Layout.Capacity > deviceNext ? Layout.Capacity - deviceNext : 0;
  if (room < startBlocks || Budget.Free() < ULONGLONG(deviceNext - handedOut) + startBlocks ||
      !Budget.ChargeRecorderGap(deviceNext))
    return true;
  // A disc filled up to its reserves has no plan that holds them all, yet room for the next
  // session's start: without it the volume closed before is found in no session.
  PlanSpace(true);
  const ULONG damageBefore = Layout.State & kWriteDamage;
  const ULONG start = Layout.NextWritable;
  // The writer's packets start nowhere before the new session, and on its grid, not on the
  // closed session's: a packet reaching back over the closed session's end would be refused.
  Layout.SessionStart = Layout.RecordedEnd = start;
  ULONG first = 0;
  // The recognition sequence, then anchors to the session's 256th block and the one there.
  if (!Budget.Allocate(kSessionAnchorOffset + 1, &first, SPACE_CLOSE_GAP, true) || first != start) return false;
  bool ok = WriteRecognitionSequence(*this, start);
  for (ULONG b = start + kMainSequenceOffset; ok && b <= start + kSessionAnchorOffset; b++) ok = WriteAnchorAt(*this, b);
  ok = ok && Writer->Commit(true);
  Writer->WaitAll(true);
  Clean = false;
  ok = ok && WriteSessionClose(true) && Writer->Commit(true);
  Writer->WaitAll(true);
  return ok && WrittenWhereItWasPlaced(Layout, damageBefore);
}

ULONG UdfaVolume::NextSessionStartBlocks() {
  // The recognition sequence and the anchors up to the 256th block, committed; then the closing
  // table's anchors and the table, committed.
  const ULONG vatBlocks = Budget.Views.Vat.Blocks() == kNoBlock ? 1 : Budget.Views.Vat.Blocks();
  return RecordedRunBlocks(kSessionAnchorOffset + 1, Layout.PacketBlocks) +
         RecordedRunBlocks(kAnchorReserve + vatBlocks, Layout.PacketBlocks);
}

bool UdfaVolume::ReopenSession(bool CopyAnchor) {
  if (!CopyAnchor) return InitialiseMedium(Drive, kInitReopen) && Writer && Writer->Refresh(false);
  UCHAR* anchor = static_cast<UCHAR*>(Rtl::malloc(Layout.BlockSize));
  bool ok = anchor && AnchorBlock != kNoBlock && ReadBlock(AnchorBlock, anchor);
  const USHORT tag = ok ? reinterpret_cast<DescriptorTag*>(anchor)->TagIdentifier : 0;
  ok = ok && (tag == TAG_ANCHOR_POINTER || tag == (TAG_ANCHOR_POINTER | 0xFF00)) && InitialiseMedium(Drive, kInitReopen) &&
       Writer->Refresh(false);
  ULONG block = 0;
  if (ok) {
    // The anchor once more at the new session's first block, completed for its place.
    const ULONG damageBefore = Layout.State & kWriteDamage;
    ok = Budget.Allocate(1, &block, SPACE_GENERAL, true) && WriteAnchorAt(*this, block) && Writer->Commit(true);
    Writer->WaitAll(true);
    ok = ok && WrittenWhereItWasPlaced(Layout, damageBefore) && Writer->Refresh(false);
  }
  Rtl::free(anchor);
  return ok;
}

}  // namespace udfa
