// Trace window rings: appending with line folding and dropping of old lines, seeking, trimming
// and reading.
#include "trace_window.h"

namespace diag {
namespace {

UCHAR& ByteAt(TraceWindow* W, ULONGLONG Position) { return W->Ring[Position % kRingSize]; }

// Drops oldest lines until End lies less than a ring's length past the oldest line.
void DropUntilFits(TraceWindow* W, ULONGLONG End) {
  while (End - W->FirstOffset >= kRingSize) {
    W->FirstOffset += 1 + ByteAt(W, W->FirstOffset);
    W->FirstLine++;
  }
}

void CloseLine(TraceWindow* W) {
  ULONGLONG p = W->WritePosition + 1 + ByteAt(W, W->WritePosition);
  DropUntilFits(W, p + 1);
  ByteAt(W, p) = 0;
  W->NextLine++;
  W->WritePosition = p;
}

// Line numbers run modulo 2^32, so every comparison is made relative to FirstLine.
bool Seek(TraceWindow* W, ULONG N, ULONGLONG* Position) {
  ULONG target = N - W->FirstLine;
  if (target > W->NextLine - W->FirstLine) return false;
  if (W->CursorLine - W->FirstLine > target) {
    W->CursorLine = W->FirstLine;
    W->CursorOffset = W->FirstOffset;
  }
  while (W->CursorLine != N) {
    W->CursorOffset += 1 + ByteAt(W, W->CursorOffset);
    W->CursorLine++;
  }
  *Position = W->CursorOffset;
  return true;
}

}  // namespace

void WindowInitialize(TraceWindow* W, const CHAR* Name, ULONG Id, ULONG Slot) {
  W->Tag = kWindowTag;
  W->Next = nullptr;
  W->FirstLine = W->NextLine = W->CursorLine = 0;
  W->FirstOffset = W->WritePosition = W->CursorOffset = 0;
  W->Id = Id;
  W->Slot = Slot;
  W->References = 1;
  W->Readers = 0;
  ULONG n = 0;
  while (n < DIAG_MAX_NAME && Name[n]) {
    W->Name[n] = Name[n];
    ++n;
  }
  W->Name[n] = 0;
  W->Ring[0] = 0;
}

void WindowAppend(TraceWindow* W, const CHAR* Text, ULONG Length) {
  if (!W) return;
  while (Length) {
    ULONG open = ByteAt(W, W->WritePosition);
    ULONGLONG start = W->WritePosition + 1 + open;
    if (*Text == '\n') {
      ++Text;
      --Length;
      CloseLine(W);
      continue;
    }
    // The run stops at a line feed, the end of the ring's lap or the line's 255 bytes.
    ULONG limit = kRingSize - static_cast<ULONG>(start % kRingSize);
    if (limit > DIAG_MAX_LINE - open) limit = DIAG_MAX_LINE - open;
    if (limit > Length) limit = Length;
    ULONG k = 0;
    while (k < limit && Text[k] != '\n') ++k;
    DropUntilFits(W, start + k);
    RtlCopyMemory(&ByteAt(W, start), Text, k);
    ByteAt(W, W->WritePosition) = static_cast<UCHAR>(open + k);
    Text += k;
    Length -= k;
    if (open + k == DIAG_MAX_LINE) CloseLine(W);
  }
}

void WindowTrim(TraceWindow* W, ULONG Lines) {
  ULONGLONG position;
  if (!Seek(W, W->NextLine - Lines, &position)) return;
  W->FirstLine = W->NextLine - Lines;
  W->FirstOffset = position;
}

ULONG WindowReadLine(TraceWindow* W, ULONG N, ULONG Column, ULONG Max, UCHAR* Out) {
  ULONGLONG position;
  if (!Seek(W, N, &position)) return 0;
  ULONG length = ByteAt(W, position);
  if (length < Column) return 0;
  ULONG count = length - Column < Max ? length - Column : Max;
  ULONG at = static_cast<ULONG>((position + 1 + Column) % kRingSize);
  ULONG first = count < kRingSize - at ? count : kRingSize - at;
  RtlCopyMemory(Out, &W->Ring[at], first);
  RtlCopyMemory(Out + first, &W->Ring[0], count - first);
  return count;
}

ULONG WindowOpenLength(const TraceWindow* W) { return W->Ring[W->WritePosition % kRingSize]; }

}  // namespace diag
