// The hooks' records and the trace line of a call.
#include <trace_bridge.h>

#include "hooks_data.h"

namespace dhk {

namespace {

constexpr ULONG kSkippedNumber = 0xFFFFFFFF;
constexpr ULONG kRecordsPerChunk = 20;
// Texts from a program or a disc are cut so that a call's whole line stays within the
// channel's line length, and a path takes at most this many characters.
constexpr ULONG kMaxPathText = 100;
constexpr ULONG kCutMark = 3;  // "..."

// A text unit as it may stand in a line: printable ASCII but the quote; anything else,
// a line feed from a name on a disc above all, becomes '_'.
CHAR Printable(ULONG Unit) { return Unit >= 0x20 && Unit < 0x7F && Unit != '"' ? CHAR(Unit) : '_'; }

// Collects escaped text of at most Max characters and writes it in one piece.
class SafeText {
 public:
  explicit SafeText(ULONG Max) : Max(Max < sizeof(Buffer) - kCutMark - 1 ? Max : sizeof(Buffer) - kCutMark - 1) {}
  // False once the room is used up (the text is then marked as cut).
  bool Put(ULONG Unit) {
    if (Length == Max) {
      if (!Cut) {
        for (ULONG i = 0; i < kCutMark; ++i) Buffer[Length + i] = '.';
        Cut = true;
      }
      return false;
    }
    Buffer[Length++] = Printable(Unit);
    return true;
  }
  VOID Write(ULONG Window) {
    Buffer[Length + (Cut ? kCutMark : 0)] = 0;
    TraceWriteText(Window, Buffer);
  }

 private:
  CHAR Buffer[128];
  ULONG Max;
  ULONG Length = 0;
  bool Cut = false;
};

VOID EndOpenLine(ULONG Window, ULONG Number) {
  TraceWriteText(Window, " <");
  TraceWriteHexByte(Window, Number & 0xFF);
  TraceWriteText(Window, ">\n");
}

}  // namespace

TraceHook* CreateHook(DRIVE Drive, PVOID Table, const CHAR* Suffix) {
  auto* h = new TraceHook;
  if (!h) return nullptr;
  RtlZeroMemory(static_cast<VOID*>(h), sizeof(*h));
  h->Drive = Drive;
  h->Table = Table;
  h->Letter = GetDriveLetter(Drive);
  CHAR name[32] = "?: ";
  if (h->Letter >= 'A' && h->Letter <= 'Z') name[0] = CHAR(h->Letter);
  ULONG n = 3;
  for (const CHAR* p = Suffix; *p && n + 1 < sizeof(name); ++p) name[n++] = *p;
  name[n] = 0;
  h->Window = TraceCreateWindow(name);
  return h;
}

VOID FreeHook(TraceHook* Hook) {
  if (!Hook) return;
  TraceDeleteWindow(Hook->Window);
  Hook->Tag = 0;
  delete Hook;
}

PVOID AllocateRecord(bool Optical) {
  FixedAllocator*& a = Optical ? g_OpticalRecords : g_BlockRecords;
  constexpr ULONG size = sizeof(OpticalTracedHandle) > sizeof(BlockTracedCompletion)
                             ? ULONG(sizeof(OpticalTracedHandle))
                             : ULONG(sizeof(BlockTracedCompletion));
  static_assert(sizeof(OpticalTracedCompletion) <= size && sizeof(BlockTracedHandle) <= size);
  if (!a) a = CreateFixedAllocator(size, kRecordsPerChunk);
  return a ? FixedAllocate(a) : nullptr;
}

VOID FreeRecord(bool Optical, PVOID Record) {
  FixedAllocator* a = Optical ? g_OpticalRecords : g_BlockRecords;
  if (a && Record) FixedFree(a, Record);
}

TraceHook* HookOf(DRIVE Drive, ULONG Slot) {
  return Drive && Slot ? reinterpret_cast<TraceHook*>(GetFormatterSlotData(Drive, Slot)) : nullptr;
}

Call::Call(TraceHook* Hook, const CHAR* Name) : H(Hook), Name(Name) {
  if (H->Open) EndOpenLine(H->Window, H->Open);
  N = H->Counter + 1;
  if (N == kSkippedNumber || N == 0) N = 1;
  H->Counter = N;
  H->Open = N;
  TraceWriteText(H->Window, Name);
}

Call::Call(TraceHook* Hook, const CHAR* Name, ULONG Number) : H(Hook), Name(Name), N(Number) {}

VOID Call::Detach() {
  EndOpenLine(H->Window, N);
  if (H->Open == N) H->Open = 0;
}

VOID Call::Resume() {
  if (H->Open != N) {
    if (H->Open) EndOpenLine(H->Window, H->Open);
    TraceWriteChar(H->Window, '<');
    TraceWriteHexByte(H->Window, N & 0xFF);
    TraceWriteText(H->Window, "> ");
    TraceWriteText(H->Window, Name);
  }
  H->Open = 0;
}

VOID Call::End() {
  Resume();
  TraceWriteText(H->Window, " |");
}

VOID Call::End(BOOLEAN Ok) {
  Resume();
  TraceWriteText(H->Window, Ok ? " | OK" : " | error");
}

VOID Call::EndLower(BOOLEAN Ok) {
  Resume();
  TraceWriteText(H->Window, Ok ? " | ok" : " | error");
}

VOID Call::Finish() { TraceWriteChar(H->Window, '\n'); }

VOID Call::Text(const CHAR* Text) { TraceWriteText(H->Window, Text); }

VOID Call::Dec(const CHAR* Tag, ULONG Value) {
  TraceWriteText(H->Window, Tag);
  TraceWriteDecimal(H->Window, Value);
}

VOID Call::Hex8(const CHAR* Tag, ULONG Value) {
  TraceWriteText(H->Window, Tag);
  TraceWriteHexDword(H->Window, Value);
}

VOID Call::Hex4(const CHAR* Tag, ULONG Value) {
  TraceWriteText(H->Window, Tag);
  TraceWriteHexWord(H->Window, Value);
}

// Handles and buffers print as their low 32 bits: enough to tell them apart in a trace.
VOID Call::Pointer(const CHAR* Tag, const VOID* Value) {
  Hex8(Tag, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Value)));
}

