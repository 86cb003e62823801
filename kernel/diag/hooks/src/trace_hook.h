// The per-drive record of each hook, the records that stand in for the layers' handles and
// completions, and the one-line-per-call protocol every wrapper follows.
#pragma once
#include <boiom/block_io.h>
#include <fscore/core.h>
#include <fscore/fixed_allocator.h>
#include <fscore/path_record.h>
#include <opiom/optical_io.h>
#include <runtime/memory.h>

namespace dhk {

constexpr ULONG OPTICAL_HOOK_TAG = TAG4('O', 'I', 'O', 'H');
constexpr ULONG BLOCK_HANDLE_TAG = TAG4('H', 'N', 'D', 'B');
constexpr ULONG OPTICAL_HANDLE_TAG = TAG4('H', 'N', 'D', 'O');

// One per drive and interface, from the runtime heap. Every field is used under the system
// lock, which the callers of the three interfaces and the layers' completions hold.
class Call;

struct TraceHook : Rtl::HeapObject {
  ULONG Tag;  // OPTICAL_HOOK_TAG for the optical interface, else 0
  DRIVE Drive;
  PVOID Table;  // the block or optical table, patched in place
  ULONG Window;
  ULONG Letter;
  ULONG Counter;  // number of the last call started
  ULONG Open;     // number of the call whose line is still open, or 0
  Call* Pending;  // the call whose line text is collected and not yet written, or null
  // The attachment, every call in progress and every completion still out: a detach lets go of
  // the drive at once, the hook itself goes with its last reference.
  ULONG References;
  union {
    BlockIoTable Block;
    OpticalIoTable Optical;
  } Saved;
  DriveOperationTable SavedSlots;  // the drive slots this hook replaced (the others unused)
};

// What an Open wrapper hands out in place of the layer's handle.
struct BlockTracedHandle {
  BoioCache* Real;
  ULONG Tag;  // BLOCK_HANDLE_TAG
  TraceHook* Hook;
};
struct OpticalTracedHandle {
  ULONG Tag;  // OPTICAL_HANDLE_TAG
  TraceHook* Hook;
  ULONG_PTR Unused[2];
  OpioDrive* Real;
};
// What an asynchronous wrapper gives the layer as its completion context.
struct BlockTracedCompletion {
  BLOCK_WRITE_COMPLETION Routine;
  ULONG Tag;  // BLOCK_HANDLE_TAG until freed
  TraceHook* Hook;
  PVOID Context;
  ULONG Call;
};
struct OpticalTracedCompletion {
  ULONG Tag;  // OPTICAL_HANDLE_TAG until freed
  TraceHook* Hook;
  PVOID Context;
  ULONG Call;
  OPTICAL_COMPLETION Routine;
};

// A new hook for the drive with its window "L: <Suffix>" (L the drive letter, "?" without one).
TraceHook* CreateHook(DRIVE Drive, PVOID Table, const CHAR* Suffix);
// A reference more; and one less, the last releasing the window and freeing the hook.
VOID HoldHook(TraceHook* Hook);
VOID ReleaseHook(TraceHook* Hook);
// A line of the hook's own ("Mount", "Unmount"), after what a call collected.
VOID HookLine(TraceHook* Hook, const CHAR* Text);

// Zero-filled records of the block or optical interface, null when out of memory.
PVOID AllocateRecord(bool Optical);
VOID FreeRecord(bool Optical, PVOID Record);

// One traced call: the constructor ends a line another call left open, numbers this call and
// starts its line with the name; the arguments follow; End cuts in with a continuation line when
// another call's line intervened; the results follow, and Finish ends the line. The line is
// collected here and written in one piece (before another call of the interface starts, and at
// its end), so a traced call costs the channel one append, and it never runs past the channel's
// line length.
class Call {
 public:
  Call(TraceHook* Hook, const CHAR* Name);
  // Resumes the call numbered Number (an asynchronous call's completion).
  Call(TraceHook* Hook, const CHAR* Name, ULONG Number);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ULONG Number() const { return N; }
  // Ends the line at once (" <NN>"): the call completes later.
  VOID Detach();
  VOID End();                 // " |"
  VOID End(BOOLEAN Ok);       // " | OK" or " | error"
  VOID EndLower(BOOLEAN Ok);  // " | ok" or " | error"
  VOID Finish();              // the line feed

  VOID Text(const CHAR* Text);
  VOID Dec(const CHAR* Tag, ULONG Value);
  VOID Hex8(const CHAR* Tag, ULONG Value);
  VOID Hex4(const CHAR* Tag, ULONG Value);
  VOID Pointer(const CHAR* Tag, const VOID* Value);
  // The tag and the path in double quotes, cut and escaped.
  VOID Path(const CHAR* Tag, const PathRecord* Path);
  // The tag and the text in double quotes, cut and escaped; "NULL" for a null text.
  VOID Wide(const CHAR* Tag, const WCHAR* Text, ULONG MaxUnits);
  VOID Narrow(const CHAR* Tag, const CHAR* Text, ULONG MaxBytes);
  // Writes what is collected.
  VOID Flush();

 private:
  VOID Resume();
  VOID TakeTurn();
  VOID Hex(ULONG Value, ULONG Digits);
  VOID Char(CHAR C);
  // Appends a text unit as it may stand in a line; false once Room runs out (a cut mark then).
  bool Safe(ULONG Unit, ULONG* Room);
  template <typename Unit>
  VOID Quoted(const CHAR* Tag, const Unit* Text, ULONG MaxUnits);
  TraceHook* H;
  const CHAR* Name;
  ULONG N;
  ULONG Length = 0;
  CHAR Line[256];
};

// A call traced by its name alone: the name, the call, the bar.
template <typename R, typename... Params, typename... Args>
R NameOnly(const CHAR* Name, TraceHook* Hook, R (*Slot)(Params...), Args... Arguments) {
  Call call(Hook, Name);
  if constexpr (__is_same(R, VOID)) {
    Slot(Arguments...);
    call.End();
    call.Finish();
  } else {
    R r = Slot(Arguments...);
    call.End();
    call.Finish();
    return r;
  }
}

// An output the caller may have left out, as 0.
inline ULONG Out(const ULONG* Value) { return Value ? *Value : 0; }

// Drive-bound lookup of the hook a layer keeps in the drive's formatter slot.
TraceHook* HookOf(DRIVE Drive, ULONG Slot);

}  // namespace dhk
