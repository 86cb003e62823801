// What each open of the control device owns. Operation and callback handles are global numbers
// in the core's tables; tying each to the open that made it keeps one program from reaching
// another's, and lets the core give back everything a program held when its handle goes, even
// when the program died without a word.
#include <fscore/callback_record.h>

#include "control/control_device.h"
#include "control/neighbour_routes.h"
#include "control/operation_record.h"
#include "control/packet_text.h"

namespace {

constexpr ULONG CONTROL_OPEN_TAG = TAG4('C', 't', 'l', 'O');
constexpr ULONG LETTER_COUNT = 26;

struct HandleList {
  ULONG* Items;
  ULONG Count;
  ULONG Capacity;
};

struct Reservation {
  ControlOpen* Open;  // null when none
  BOOLEAN ByAdministrator;
  CHAR Owner[COMMAND_OWNER_SIZE];
};

}  // namespace

struct ControlOpen {
  ULONG Tag;
  HandleList Operations;
  HandleList Callbacks;
  ControlOpen* Next;
};

namespace {

// Every open, for the teardown; and the reservations by letter. The system lock.
ControlOpen* openList = nullptr;
Reservation reservations[LETTER_COUNT];

HandleList* ListOf(ControlOpen* Open, OwnedKind Kind) {
  return Kind == OwnedKind::Operation ? &Open->Operations : &Open->Callbacks;
}

LONG IndexOf(const HandleList* L, ULONG Handle) {
  for (ULONG i = 0; i < L->Count; ++i)
    if (L->Items[i] == Handle) return static_cast<LONG>(i);
  return -1;
}

VOID FreeList(HandleList* L) {
  Rtl::free(L->Items);
  *L = {};
}

Reservation* SlotOf(ULONG Letter) {
  return Letter >= 'A' && Letter <= 'Z' ? &reservations[Letter - 'A'] : nullptr;
}

VOID CopyText(CHAR* To, ULONG Size, const CHAR* From) {
  CopyFieldText(To, Size, From, Size);
}

}  // namespace

ControlOpen* CreateControlOpen(const IO_CALLER*) {
  auto* open = static_cast<ControlOpen*>(Rtl::malloc(sizeof(ControlOpen)));
  if (!open) return nullptr;
  *open = {};
  open->Tag = CONTROL_OPEN_TAG;
  open->Next = openList;
  openList = open;
  return open;
}

VOID ReleaseControlOpen(ControlOpen* Open) {
  if (!Open) return;
  // Cancelling a callback wakes a thread still waiting on it.
  while (Open->Callbacks.Count) CancelCallback(Open->Callbacks.Items[--Open->Callbacks.Count]);
  // An operation still running goes on and is freed when it ends.
  while (Open->Operations.Count) FreeOperation(Open->Operations.Items[--Open->Operations.Count]);
  for (ULONG i = 0; i < LETTER_COUNT; ++i) {
    if (reservations[i].Open != Open) continue;
    if (Drive* d = FindDriveByLetter('A' + i)) {
      d->Table.ReleaseDevice(&d->Table);
      if (d->Monitor) MediaMonitors.SetIntercept(d->Monitor, 0);
    }
    reservations[i] = {};
  }
  FreeList(&Open->Callbacks);
  FreeList(&Open->Operations);
}

VOID DeleteControlOpen(ControlOpen* Open) {
  if (!Open) return;
  ReleaseControlOpen(Open);
  for (ControlOpen** p = &openList; *p; p = &(*p)->Next) {
    if (*p == Open) {
      *p = Open->Next;
      break;
    }
  }
  Open->Tag = 0;
  Rtl::free(Open);
}

VOID ForgetAllControlOpens() {
  for (ControlOpen* o = openList; o; o = o->Next) {
    FreeList(&o->Callbacks);
    FreeList(&o->Operations);
  }
  for (Reservation& r : reservations) r = {};
}

BOOLEAN OwnsHandle(ControlOpen* Open, OwnedKind Kind, ULONG Handle) {
  if (!Open) return 1;
  return Handle && IndexOf(ListOf(Open, Kind), Handle) >= 0;
}

BOOLEAN AddOwnedHandle(ControlOpen* Open, OwnedKind Kind, ULONG Handle) {
  if (!Open) return 1;
  HandleList* l = ListOf(Open, Kind);
  if (l->Count == l->Capacity) {
    ULONG capacity = l->Capacity ? l->Capacity * 2 : 8;
    auto* items = static_cast<ULONG*>(Rtl::malloc(capacity * sizeof(ULONG)));
    if (!items) return 0;
    for (ULONG i = 0; i < l->Count; ++i) items[i] = l->Items[i];
    Rtl::free(l->Items);
    l->Items = items;
    l->Capacity = capacity;
  }
  l->Items[l->Count++] = Handle;
  return 1;
}

VOID RemoveOwnedHandle(ControlOpen* Open, OwnedKind Kind, ULONG Handle) {
  if (!Open) return;
  HandleList* l = ListOf(Open, Kind);
  LONG i = IndexOf(l, Handle);
  if (i >= 0) l->Items[i] = l->Items[--l->Count];
}

VOID RecordReservation(ControlOpen* Open, ULONG Letter, const IO_CALLER* Caller, const CHAR* Claimed) {
  Reservation* r = SlotOf(Letter);
  if (!r) return;
  r->Open = Open;
  // A program is named by its account as the system knows it; only the kernel's own callers
  // are taken at their word.
  r->ByAdministrator = !Caller || Caller->Administrator || Caller->System;
  CopyText(r->Owner, sizeof(r->Owner), Caller ? Caller->UserName : Claimed);
  if (Caller && r->ByAdministrator && Claimed && Claimed[0])
    CopyText(r->Owner, sizeof(r->Owner), Claimed);
}

VOID ForgetReservation(ULONG Letter) {
  if (Reservation* r = SlotOf(Letter)) *r = {};
}

BOOLEAN FindReservation(ULONG Letter, ControlOpen** Open, BOOLEAN* ByAdministrator, CHAR* Owner,
                        ULONG OwnerSize) {
  Reservation* r = SlotOf(Letter);
  if (!r || !r->Owner[0]) return 0;
  *Open = r->Open;
  *ByAdministrator = r->ByAdministrator;
  CopyText(Owner, OwnerSize, r->Owner);
  return 1;
}
