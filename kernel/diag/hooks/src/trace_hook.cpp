// The hooks' records and the trace line of a call.
#include <trace_bridge.h>

#include <type_traits>

#include "hooks_data.h"

namespace dhk {

namespace {

constexpr ULONG kSkippedNumber = 0xFFFFFFFF;
constexpr ULONG kRecordsPerChunk = 20;
// A path or a name takes at most this many characters of a call's line.
constexpr ULONG kMaxText = TRACE_MAX_TEXT;
// Room kept for the line feed and the cut mark of the last text.
constexpr ULONG kLineRoom = 250;
constexpr CHAR kHexDigits[] = "0123456789ABCDEF";

}  // namespace

TraceHook* CreateHook(DRIVE Drive, PVOID Table, const CHAR* Suffix) {
  auto* h = new TraceHook;
  if (!h) return nullptr;
  // Zeroing gives the starting state the rest relies on: no pending call, no open number, empty
  // saved slots.
  RtlZeroMemory(static_cast<VOID*>(h), sizeof(*h));
  h->Drive = Drive;
  h->Table = Table;
  h->Letter = GetDriveLetter(Drive);
  CHAR name[32] = "?: ";
  if (h->Letter >= 'A' && h->Letter <= 'Z') name[0] = CHAR(h->Letter);
  ULONG n = 3;
  // Stops at 28 characters of Suffix, so the terminator still fits in the 32 bytes. Drive L with
  // "IFSD" gives "L: IFSD"; a letter outside A to Z leaves the question mark.
  for (const CHAR* p = Suffix; *p && n + 1 < sizeof(name); ++p) name[n++] = *p;
  name[n] = 0;
  h->Window = TraceCreateWindow(name);
  // This first reference is the installer's, given up when the drive is dismounted or destroyed.
  h->References = 1;
  return h;
}

VOID HoldHook(TraceHook* Hook) { ++Hook->References; }

// The count is a plain decrement and relies on the runtime's system lock.
VOID ReleaseHook(TraceHook* Hook) {
  if (!Hook || --Hook->References) return;
  TraceDeleteWindow(Hook->Window);
  // Nothing reaches the window through a hook that is gone.
  Hook->Window = 0;
  Hook->Tag = 0;
  delete Hook;
}

VOID HookLine(TraceHook* Hook, const CHAR* Text) {
  // Text already collected goes out first, to keep the window in order.
  if (Hook->Pending) Hook->Pending->Flush();
  TraceWriteText(Hook->Window, Text);
}

PVOID AllocateRecord(bool Optical) {
  FixedAllocator*& a = Optical ? g_OpticalRecords : g_BlockRecords;
  constexpr ULONG size = sizeof(OpticalTracedHandle) > sizeof(BlockTracedCompletion)
                             ? ULONG(sizeof(OpticalTracedHandle))
                             : ULONG(sizeof(BlockTracedCompletion));
  // Both allocators use one record size, so it must hold the largest of the four record types.
  static_assert(sizeof(OpticalTracedCompletion) <= size && sizeof(BlockTracedHandle) <= size);
  if (!a) a = CreateFixedAllocator(size, kRecordsPerChunk);
  return a ? FixedAllocate(a) : nullptr;
}

VOID FreeRecord(bool Optical, PVOID Record) {
  FixedAllocator* a = Optical ? g_OpticalRecords : g_BlockRecords;
  // Does nothing once DhkShutdown has destroyed the allocator and cleared its pointer.
  if (a && Record) FixedFree(a, Record);
}

TraceHook* HookOf(DRIVE Drive, ULONG Slot) {
  return Drive && Slot ? reinterpret_cast<TraceHook*>(GetFormatterSlotData(Drive, Slot)) : nullptr;
}

Call::Call(TraceHook* Hook, const CHAR* Name) : H(Hook), Name(Name) {
  HoldHook(H);
  TakeTurn();
  // Another call still waits for its result, so its line is closed with the low byte of its
  // number: call 0x12B leaves " <2B>".
  if (H->Open) {
    Text(" <");
    Hex(H->Open & 0xFF, 2);
    Text(">\n");
  }
  N = H->Counter + 1;
  // 0 is left out because H->Open uses it for no open call. After 0xFFFFFFFE the count goes back
  // to 1.
  if (N == kSkippedNumber || N == 0) N = 1;
  H->Counter = N;
  H->Open = N;
  Text(Name);
}

// Resumes a detached call under its old number; nothing is printed until an End method runs.
Call::Call(TraceHook* Hook, const CHAR* Name, ULONG Number) : H(Hook), Name(Name), N(Number) { HoldHook(H); }

Call::~Call() {
  // The hook must not keep a pointer to a Call that is going away.
  if (H->Pending == this) {
    Flush();
    H->Pending = nullptr;
  }
  ReleaseHook(H);
}

// Another call's collected text goes out first: this call's text follows it in the window.
VOID Call::TakeTurn() {
  if (H->Pending && H->Pending != this) H->Pending->Flush();
  H->Pending = this;
}

VOID Call::Flush() {
  if (!Length) return;
  Line[Length] = 0;
  TraceWriteText(H->Window, Line);
  Length = 0;
}

VOID Call::Char(CHAR C) {
  if (Length < kLineRoom) Line[Length++] = C;
}

VOID Call::Detach() {
  TakeTurn();
  Text(" <");
  Hex(N & 0xFF, 2);
  Text(">\n");
  Flush();
  H->Pending = nullptr;
  // Otherwise the next call would close this line a second time.
  if (H->Open == N) H->Open = 0;
}

VOID Call::Resume() {
  TakeTurn();
  // If another line came between, this call starts a new one with its number and name; otherwise
  // the result simply continues the line.
  if (H->Open != N) {
    if (H->Open) {
      Text(" <");
      Hex(H->Open & 0xFF, 2);
      Text(">\n");
    }
    Char('<');
    Hex(N & 0xFF, 2);
    Text("> ");
    Text(Name);
  }
  H->Open = 0;
}

VOID Call::End() {
  Resume();
  Text(" |");
}

VOID Call::End(BOOLEAN Ok) {
  Resume();
  Text(Ok ? " | OK" : " | error");
}

VOID Call::EndLower(BOOLEAN Ok) {
  Resume();
  Text(Ok ? " | ok" : " | error");
}

VOID Call::Finish() {
  Char('\n');
  Flush();
  if (H->Pending == this) H->Pending = nullptr;
}

VOID Call::Text(const CHAR* Text) {
  for (const CHAR* p = Text; *p; ++p) Char(*p);
}

VOID Call::Hex(ULONG Value, ULONG Digits) {
  for (ULONG i = Digits; i-- > 0;) Char(kHexDigits[(Value >> (4 * i)) & 0xF]);
}

VOID Call::Dec(const CHAR* Tag, ULONG Value) {
  Text(Tag);
  CHAR digits[12];
  ULONG n = 0;
  // Digits are made lowest first and written out backwards; the do loop lets 0 print as one digit.
  do {
    digits[n++] = CHAR('0' + Value % 10);
    Value /= 10;
  } while (Value);
  while (n) Char(digits[--n]);
}

VOID Call::Hex8(const CHAR* Tag, ULONG Value) {
  Text(Tag);
  Hex(Value, 8);
}

VOID Call::Hex4(const CHAR* Tag, ULONG Value) {
  Text(Tag);
  Hex(Value, 4);
}

// Handles and buffers print as their low 32 bits: enough to tell them apart in a trace.
VOID Call::Pointer(const CHAR* Tag, const VOID* Value) {
  Hex8(Tag, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Value)));
}

