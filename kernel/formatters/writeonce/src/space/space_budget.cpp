// Space accounting of a write-once medium: reservations, allocation in order from the next
// writable block, and the plan that keeps room for everything that makes the volume readable.
#include "space/space_budget.h"

#include <fscore/operation.h>
#include <udf/primitives.h>

namespace udfa {

namespace {

// The counters' order, and the order in which an emergency takes from the reservations.
constexpr ULONG kCounterOrder[] = {SPACE_GENERAL,  SPACE_METADATA,  SPACE_SAFETY, SPACE_SESSION_CLOSE, SPACE_CLOSE_GAP,
                                   SPACE_ANCHORS, SPACE_ALLOCATED, SPACE_NODES,  SPACE_VAT};

// Reservations whose failure means the volume could no longer be closed: user data loses all
// the space that is left.
constexpr ULONG kProtected[] = {SPACE_ANCHORS, SPACE_SESSION_CLOSE, SPACE_SAFETY, SPACE_GENERAL, SPACE_CLOSE_GAP};

constexpr ULONG kSafetyPerMille = 45;
constexpr ULONG kSafetyBase = 512;
constexpr ULONG kSafetyMinimumPacketed = 10016;
constexpr ULONG kSafetyMinimum = 1000;
constexpr ULONG kMetadataShareFull = 50;  // a full plan keeps 2% for growth of the structures
constexpr ULONG kMetadataSharePartial = 16;
constexpr ULONG kRoundUp = 15;

bool IsProtected(ULONG Category) {
  for (ULONG c : kProtected)
    if (c == Category) return true;
  return false;
}

ULONG Smaller(ULONG A, ULONG B) { return A < B ? A : B; }

}  // namespace

SpaceBudget::SpaceBudget(MediaLayout* Layout) : Layout(Layout), Views(this, Layout) {}

void SpaceBudget::Bind(ULONG PartitionStart) {
  Valid_ = Layout->WriteOnce();
  for (ULONG& c : Reserved_) c = 0;
  Total_ = 0;
  Current_ = 0;
  Views.Bind(PartitionStart);
}

ULONG SpaceBudget::Free() const {
  return Layout->Capacity > Layout->NextWritable ? Layout->Capacity - Layout->NextWritable : 0;
}

// Blocks the recorder took on its own (link blocks after a packet, the run-in of a track) move
// the next writable block on without being handed out here: once the reservations hold more
// than is left they give it up, the growth reserve and the formatter's own first, as an append
// on a full medium takes them.
void SpaceBudget::Settle() {
  const ULONG free = Free();
  if (Total_ <= free) return;
  Layout->State |= STATE_OUT_OF_SPACE;
  ULONG rest = Total_ - free;
  Take(SPACE_METADATA, &rest);
  Take(SPACE_GENERAL, &rest);
  for (ULONG c : kCounterOrder) {
    if (rest == 0) break;
    Take(c, &rest);
  }
}

const ULONG* SpaceBudget::Counter(ULONG Category) const {
  for (ULONG i = 0; i < kCategories; i++)
    if (kCounterOrder[i] == Category) return &Reserved_[i];
  return nullptr;
}

ULONG* SpaceBudget::Counter(ULONG Category) {
  return const_cast<ULONG*>(static_cast<const SpaceBudget*>(this)->Counter(Category));
}

ULONG SpaceBudget::Held(ULONG Category) const {
  const ULONG* counter = Counter(Category);
  return counter ? *counter : 0;
}

ULONG SpaceBudget::Amount(ULONG Category, bool ReservedOnly) {
  if (!Valid_) return 0;
  Current_ = Category;
  if (Category == SPACE_FREE) return Unreserved();
  if (Category == SPACE_ANY_RESERVED) return Free();
  ULONG* counter = Counter(Category);
  if (!counter) return 0;
  return ReservedOnly ? *counter : Unreserved() + *counter;
}

bool SpaceBudget::Reserve(ULONG Blocks, ULONG Category) {
  ULONG* counter = Counter(Category);
  if (!Valid_ || !counter) return false;
  Settle();
  if (Unreserved() < Blocks) {
    Layout->State |= STATE_OUT_OF_SPACE;
    if (IsProtected(Category)) {
      // Nothing is left for user data once the volume could not be closed any more.
      Layout->State |= STATE_OUT_OF_PROTECTED_SPACE;
      ULONG rest = Unreserved();
      *Counter(SPACE_CLOSE_GAP) += rest;
      Total_ += rest;
    }
    fscore::ReportException(RESULT_MEDIAFULL);
    return false;
  }
  *counter += Blocks;
  Total_ += Blocks;
  return true;
}

bool SpaceBudget::Release(ULONG Blocks, ULONG Category) {
  ULONG* counter = Counter(Category);
  if (!Valid_ || !counter || *counter < Blocks) return false;
  *counter -= Blocks;
  Total_ -= Blocks;
  return true;
}

void SpaceBudget::HandOut(ULONG Blocks, ULONG* First) {
  *First = Layout->NextWritable;
  Layout->NextWritable += Blocks;
}

void SpaceBudget::Take(ULONG Category, ULONG* Rest) {
  ULONG* counter = Counter(Category);
  ULONG n = Smaller(*counter, *Rest);
  *counter -= n;
  Total_ -= n;
  *Rest -= n;
}

bool SpaceBudget::Allocate(ULONG Blocks, ULONG* First, ULONG Category, bool Emergency) {
  if (!Valid_ || Blocks == 0) return false;
  Settle();
  ULONG* counter = Counter(Category);
  if (Category != SPACE_ANY_RESERVED) {
    if (Category != SPACE_FREE && !counter) return false;
    ULONG held = Category == SPACE_FREE ? Unreserved() : *counter;
    if (held >= Blocks) {
      if (counter) {
        *counter -= Blocks;
        Total_ -= Blocks;
      }
      HandOut(Blocks, First);
      return true;
    }
    if (!Emergency) return false;
  }
  if (Free() < Blocks) return false;
  // User space as it stood: the blocks taken from reservations below are handed out, not freed.
  ULONG user = Unreserved();
  ULONG rest = Blocks;
  if (counter) Take(Category, &rest);
  rest -= Smaller(user, rest);
  for (ULONG c : kCounterOrder) {
    if (rest == 0) break;
    Take(c, &rest);
  }
  HandOut(Blocks, First);
  return true;
}

bool SpaceBudget::AllocateInPartition(ULONG Blocks, ULONG* PartitionBlock, ULONG Category, bool Emergency) {
  ULONG first = 0;
  if (!Views.Physical.Valid || !Allocate(Blocks, &first, Category, Emergency)) return false;
  *PartitionBlock = first - Views.Physical.Start;
  return true;
}

bool SpaceBudget::AllocateBytesInPartition(ULONG Bytes, ULONG* PartitionBlock, ULONG Category, bool Emergency) {
  return AllocateInPartition(udf::DivideByBlockRoundUp(Bytes, Layout->BlockSize), PartitionBlock, Category,
                             Emergency);
}

ULONG SpaceBudget::SafetyMargin() const {
  ULONGLONG margin = ULONGLONG(Layout->Capacity) * kSafetyPerMille / 1000 + kSafetyBase;
  ULONG minimum = Layout->PacketBlocks > 1 ? kSafetyMinimumPacketed : kSafetyMinimum;
  return margin < minimum ? minimum : margin > 0xFFFFFFFF ? 0xFFFFFFFF : ULONG(margin);
}

ULONG SpaceBudget::KeptReserves(const PlanState& State, bool Keep) const {
  if (!Keep) return 0;
  // The not-allocated extents of a file stay promised after its close and across a session's
  // close: a later write into them must find their blocks.
  return Held(SPACE_ALLOCATED) + (State.VolumeClean ? 0 : Held(SPACE_NODES));
}

bool SpaceBudget::FullPlan(const PlanState& State, bool Keep) {
  ULONG allocated = Keep ? Held(SPACE_ALLOCATED) : 0;
  ULONG nodes = Keep && !State.VolumeClean ? Held(SPACE_NODES) : 0;
  for (ULONG& c : Reserved_) c = 0;
  Total_ = 0;
  bool ok = Reserve(allocated, SPACE_ALLOCATED);
  ok = Reserve(nodes, SPACE_NODES) && ok;
  ok = Reserve(kGeneralReserve, SPACE_GENERAL) && ok;
  ok = Reserve(kSessionCloseReserve, SPACE_SESSION_CLOSE) && ok;
  ok = Reserve(kAnchorReserve, SPACE_ANCHORS) && ok;
  ok = Reserve(SafetyMargin(), SPACE_SAFETY) && ok;
  ULONG vatBlocks = Views.Vat.Blocks();
  if (vatBlocks == 0xFFFFFFFF) vatBlocks = 1;
  if (!Reserve(vatBlocks + 2 * Layout->PacketBlocks, SPACE_VAT)) {
    // The next table must still be writable: its blocks come out of the protected reserves.
    ok = false;
    ULONG rest = vatBlocks;
    Take(SPACE_CLOSE_GAP, &rest);
    Take(SPACE_GENERAL, &rest);
    Take(SPACE_SAFETY, &rest);
    ULONG moved = vatBlocks - rest;
    *Counter(SPACE_VAT) += moved;
    Total_ += moved;
  }
  ULONG metadata = ULONG((ULONGLONG(nodes) + Unreserved() + allocated + kRoundUp) / kMetadataShareFull);
  if (!Reserve(metadata, SPACE_METADATA)) Reserve(Unreserved(), SPACE_METADATA);
  return ok;
}

bool SpaceBudget::PartialPlan(const PlanState& State) {
  ULONG held = Held(SPACE_METADATA);
  ULONG want = ULONG((ULONGLONG(held) + Unreserved() + KeptReserves(State, true) + kRoundUp) / kMetadataSharePartial);
  if (want < held) return Release(held - want, SPACE_METADATA);
  if (want == held) return true;
  if (Reserve(want - held, SPACE_METADATA)) return true;
  Reserve(Unreserved(), SPACE_METADATA);
  return false;
}

bool SpaceBudget::Plan(bool Full, bool Keep, const PlanState& State) {
  if (!Valid_) return false;
  Settle();
  bool quiet = State.VolumeClean && Layout->PendingPackets == 0 && Layout->PacketsInFlight == 0;
  bool ok = Full && (!Keep || quiet) ? FullPlan(State, Keep) : PartialPlan(State);
  if (Unreserved() > 0) Layout->State &= ~(STATE_OUT_OF_SPACE | STATE_OUT_OF_PROTECTED_SPACE);
  return ok;
}

bool SpaceBudget::ReserveAppend(ULONG Blocks, ULONG* First) {
  if (!Valid_ || Blocks == 0) return false;
  Settle();
  if (Unreserved() >= Blocks) return Allocate(Blocks, First, SPACE_FREE, false);
  Layout->State |= STATE_OUT_OF_SPACE;
  fscore::ReportException(RESULT_MEDIAFULL);
  ULONG metadata = Held(SPACE_METADATA);
  if (ULONGLONG(Unreserved()) + metadata + Held(SPACE_GENERAL) >= Blocks) {
    // User space first, then the growth reserve, then the formatter's own small writes.
    ULONG rest = Blocks - Unreserved();
    Take(SPACE_METADATA, &rest);
    Take(SPACE_GENERAL, &rest);
    HandOut(Blocks, First);
    return true;
  }
  if (Allocate(Blocks, First, SPACE_ANY_RESERVED, true)) return true;
  Layout->State |= STATE_WRITING_STOPPED;
  return false;
}

bool SpaceBudget::ChargeRecorderGap(ULONG DeviceNext) {
  if (DeviceNext <= Layout->NextWritable) return true;
  ULONG first = 0;
  return ReserveAppend(DeviceNext - Layout->NextWritable, &first);
}

ULONGLONG SpaceBudget::FreeBytes() const {
  // A medium marked full refuses user data (CheckWriteSpace): it reports nothing free either,
  // until a plan finds unreserved space again.
  const ULONG full = STATE_OUT_OF_SPACE | STATE_OUT_OF_PROTECTED_SPACE;
  if (!Valid_ || !Layout->Appendable() || (Layout->State & full)) return 0;
  return ULONGLONG(Layout->BlockSize) * Unreserved();
}

bool SpaceBudget::CheckWriteSpace(ULONGLONG Bytes, bool ReadOnly) {
  bool writable = !ReadOnly && Layout->Appendable() &&
                  (Layout->State & (STATE_OUT_OF_SPACE | STATE_OUT_OF_PROTECTED_SPACE)) == 0;
  if (writable && Bytes <= FreeBytes()) return true;
  fscore::ReportException(RESULT_MEDIAFULL);
  return false;
}

}  // namespace udfa