VOID Call::Path(const CHAR* Tag, const PathRecord* Path) {
  TraceWriteText(H->Window, Tag);
  if (!Path) {
    TraceWriteText(H->Window, "NULL");
    return;
  }
  TraceWriteChar(H->Window, '"');
  SafeText text(kMaxPathText);
  bool room = true;
  ULONG i = 0;
  for (; room && i < PATH_MAX_COMPONENTS && Path->Components[i]; ++i) {
    room = text.Put('\\');
    for (const WCHAR* c = Path->Components[i]; room && *c; ++c) room = text.Put(*c);
  }
  if (room && i == 0) room = text.Put('\\');
  text.Write(H->Window);
  TraceWriteChar(H->Window, '"');
}

VOID Call::Wide(const CHAR* Tag, const WCHAR* Text, ULONG MaxUnits) {
  TraceWriteText(H->Window, Tag);
  if (!Text) {
    TraceWriteText(H->Window, "NULL");
    return;
  }
  TraceWriteChar(H->Window, '"');
  SafeText text(kMaxPathText);
  for (ULONG i = 0; i < MaxUnits && Text[i] && text.Put(Text[i]); ++i) {
  }
  text.Write(H->Window);
  TraceWriteChar(H->Window, '"');
}

VOID Call::Narrow(const CHAR* Tag, const CHAR* Text, ULONG MaxBytes) {
  TraceWriteText(H->Window, Tag);
  if (!Text) {
    TraceWriteText(H->Window, "NULL");
    return;
  }
  TraceWriteChar(H->Window, '"');
  SafeText text(kMaxPathText);
  for (ULONG i = 0; i < MaxBytes && Text[i] && text.Put(static_cast<UCHAR>(Text[i])); ++i) {
  }
  text.Write(H->Window);
  TraceWriteChar(H->Window, '"');
}

}  // namespace dhk
