// A trace window: a ring of text lines, each a length byte and up to 255 bytes of text.
//
// None of these functions lock: the caller holds the channel lock (diag_state.h).
#pragma once
#include <ntddk.h>

#include <diag/wire/diag_ioctl.h>
#include <diag_service.h>

namespace diag {

constexpr ULONG kRingSize = 50000;
constexpr ULONG kWindowTag = 0x47414944;  // "DIAG" in memory order

struct TraceWindow {
  ULONG Tag;  // kWindowTag while live, 0 once freed
  TraceWindow* Next;  // window list, in creation order
  ULONG FirstLine;    // oldest line still held
  ULONG NextLine;     // the open line
  // Stream positions: running byte counters, position p lying at Ring[p % kRingSize]. 64 bits
  // so that they never wrap (a 32-bit wrap would break the mapping, 2^32 not being a multiple of
  // the ring size).
  ULONGLONG FirstOffset;
  ULONGLONG WritePosition;  // length byte of the open line
  ULONG CursorLine;         // a line and its position that make sequential reads cheap
  ULONGLONG CursorOffset;
  ULONG Id;
  ULONG Slot;        // index in the window table
  ULONG References;  // writer references
  ULONG Readers;
  CHAR Name[DIAG_MAX_NAME + 1];
  UCHAR Ring[kRingSize];
};

// Empties the window and names it (cut to DIAG_MAX_NAME characters).
void WindowInitialize(TraceWindow* W, const CHAR* Name, ULONG Id, ULONG Slot);
// Appends bytes; a line feed closes the open line, and so does reaching 255 bytes. The oldest
// lines are dropped to make room. Null W does nothing.
void WindowAppend(TraceWindow* W, const CHAR* Text, ULONG Length);
// Keeps the newest Lines lines and the open line; nothing when fewer are held.
void WindowTrim(TraceWindow* W, ULONG Lines);
// Copies at most Max bytes of line N from Column into Out; returns the number copied (0 for a
// line not held or a column past its end).
ULONG WindowReadLine(TraceWindow* W, ULONG N, ULONG Column, ULONG Max, UCHAR* Out);
ULONG WindowOpenLength(const TraceWindow* W);

}  // namespace diag
