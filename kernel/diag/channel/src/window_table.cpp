// Window and reader tables: creation, lookup, references, readers and freeing.
#include "window_table.h"

#include <runtime/memory.h>

namespace diag {
namespace {

// Keeps the channel's windows and readers in two fixed tables under one spin lock and gives them
// out as handles made of a slot and a generation. A window lives while it has a writer reference
// or a reader; when both counts reach zero, RetireIfUnused unlinks it under the lock onto a
// caller's chain, and FreeDead frees it once the lock is released. References and readers taken
// through a device handle are also counted in its OpenRecord, so that ReleaseOwner can give them
// all back. ChannelInitialize must run first, then CreateOwnWindow, whose window records other
// windows being made and deleted.
constexpr ULONG kGenerationMask = 0xFFFFFF;

struct ReaderSlot {
  TraceWindow* Window;  // null while free
  OpenRecord* Owner;
  ULONG Generation;
};

KSPIN_LOCK lock;
TraceWindow* windows[kMaxWindows];
// Generation of the window in each slot, or of the next one while the slot is free.
ULONG windowGeneration[kMaxWindows];
ReaderSlot readers[kMaxReaders];
TraceWindow* first;
// Null before CreateOwnWindow and after ReleaseOwnWindow; WriteOwn then writes nothing.
TraceWindow* own;
ULONG nextId;
ULONG changeCount;

// Handles: generation in the upper 24 bits, slot + 1 in the low byte. Neither 0 nor
// DIAG_OWN_WINDOW can come out, the tables having fewer than 255 slots.
static_assert(kMaxWindows < 255 && kMaxReaders < 255);
ULONG MakeHandle(ULONG Generation, ULONG Slot) { return (Generation << 8) | (Slot + 1); }
// Handle 0x305 splits into slot 4 and generation 3. Only the form is checked here; callers still
// compare the generation with the table's.
bool SplitHandle(ULONG Handle, ULONG Slots, ULONG* Slot, ULONG* Generation) {
  ULONG low = Handle & 0xFF;
  if (low == 0 || low > Slots) return false;
  *Slot = low - 1;
  *Generation = Handle >> 8;
  return true;
}
// Keeps to 24 bits so that MakeHandle's shift loses nothing, and skips 0: after 0xFFFFFF comes 1.
ULONG NextGeneration(ULONG Generation) {
  Generation = (Generation + 1) & kGenerationMask;
  return Generation ? Generation : 1;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Ignores ASCII case and reads at most DIAG_MAX_NAME characters of Name, so a longer name finds
// the window that its cut form created.
bool SameName(const CHAR* WindowName, const CHAR* Name) {
  for (ULONG i = 0; i < DIAG_MAX_NAME; ++i) {
    if (Lower(WindowName[i]) != Lower(Name[i])) return false;
    if (!Name[i]) return true;
  }
  return WindowName[DIAG_MAX_NAME] == 0;
}

TraceWindow* FindByName(const CHAR* Name) {
  for (TraceWindow* w = first; w; w = w->Next)
    if (SameName(w->Name, Name)) return w;
  return nullptr;
}

void WriteOwn(const CHAR* Text) {
  ULONG n = 0;
  while (Text[n]) ++n;
  WindowAppend(own, Text, n);
}

// Records one more reference of Owner on the window; false at the owner's bounds.
bool HoldReference(OpenRecord* Owner, ULONG Handle) {
  if (!Owner) return true;
  if (Owner->References >= kMaxReferencesPerOpen) return false;
  HeldReferences* freeEntry = nullptr;
  // The search goes on past a free entry, since the window's own entry may lie behind it; taking
  // the first free one would split a window's count over two entries.
  for (auto& h : Owner->Held) {
    if (h.Window == Handle) {
      h.Count++;
      Owner->References++;
      return true;
    }
    if (!h.Window && !freeEntry) freeEntry = &h;
  }
  if (!freeEntry) return false;
  freeEntry->Window = Handle;
  freeEntry->Count = 1;
  Owner->References++;
  return true;
}

// Makes the same tests as HoldReference without changing anything, so CreateWindow can refuse
// before it publishes a new window.
bool CanHold(const OpenRecord* Owner, ULONG Handle) {
  if (!Owner) return true;
  if (Owner->References >= kMaxReferencesPerOpen) return false;
  for (auto& h : Owner->Held)
    if (h.Window == Handle || !h.Window) return true;
  return false;
}

// Unlinks a window that has neither references nor readers; the caller frees it after the
// lock is released, taking it from the Dead chain.
void RetireIfUnused(TraceWindow* W, TraceWindow** Dead) {
  if (W->References || W->Readers) return;
  if (W != own) {
    // Written while W is still whole, as its name is part of the text.
    WriteOwn("delete _DIAGWINDOW(");
    WriteOwn(W->Name);
    WriteOwn(")\n");
  }
  changeCount++;
  for (TraceWindow** p = &first; *p; p = &(*p)->Next) {
    if (*p == W) {
      *p = W->Next;
      break;
    }
  }
  windows[W->Slot] = nullptr;
  // Makes outstanding handles stale: with slot 0 at generation 1, handle 0x101 stops resolving and
  // the slot's next window gets 0x201.
  windowGeneration[W->Slot] = NextGeneration(windowGeneration[W->Slot]);
  W->Tag = 0;
  // Next now links the Dead chain, so this must follow the unlinking above, which still needs the
  // old value.
  W->Next = *Dead;
  *Dead = W;
}

void FreeDead(TraceWindow* Dead) {
  while (Dead) {
    TraceWindow* next = Dead->Next;
    Rtl::free(Dead);
    Dead = next;
  }
}

// Drops one reference under the lock.
bool DropReference(TraceWindow* W, OpenRecord* Owner, TraceWindow** Dead) {
  // Taken before the window can retire, because retiring advances the generation that the handle
  // is built from.
  ULONG handle = HandleOf(W);
  if (Owner) {
    HeldReferences* held = nullptr;
    for (auto& h : Owner->Held)
      if (h.Window == handle && h.Count) held = &h;
    if (!held) return false;
    // An entry whose count reaches zero becomes free for another window, which also ends
    // ReleaseOwner's loop.
    if (--held->Count == 0) held->Window = 0;
    Owner->References--;
  } else if (W == own ? W->References <= 1 : W->References == 0) {
    // The own window's first reference lasts as long as the channel.
    return false;
  }
  W->References--;
  RetireIfUnused(W, Dead);
  return true;
}

void CloseReaderSlot(ULONG Slot, TraceWindow** Dead) {
  ReaderSlot& r = readers[Slot];
  // Kept aside because the slot is cleared before the window's own count is lowered.
  TraceWindow* w = r.Window;
  if (r.Owner) r.Owner->Readers--;
  r.Window = nullptr;
  r.Owner = nullptr;
  r.Generation = NextGeneration(r.Generation);
  w->Readers--;
  RetireIfUnused(w, Dead);
}

// Returns kMaxReaders for a stale or malformed handle and for one opened by a different owner.
// Readers opened by drivers match only a null Owner.
ULONG FindReader(ULONG Reader, const OpenRecord* Owner) {
  ULONG slot, generation;
  if (!SplitHandle(Reader, kMaxReaders, &slot, &generation)) return kMaxReaders;
  const ReaderSlot& r = readers[slot];
  if (!r.Window || r.Generation != generation || r.Owner != Owner) return kMaxReaders;
  return slot;
}

}  // namespace

// Spin locks do not nest: a function that takes this lock itself, such as CreateWindow or
// CloseReader, must not be called while it is held.
ChannelLock::ChannelLock() { KeAcquireSpinLock(&lock, &irql_); }
ChannelLock::~ChannelLock() { KeReleaseSpinLock(&lock, irql_); }

void ChannelInitialize() {
  KeInitializeSpinLock(&lock);
  for (ULONG i = 0; i < kMaxWindows; ++i) {
    windows[i] = nullptr;
    windowGeneration[i] = 1;
  }
  for (auto& r : readers) r = {nullptr, nullptr, 1};
  first = own = nullptr;
  nextId = 1;
  changeCount = 0;
}

TraceWindow* ResolveWindow(ULONG Handle) {
  if (Handle == DIAG_OWN_WINDOW) return own;
  ULONG slot, generation;
  if (!SplitHandle(Handle, kMaxWindows, &slot, &generation)) return nullptr;
  if (!windows[slot] || windowGeneration[slot] != generation) return nullptr;
  return windows[slot];
}

// Valid only for a window still in the table; after retirement the result would name the slot's
// next occupant.
ULONG HandleOf(const TraceWindow* W) { return MakeHandle(windowGeneration[W->Slot], W->Slot); }
TraceWindow* OwnWindow() { return own; }
ULONG ChangeCount() { return changeCount; }

TraceWindow* WindowAt(ULONG Index) {
  TraceWindow* w = first;
  while (w && Index--) w = w->Next;
  return w;
}

TraceWindow* ReaderWindow(ULONG Reader, const OpenRecord* Owner) {
  ULONG slot = FindReader(Reader, Owner);
  return slot < kMaxReaders ? readers[slot].Window : nullptr;
}

// Looks the name up, allocates with the lock released, then looks again before using the new
// block. An existing window gains a reference and returns its usual handle; a null or empty name
// joins the own window's name.
ULONG CreateWindow(const CHAR* Name, OpenRecord* Owner) {
  if (!Name || !*Name) Name = kOwnWindowName;
  {
    ChannelLock g;
    if (TraceWindow* w = FindByName(Name)) {
      ULONG handle = HandleOf(w);
      // The owner's record comes first, so a refusal leaves the window's count untouched.
      if (!HoldReference(Owner, handle)) return 0;
      w->References++;
      return handle;
    }
  }
  auto* fresh = static_cast<TraceWindow*>(Rtl::malloc(sizeof(TraceWindow)));
  if (!fresh) return 0;
  ULONG handle = 0;
  {
    ChannelLock g;
    // Another caller may have made the window meanwhile.
    if (TraceWindow* w = FindByName(Name)) {
      handle = HandleOf(w);
      if (HoldReference(Owner, handle)) {
        w->References++;
      } else {
        handle = 0;
      }
    } else {
      ULONG slot = 0;
      while (slot < kMaxWindows && windows[slot]) ++slot;
      if (slot < kMaxWindows && CanHold(Owner, MakeHandle(windowGeneration[slot], slot))) {
        // Initialization sets References to 1, which is this caller's reference; HoldReference
        // below only enters it in the owner's record.
        WindowInitialize(fresh, Name, nextId++, slot);
        windows[slot] = fresh;
        TraceWindow** tail = &first;
        while (*tail) tail = &(*tail)->Next;
        *tail = fresh;
        changeCount++;
        handle = HandleOf(fresh);
        // Cannot fail, since CanHold passed under the same hold of the lock.
        HoldReference(Owner, handle);
        WriteOwn("new _DIAGWINDOW(");
        WriteOwn(fresh->Name);
        WriteOwn(")\n");
        // The table owns the block now; clearing the pointer keeps the free below from taking a
        // live window.
        fresh = nullptr;
      }
    }
  }
  Rtl::free(fresh);
  return handle;
}

bool DeleteWindow(ULONG Handle, OpenRecord* Owner) {
  TraceWindow* dead = nullptr;
  bool done = false;
  {
    ChannelLock g;
    if (TraceWindow* w = ResolveWindow(Handle)) done = DropReference(w, Owner, &dead);
  }
  FreeDead(dead);
  return done;
}

ULONG OpenReader(ULONG WindowId, OpenRecord* Owner) {
  ChannelLock g;
  if (Owner && Owner->Readers >= kMaxReadersPerOpen) return 0;
  TraceWindow* w = first;
  while (w && w->Id != WindowId) w = w->Next;
  // Ids start at 1, and 0 is refused as naming no window.
  if (!w || !WindowId) return 0;
  ULONG slot = 0;
  while (slot < kMaxReaders && readers[slot].Window) ++slot;
  if (slot == kMaxReaders) return 0;
  readers[slot].Window = w;
  readers[slot].Owner = Owner;
  // Keeps the window and its text alive for the reader even after the last writer reference is
  // dropped.
  w->Readers++;
  if (Owner) Owner->Readers++;
  return MakeHandle(readers[slot].Generation, slot);
}

bool CloseReader(ULONG Reader, OpenRecord* Owner) {
  TraceWindow* dead = nullptr;
  bool done = false;
  {
    ChannelLock g;
    ULONG slot = FindReader(Reader, Owner);
    if (slot < kMaxReaders) {
      CloseReaderSlot(slot, &dead);
      done = true;
    }
  }
  FreeDead(dead);
  return done;
}

// Owner must not be null. Everything goes in one hold of the lock, so the chain may collect
// several windows before they are freed.
void ReleaseOwner(OpenRecord* Owner) {
  TraceWindow* dead = nullptr;
  {
    ChannelLock g;
    for (ULONG slot = 0; slot < kMaxReaders; ++slot)
      if (readers[slot].Window && readers[slot].Owner == Owner) CloseReaderSlot(slot, &dead);
    for (auto& h : Owner->Held) {
      // DropReference takes one reference at a time: a Count of 3 needs three passes, the last of
      // which zeroes Window.
      while (h.Window) {
        TraceWindow* w = ResolveWindow(h.Window);
        if (!w) {
          // Cannot happen while the reference is held; forget the entry rather than loop.
          Owner->References -= h.Count;
          h = {0, 0};
          break;
        }
        DropReference(w, Owner, &dead);
      }
    }
  }
  FreeDead(dead);
}

bool CreateOwnWindow() {
  // The reference taken here, with no owner, is the lasting one that DropReference refuses to let
  // drivers drop.
  ULONG handle = CreateWindow(kOwnWindowName, nullptr);
  if (!handle) return false;
  ChannelLock g;
  own = ResolveWindow(handle);
  return own != nullptr;
}

void ReleaseOwnWindow() {
  TraceWindow* dead = nullptr;
  {
    ChannelLock g;
    TraceWindow* w = own;
    // Cleared first, so that the retirement does not write its deletion text into the window being
    // retired. The window itself stays while others still hold references or readers.
    own = nullptr;
    if (w && w->References) {
      w->References--;
      RetireIfUnused(w, &dead);
    }
  }
  FreeDead(dead);
}

}  // namespace diag
