// The free-space bitmap allocator of one partition.
#include <fscore/operation.h>
#include <udf/partition_space.h>

#include <cstring>

#include "heap_arrays.h"

namespace udf {

namespace {
constexpr ULONG kWordBits = 32;
constexpr ULONG kWordBytes = 4;
// A run re-checked under the lock that was taken meanwhile starts the search over; a thread
// that keeps losing gives up after this many rounds rather than spin.
constexpr ULONG kMaxSearchRounds = 8;
// Rounds of asking the drive to format further before the allocator stops waiting for it.
constexpr ULONG kMaxFormatRounds = 100000;
}  // namespace

PartitionSpace::PartitionSpace(SpaceVolume* Owner) : Lock(SemAlloc()), Volume(Owner) {}

PartitionSpace::~PartitionSpace() {
  Rtl::free(SparingMap);
  SemFree(Lock);
}

PartitionSpace* FindPartition(PartitionSpace* List, ULONG Number) {
  if (Number == 1) Number = 0;
  for (PartitionSpace* p = List; p; p = p->Next)
    if (p->Id == Number) return p;
  return nullptr;
}

bool PartitionSpace::SetSparingMap(const SparingMapEntry* Entries, USHORT Count) {
  // One entry at least, so that an empty map is still a block of its own.
  auto* map = AllocateHeapArray<SparingMapEntry>(Count ? Count : 1);
  if (!map) return false;
  std::memcpy(map, Entries, SIZE_T(Count) * sizeof(SparingMapEntry));
  Rtl::free(SparingMap);
  SparingMap = map;
  SparingCount = Count;
  return true;
}

// Never below 0: defects merged into the bitmap can leave fewer free blocks than are reserved.
ULONG PartitionSpace::FreeCount(ULONG Kind) {
  if (Id == 1) {
    PartitionSpace* zero = FindPartition(Volume->Partitions(), 0);
    return zero && zero != this ? zero->FreeCount(Kind) : 0;
  }
  ULONGLONG available = ULONGLONG(FreeBlocks) + Settled;
  if (Kind == SPACE_DATA) return available > Reserved ? ULONG(available - Reserved) : 0;
  if (Kind == SPACE_METADATA) return available > 0xFFFFFFFF ? 0xFFFFFFFF : ULONG(available);
  return 0;
}

ULONG PartitionSpace::Reserve(ULONG Count, bool Absolute) {
  ULONGLONG wanted = Absolute ? Count : ULONGLONG(Reserved) + Count;
  if (Id == 1) {
    PartitionSpace* zero = FindPartition(Volume->Partitions(), 0);
    return zero && zero != this && wanted <= 0xFFFFFFFF ? zero->Reserve(ULONG(wanted), true) : 0;
  }
  if (ULONGLONG(FreeBlocks) + Settled < wanted && Volume->MayCommit()) {
    Volume->Commit();
    // The commit wrote queued entries and settled what was reserved for them: count on from
    // what is reserved now.
    if (!Absolute) wanted = ULONGLONG(Reserved) + Count;
  }
  if (ULONGLONG(FreeBlocks) + Settled >= wanted) {
    Reserved = ULONG(wanted);
    return Absolute ? 1 : Reserved;
  }
  fscore::ReportException(RESULT_MEDIAFULL);
  return 0;
}

bool PartitionSpace::Release(ULONG Count) {
  if (Count == 0) return true;
  if (Count < Settled) {
    Settled -= Count;
    return true;
  }
  ULONG settled = Settled;
  Settled = 0;
  if (Count == settled) return true;
  ULONGLONG kept = ULONGLONG(Reserved) + settled;
  ULONG reservation = kept > Count ? ULONG(kept - Count) : 0;
  return Reserve(reservation, true) != 0;
}

ULONG PartitionSpace::GetBitmapWord(ULONG Position) {
  if (!HasBitmap || Position >= Length) return 0;
  UCHAR bytes[kWordBytes + 1];
  Bitmap.Read(Position / 8, bytes, sizeof(bytes));
  ULONGLONG raw = 0;
  for (ULONG i = 0; i < sizeof(bytes); i++) raw |= ULONGLONG(bytes[i]) << (8 * i);
  ULONG word = ULONG(raw >> (Position % 8));
  ULONG inside = Length - Position;
  if (inside < kWordBits) word &= (1u << inside) - 1;  // past the partition's end: used
  return word;
}

void PartitionSpace::SetBitmapWord(ULONG Position, ULONG Word) {
  if (Position >= Length) return;
  ULONG inside = Length - Position;
  if (inside < kWordBits) Word &= (1u << inside) - 1;  // no free blocks past the end
  ULONG old = GetBitmapWord(Position);
  UCHAR bytes[kWordBytes];
  for (ULONG i = 0; i < kWordBytes; i++) bytes[i] = UCHAR(Word >> (8 * i));
  ULONG at = Position / 8;
  ULONG length = Bitmap.Length();
  HasBitmap = true;
  if (length >= at + kWordBytes) {
    Bitmap.Overwrite(at, bytes, kWordBytes);
  } else {
    // The bitmap grows: zeros (used) up to the word, then the part of the word not there yet.
    ULONG present = length > at ? length - at : 0;
    if (length < at && !Bitmap.Insert(length, nullptr, at - length)) return;
    if (!Bitmap.Insert(at + present, bytes + present, kWordBytes - present)) return;
    Bitmap.Overwrite(at, bytes, present);
  }
  FreeBlocks = FreeBlocks + CountBits(Word) - CountBits(old);
}

bool PartitionSpace::LoadBitmap(const UCHAR* Bits, ULONG BitCount, ULONG* HighestUsed) {
  if (HasBitmap || Bitmap.Length() || !Length) return false;
  if (BitCount > Length) BitCount = Length;
  const ULONGLONG bytes = (ULONGLONG(Length) + kWordBits - 1) / kWordBits * kWordBytes;
  if (bytes > 0xFFFFFFFF) return false;
  // The disc's whole bytes as they are, then zeros (used) up to the last word; the byte that
  // holds the last recorded bit keeps only the bits below it.
  const ULONG whole = BitCount / 8;
  const UCHAR last = BitCount % 8 ? UCHAR(Bits[whole] & ((1u << (BitCount % 8)) - 1)) : 0;
  if ((whole && !Bitmap.Insert(0, Bits, whole)) || !Bitmap.Insert(whole, nullptr, ULONG(bytes) - whole)) {
    Bitmap.Clear();
    return false;
  }
  if (last) Bitmap.Overwrite(whole, &last, 1);
  HasBitmap = true;
  for (ULONG i = 0; i < whole; i++) FreeBlocks += CountBits(Bits[i]);
  FreeBlocks += CountBits(last);
  // The highest used block: the partition's last when the disc recorded fewer bits, else the
  // last clear bit.
  *HighestUsed = kUnknownBlock;
  if (BitCount < Length) {
    *HighestUsed = Length - 1;
    return true;
  }
  for (ULONG block = Length; block > 0; block--) {
    const ULONG b = block - 1;
    if (b % 8 == 7 && Bits[b / 8] == 0xFF) {
      block -= 7;  // a whole byte free
      continue;
    }
    if (!(Bits[b / 8] & (1u << (b % 8)))) {
      *HighestUsed = b;
      break;
    }
  }
  return true;
}

bool PartitionSpace::AreBitsSet(ULONG First, ULONG Count) {
  if (ULONGLONG(First) + Count > Length) return false;
  for (ULONG done = 0; done < Count; done += kWordBits) {
    ULONG n = Count - done < kWordBits ? Count - done : kWordBits;
    ULONG mask = n == kWordBits ? 0xFFFFFFFF : (1u << n) - 1;
    if ((GetBitmapWord(First + done) & mask) != mask) return false;
  }
  return true;
}

ULONG PartitionSpace::ExclusionMask(ULONG First, const ExtentList& Sorted) {
  ULONG mask = 0xFFFFFFFF;
  if (First >= Length) return 0;
  if (Length - First < kWordBits) mask &= (1u << (Length - First)) - 1;
  ULONG blockSize = Volume->BlockSize();
  ULONGLONG end = ULONGLONG(First) + kWordBits;
  for (ExtentNode* n = Sorted.Head; n; n = n->Next) {
    ULONGLONG from = n->Value.Block;
    ULONGLONG to = from + DivideByBlockRoundUp(n->Value.Length(), blockSize);
    if (from >= end) break;  // sorted: nothing further overlaps
    for (ULONGLONG b = from > First ? from : First; b < to && b < end; b++) mask &= ~(1u << (b - First));
  }
  return mask;
}

// Defects the drive found between From and Until become used blocks and are recorded in the
// non-allocatable space, each run of them as one extent. Only free blocks are taken: the other
// blocks keep their state, and a defect already in use belongs to its owner. A defect's mask
// starts at its own block, wherever that falls in the bitmap's words (a partition need not
// start on a multiple of 32), so it may reach into the next word.
void PartitionSpace::MergeDefects(ULONG From, ULONG Until) {
  SemLock(Lock);
  ULONG address, mask;
  for (ULONG from = From; from < Until && Volume->GetNextDefectAddress(from, &address, &mask); from = address + 1) {
    if (address < from || address == 0xFFFFFFFF) break;  // the drive must move forward
    ULONG block = Volume->ReverseTranslate(address);
    if (block >= Length) continue;
    const ULONG first = block - block % kWordBits;
    const ULONG shift = block % kWordBits;
    const ULONGLONG wanted = ULONGLONG(mask) << shift;
    ULONGLONG taken = 0;
    for (ULONG half = 0; half < 2; half++) {
      const ULONG position = first + half * kWordBits;
      const ULONG bits = ULONG(wanted >> (half * kWordBits));
      if (!bits || position >= Length) continue;
      const ULONG word = GetBitmapWord(position);
      taken |= ULONGLONG(word & bits) << (half * kWordBits);
      SetBitmapWord(position, word & ~bits);
    }
    for (ULONG bit = 0; bit < 2 * kWordBits;) {
      if (!(taken & (1ull << bit))) {
        bit++;
        continue;
      }
      ULONG run = 0;
      while (bit + run < 2 * kWordBits && (taken & (1ull << (bit + run)))) run++;
      Volume->AppendNonAllocatable(first + bit, run);
      bit += run;
    }
  }
  SemUnlock(Lock);
}

void PartitionSpace::EnsureFormatted(bool Stop) {
  ULONG packet = Volume->PacketBlocks() ? Volume->PacketBlocks() : 1;
  ULONGLONG target = ULONGLONG(Cursor) * packet + kWordBits;
  if (target >= Length) return;
  ULONG absolute = ToAbsolute(ULONG(target));
  ULONG capacity = Volume->Capacity();
  if (Volume->FormattedUpTo() >= absolute) return;
  for (ULONG round = 0; round < kMaxFormatRounds; round++) {
    if (capacity < kBackgroundFormatTail || absolute > capacity - kBackgroundFormatTail) return;
    if (Stop || Volume->StopRequested()) return;
    ULONG start;
    if (!Volume->GetUnformattedRegion(&start)) return;
    ULONG formatted = Volume->FormattedUpTo();
    if (start > formatted) {
      MergeDefects(formatted, start);
      Volume->SetFormattedUpTo(start);
      Volume->MarkFastFormatChanged();
    } else {
      Volume->YieldToBackgroundFormat(absolute);
    }
    if (Volume->FormattedUpTo() >= absolute) return;
  }
}

// One scan from the cursor, wrapping once, for a run of Needed free blocks (or the first run
// when Partial). The scan position is kept in blocks, so a packet of more than 32 blocks still
// moves it forward.
bool PartitionSpace::ScanForRun(ULONG Needed, bool Partial, ULONG* RunStart, ULONG* RunLength) {
  ULONG packet = Volume->PacketBlocks() ? Volume->PacketBlocks() : 1;
  ULONGLONG position = ULONGLONG(Cursor) * packet;
  ULONG wraps = 0, runStart = 0, run = 0;
  for (;;) {
    if (position >= Length) {
      Cursor = 0;
      position = 0;
      if (run && Partial) break;
      run = 0;
      if (++wraps == 2) break;
      continue;
    }
    EnsureFormatted(false);
    ULONG word = GetBitmapWord(ULONG(position));
    bool done = false;
    if (word == 0) {
      if (run && Partial) done = true;
      else run = 0;
    } else {
      for (ULONG i = 0; i < kWordBits && position + i < Length; i++) {
        if (word & (1u << i)) {
          if (run++ == 0) runStart = ULONG(position + i);
          if (run == Needed) {
            done = true;
            break;
          }
        } else if (run) {
          if (Partial) {
            done = true;
            break;
          }
          run = 0;
        }
      }
    }
    position += kWordBits;
    Cursor = ULONG(position / packet);
    if (done) break;
  }
  *RunStart = runStart;
  *RunLength = run;
  return run != 0 && (Partial || run == Needed);
}

void PartitionSpace::ClearRun(ULONG RunStart, ULONG RunLength) {
  ULONG end = RunStart + RunLength;
  for (ULONG word = RunStart - RunStart % kWordBits; word < end; word += kWordBits) {
    ULONG mask = 0xFFFFFFFF;
    if (RunStart > word) mask &= ~((1u << (RunStart - word)) - 1);
    if (end - word < kWordBits) mask &= (1u << (end - word)) - 1;
    SetBitmapWord(word, GetBitmapWord(word) & ~mask);
  }
}

bool PartitionSpace::AllocateExtents(ULONG Bytes, ULONG* FirstBlock, ULONG* AllocatedBytes, ULONG Kind) {
  ULONG blockSize = Volume->BlockSize();
  ULONG needed = DivideByBlockRoundUp(Bytes, blockSize);
  if (needed == 0) return false;
  ULONG packet = Volume->PacketBlocks() ? Volume->PacketBlocks() : 1;
  bool partial = AllocatedBytes != nullptr;
  for (ULONG round = 0; round < kMaxSearchRounds; round++) {
    bool taken = false;
    for (ULONG pass = 0; pass < 2 && !taken; pass++) {
      if (pass == 1 && Volume->MayCommit()) Volume->Commit();
      ULONG highest = Volume->HighestUsedBlock();
      if (ULONGLONG(Cursor) * packet > highest) Cursor = highest / packet;
      if (FreeCount(Kind) < needed) continue;
      ULONG runStart, run;
      if (!ScanForRun(needed, partial, &runStart, &run)) continue;
      SemLock(Lock);
      if (!AreBitsSet(runStart, run)) {
        SemUnlock(Lock);
        taken = true;  // someone took part of the run meanwhile: search again from the start
        break;
      }
      ClearRun(runStart, run);
      Volume->MarkSpaceBitmapChanged();
      if (Kind == SPACE_METADATA) {
        if (run <= Reserved) {
          Reserved -= run;
          Settled += run;
        } else {
          Settled += run - Reserved;
          Reserved = 0;
        }
      }
      SemUnlock(Lock);
      *FirstBlock = runStart;
      if (AllocatedBytes) {
        ULONGLONG bytes = ULONGLONG(run) * blockSize;
        *AllocatedBytes = bytes < Bytes ? ULONG(bytes) : Bytes;
      }
      return true;
    }
    if (!taken) break;
  }
  fscore::ReportException(RESULT_MEDIAFULL);
  return false;
}

}  // namespace udf