bool Call::Safe(ULONG Unit, ULONG* Room) {
  // The mark appears only when a further character is waiting, so a text of exactly the full
  // length stays unmarked.
  if (*Room == 0) {
    Text("...");
    return false;
  }
  --*Room;
  Char(TraceSafeChar(Unit));
  return true;
}

VOID Call::Path(const CHAR* Tag, const PathRecord* Path) {
  Text(Tag);
  if (!Path) {
    Text("NULL");
    return;
  }
  Char('"');
  ULONG room = kMaxText;
  bool more = true;
  ULONG i = 0;
  for (; more && i < PATH_MAX_COMPONENTS && Path->Components[i]; ++i) {
    more = Safe('\\', &room);
    for (const WCHAR* c = Path->Components[i]; more && *c; ++c) more = Safe(*c, &room);
  }
  // A path without components is the root and prints as a single backslash.
  if (i == 0) Char('\\');
  Char('"');
}

// The text's units up to its end, MaxUnits or the room of a name.
template <typename Unit>
VOID Call::Quoted(const CHAR* Tag, const Unit* Text, ULONG MaxUnits) {
  this->Text(Tag);
  if (!Text) {
    this->Text("NULL");
    return;
  }
  Char('"');
  ULONG room = kMaxText;
  // The unsigned cast stops sign extension: a CHAR of 0xE9 reaches Safe as 0xE9, not 0xFFFFFFE9.
  for (ULONG i = 0; i < MaxUnits && Text[i] && Safe(ULONG(std::make_unsigned_t<Unit>(Text[i])), &room); ++i) {
  }
  Char('"');
}

VOID Call::Wide(const CHAR* Tag, const WCHAR* Text, ULONG MaxUnits) { Quoted(Tag, Text, MaxUnits); }

VOID Call::Narrow(const CHAR* Tag, const CHAR* Text, ULONG MaxBytes) { Quoted(Tag, Text, MaxBytes); }

}  // namespace dhk
