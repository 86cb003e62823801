// The optical interface's hook ("diag:opio"): the drive's optical table patched in place and six
// of its drive slots wrapped from the drive's configuration to its Destroy, traced into the
// window "L: OPTICALIO".
#include <trace_bridge.h>

#include "hooks_data.h"

namespace dhk {

namespace {

// Reads and verifies bring a status in their last argument; its low byte is what RS= shows.
constexpr ULONG kRequestStatusMask = 0xFF;

// The handles Open gives out are addresses of trace records, not real ones. A null handle or a
// wrong tag gives null, and the caller's wrapper then returns its default without reaching the
// optical table.
OpticalTracedHandle* Traced(OpioDrive* O) {
  auto* t = reinterpret_cast<OpticalTracedHandle*>(O);
  return t && t->Tag == OPTICAL_HANDLE_TAG ? t : nullptr;
}

// For table entries that take a handle: finds the record, its hook and the saved table. The
// wrapper must pass t->Real on, as the saved routines do not know the record.
#define TRACED(O, ...)                    \
  OpticalTracedHandle* t = Traced(O);     \
  if (!t) return __VA_ARGS__;             \
  TraceHook* h = t->Hook;                 \
  const OpticalIoTable& saved = h->Saved.Optical;

// For entries that take the drive instead of a handle. The wrappers of the drive's own slots call
// through SavedSlots and leave saved unused, hence the cast to void.
#define ON_DRIVE(D, ...)                          \
  TraceHook* h = HookOf(D, g_OpticalSlot);        \
  if (!h) return __VA_ARGS__;                     \
  const OpticalIoTable& saved = h->Saved.Optical; \
  (void)saved;

// Takes the record rather than the hook because it needs both the hook for the line and the real
// handle for the call.
BOOLEAN Verdict(const CHAR* Name, BOOLEAN (*Slot)(OpioDrive*), OpticalTracedHandle* T) {
  Call call(T->Hook, Name);
  BOOLEAN r = Slot(T->Real);
  call.EndLower(r);
  call.Finish();
  return r;
}

VOID Abort(OpioDrive* O) {
  TRACED(O)
  NameOnly("Abort", h, saved.Abort, t->Real);
}

BOOLEAN GetAppendAddress(OpioDrive* O, ULONG* First, ULONG* Second) {
  TRACED(O, 0)
  Call call(h, "GetAppendAddress");
  BOOLEAN r = saved.GetAppendAddress(t->Real, First, Second);
  call.EndLower(r);
  // Each address is printed only if the call succeeded and its pointer is not null, so a missing
  // field is not the same as a zero address.
  if (r && First) call.Hex8(" AA=", *First);
  if (r && Second) call.Hex8(" DE=", *Second);
  call.Finish();
  return r;
}

BOOLEAN GetLastSessionAddresses(OpioDrive* O, ULONG* Start, ULONG* Next, ULONG* Third) {
  TRACED(O, 0)
  Call call(h, "GetLastSessionAddresses");
  BOOLEAN r = saved.GetLastSessionAddresses(t->Real, Start, Next, Third);
  call.EndLower(r);
  if (r) {
    call.Hex8(" SA=", Out(Start));
    call.Hex8(" EA=", Out(Next));
    call.Hex8(" BA=", Out(Third));
  }
  call.Finish();
  return r;
}

VOID Close(OpioDrive* O) {
  TRACED(O)
  Call call(h, "Close");
  call.Pointer(" IH=", t->Real);
  saved.Close(t->Real);
  call.End();
  call.Finish();
  // The tag is cleared while the record is still owned here, after the real close has used it.
  // Nothing may read t once FreeRecord has taken it; the Call needs only the hook, on which it has
  // its own reference.
  t->Tag = 0;
  FreeRecord(true, t);
}

BOOLEAN CloseSession(OpioDrive* O, BOOLEAN Final) {
  TRACED(O, 0)
  Call call(h, "CloseSession");
  call.Dec(" FI=", Final);
  BOOLEAN r = saved.CloseSession(t->Real, Final);
  call.EndLower(r);
  call.Finish();
  return r;
}

VOID ClearError(OpioDrive* O) {
  TRACED(O)
  NameOnly("ClearError", h, saved.ClearError, t->Real);
}

VOID MarkFrameBad(OpioDrive* O, ULONG Address) {
  TRACED(O)
  NameOnly("MarkFrameBad", h, saved.MarkFrameBad, t->Real, Address);
}

ULONG GetNextBadFrame(OpioDrive* O, ULONG Address) {
  TRACED(O, 0)
  Call call(h, "GetNextBadFrame");
  call.Hex8(" AD=", Address);
  ULONG r = saved.GetNextBadFrame(t->Real, Address);
  call.End();
  // The empty tag puts the frame directly after the bar, as in: GetNextBadFrame AD=00000010
  // |00000014
  call.Hex8("", r);
  call.Finish();
  return r;
}

BOOLEAN GetFormatSpeed(DRIVE D, ULONG* Speed) {
  ON_DRIVE(D, 0)
  Call call(h, "GetFormatSpeed");
  BOOLEAN r = saved.GetFormatSpeed(D, Speed);
  call.EndLower(r);
  call.Finish();
  return r;
}

VOID GetMetrics(DRIVE D, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* First, ULONG* End) {
  ON_DRIVE(D)
  Call call(h, "GetMetrics");
  saved.GetMetrics(D, BlockSize, FrameBlocks, First, End);
  call.End();
  call.Dec(" BS=", Out(BlockSize));
  call.Dec(" FB=", Out(FrameBlocks));
  // Ends the first line; the two addresses are then collected again in the same Call and go out as
  // a second line, which starts with a space and has no name.
  call.Finish();
  call.Hex8(" FA=", Out(First));
  call.Hex8(" EA=", Out(End));
  call.Finish();
}

BOOLEAN LockDriveTray(OpioDrive* O, ULONG A, ULONG B) {
  TRACED(O, 0)
  return NameOnly("LockDriveTray", h, saved.LockDriveTray, t->Real, A, B);
}

BOOLEAN InitMedia(OpioDrive* O, ULONG Flags) {
  TRACED(O, 0)
  Call call(h, "InitMedia");
  // Hex4 prints the low 16 bits only: flags 0x12345 show as 2345, while the slot gets the full
  // value.
  call.Hex4(" MD=", Flags);
  BOOLEAN r = saved.InitMedia(t->Real, Flags);
  call.EndLower(r);
  call.Finish();
  return r;
}

VOID GetMetricsEx(DRIVE D, MediaMetrics* Out) {
  ON_DRIVE(D)
  NameOnly("GetMetricsEx", h, saved.GetMetricsEx, D, Out);
}

// A handle that cannot be wrapped is closed again, as on the block interface.
OpioDrive* Open(DRIVE D) {
  ON_DRIVE(D, nullptr)
  Call call(h, "Open");
  OpioDrive* real = saved.Open(D);
  call.End();
  // This is the real handle's low half, the same value Close prints as IH=, so the two lines can
  // be paired.
  call.Pointer(" ", real);
  call.Finish();
  if (!real) return nullptr;
  auto* t = static_cast<OpticalTracedHandle*>(AllocateRecord(true));
  if (!t) {
    // Handing out the bare handle instead would not work: Traced expects a record behind it.
    saved.Close(real);
    return nullptr;
  }
  *t = {OPTICAL_HANDLE_TAG, h, {0, 0}, real};
  // The caller holds the record under the handle's type, so it must come back through the patched
  // table, whose wrappers unpack it.
  return reinterpret_cast<OpioDrive*>(t);
}

// The caller's routine gets its own context and the completion's arguments unchanged; the
// record goes first, and the hook's reference.
VOID PassOn(OpticalTracedCompletion* C, ULONG BlocksDone, BOOLEAN First, BOOLEAN Second) {
  // Routine, context and hook are copied out first because the record is freed before they are
  // used. After ReleaseHook the hook may be gone too, so the caller's routine runs last and needs
  // neither.
  OPTICAL_COMPLETION routine = C->Routine;
  PVOID context = C->Context;
  TraceHook* hook = C->Hook;
  C->Tag = 0;
  FreeRecord(true, C);
  ReleaseHook(hook);
  if (routine) routine(context, BlocksDone, First, Second);
}

// Reads and verifies end with (blocks done, success, status); writes with (blocks done,
// aborted, failed).
VOID ReadDone(PVOID Context, ULONG BlocksDone, BOOLEAN First, BOOLEAN Second, const CHAR* Name) {
  auto* c = static_cast<OpticalTracedCompletion*>(Context);
  TraceHook* hook = c->Hook;
  {
    // Takes up the number Transfer stored, so the two halves can be matched. Call 0x1A starts as
    // "Read AD=00000010 FC=8 <1A>" and ends as "<1A> Read | ok BC=8 RS=0". The inner block ends
    // the Call before PassOn lets the hook go.
    Call call(hook, Name, c->Call);
    call.EndLower(First);
    call.Dec(" BC=", BlocksDone);
    call.Dec(" RS=", Second & kRequestStatusMask);
    call.Finish();
  }
  PassOn(c, BlocksDone, First, Second);
}

VOID ReadCompletion(PVOID Context, ULONG BlocksDone, BOOLEAN First, BOOLEAN Second) {
  ReadDone(Context, BlocksDone, First, Second, "Read");
}

VOID VerifyCompletion(PVOID Context, ULONG BlocksDone, BOOLEAN First, BOOLEAN Second) {
  ReadDone(Context, BlocksDone, First, Second, "Verify");
}

VOID WriteCompletion(PVOID Context, ULONG BlocksDone, BOOLEAN First, BOOLEAN Second) {
  auto* c = static_cast<OpticalTracedCompletion*>(Context);
  TraceHook* hook = c->Hook;
  {
    Call call(hook, "Write", c->Call);
    // No verdict is printed, because First means aborted for a write: EndLower(First) would show
    // an aborted write as ok.
    call.End();
    call.Dec(" BC=", BlocksDone);
    call.Finish();
  }
  PassOn(c, BlocksDone, First, Second);
}

// Starts a transfer in place of the caller: Slot gets the traced completion and a record that
// keeps the caller's own routine and context. The parameter Traced hides the function of that name
// here.
VOID Transfer(const CHAR* Name, OPTICAL_TRANSFER Slot, OPTICAL_COMPLETION Traced, OpticalTracedHandle* T, ULONG Address,
              ULONG Count, PVOID Data, OpticalRequest* Request, OPTICAL_COMPLETION Completion, PVOID Context) {
  Call call(T->Hook, Name);
  call.Hex8(" AD=", Address);
  call.Dec(" FC=", Count);
  // The line is closed with the call's number before Slot runs, since the result belongs to the
  // completion and other calls may be traced in between.
  call.Detach();
  auto* c = static_cast<OpticalTracedCompletion*>(AllocateRecord(true));
  // Without a record the transfer still goes, and still completes to its caller, untraced.
  if (!c) return Slot(T->Real, Address, Count, Data, Request, Completion, Context);
  *c = {OPTICAL_HANDLE_TAG, T->Hook, Context, call.Number(), Completion};
  // This reference belongs to the record and PassOn drops it. It is taken before Slot, so that
  // even a completion running inside Slot finds it in place, and it keeps the hook alive past
  // Destroy.
  HoldHook(T->Hook);
  Slot(T->Real, Address, Count, Data, Request, Traced, c);
}

VOID Read(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* Request, OPTICAL_COMPLETION Completion,
          PVOID Context) {
  TRACED(O)
  (void)h;
  Transfer("Read", saved.Read, ReadCompletion, t, Address, Count, Data, Request, Completion, Context);
}

VOID Verify(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* Request,
            OPTICAL_COMPLETION Completion, PVOID Context) {
  TRACED(O)
  (void)h;
  Transfer("Verify", saved.Verify, VerifyCompletion, t, Address, Count, Data, Request, Completion, Context);
}

VOID Write(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* Request,
           OPTICAL_COMPLETION Completion, PVOID Context) {
  TRACED(O)
  (void)h;
  Transfer("Write", saved.Write, WriteCompletion, t, Address, Count, Data, Request, Completion, Context);
}

BOOLEAN EnterReadMode(OpioDrive* O) {
  TRACED(O, 0)
  (void)h;
  return Verdict("EnterReadMode", saved.EnterReadMode, t);
}

VOID ExitReadMode(OpioDrive* O) {
  TRACED(O)
  NameOnly("ExitReadMode", h, saved.ExitReadMode, t->Real);
}

BOOLEAN EnterWriteMode(OpioDrive* O) {
  TRACED(O, 0)
  (void)h;
  return Verdict("EnterWriteMode", saved.EnterWriteMode, t);
}

VOID ExitWriteMode(OpioDrive* O) {
  TRACED(O)
  NameOnly("ExitWriteMode", h, saved.ExitWriteMode, t->Real);
}

BOOLEAN WriteFiller(OpioDrive* O, ULONG Address, ULONG Count) {
  TRACED(O, 0)
  Call call(h, "WriteFiller");
  call.Hex8(" AD=", Address);
  call.Dec(" BC=", Count);
  BOOLEAN r = saved.WriteFiller(t->Real, Address, Count);
  call.EndLower(r);
  call.Finish();
  return r;
}

BOOLEAN WriteIsoImage(OpioDrive* O, ULONG ByteCount, const VOID* Data) {
  TRACED(O, 0)
  return NameOnly("WriteIsoImage", h, saved.WriteIsoImage, t->Real, ByteCount, Data);
}

// The drive slots: capabilities and status pass through untraced (they are polled).
ULONG GetDriveCaps(DRIVE D) {
  TraceHook* h = HookOf(D, g_OpticalSlot);
  // The wrapper is swapped in even where the drive had no routine, so the saved slot can be null;
  // the answer is then 0.
  return h && h->SavedSlots.GetDriveCaps ? h->SavedSlots.GetDriveCaps(D) : 0;
}

ULONGLONG GetDriveStatus(DRIVE D, ULONG* Status2) {
  TraceHook* h = HookOf(D, g_OpticalSlot);
  return h && h->SavedSlots.GetDriveStatus ? h->SavedSlots.GetDriveStatus(D, Status2) : 0;
}

BOOLEAN ReserveDevice(DRIVE D, ULONG Register, ULONG Mode) {
  ON_DRIVE(D, 0)
  Call call(h, "ReserveDevice");
  BOOLEAN r = h->SavedSlots.ReserveDevice(D, Register, Mode);
  call.EndLower(r);
  call.Finish();
  return r;
}

VOID ReleaseDevice(DRIVE D) {
  ON_DRIVE(D)
  NameOnly("ReleaseDevice", h, h->SavedSlots.ReleaseDevice, D);
}

BOOLEAN IsDeviceReserved(DRIVE D, CHAR* Owner) {
  ON_DRIVE(D, 0)
  Call call(h, "IsDeviceReserved");
  BOOLEAN r = h->SavedSlots.IsDeviceReserved(D, Owner);
  // As in the file-system hook, a true answer prints as error. The owner text is not traced here.
  call.EndLower(!r);
  call.Finish();
  return r;
}

// An exchange undoes itself: the first call puts the wrappers into the drive and the originals
// into the saved area, and the second, in Destroy, puts the originals back. The generic lambda is
// needed because the slots differ in type.
VOID SwapDriveSlots(DRIVE D, DriveOperationTable* Saved) {
  auto swap = [](auto& A, auto& B) {
    auto t = A;
    A = B;
    B = t;
  };
  swap(D->GetDriveCaps, Saved->GetDriveCaps);
  swap(D->Destroy, Saved->Destroy);
  swap(D->GetDriveStatus, Saved->GetDriveStatus);
  swap(D->ReserveDevice, Saved->ReserveDevice);
  swap(D->ReleaseDevice, Saved->ReleaseDevice);
  swap(D->IsDeviceReserved, Saved->IsDeviceReserved);
}

// The drive goes: the saved slots go back before the restored Destroy runs; the hook stays
// for the transfers that end inside it.
VOID Destroy(DRIVE D) {
  TraceHook* h = HookOf(D, g_OpticalSlot);
  if (!h) return;
  HookLine(h, "Destroy\n");
  *static_cast<OpticalIoTable*>(h->Table) = h->Saved.Optical;
  SwapDriveSlots(D, &h->SavedSlots);
  // With the slot data cleared, HookOf no longer finds this hook on the drive.
  SetFormatterSlotData(D, g_OpticalSlot, 0);
  if (D->Destroy) D->Destroy(D);
  // Drops the reference from CreateHook. If transfers are still out, the last of them to reach
  // PassOn deletes the hook. Only h is used here, as the drive has already been through its own
  // Destroy.
  ReleaseHook(h);
}

// The six Wrappers entries must match SwapDriveSlots. One set only here would not reach the drive,
// and one swapped only there would put a null pointer into it.
VOID InstallWrappers(OpticalIoTable* T, DriveOperationTable* Wrappers) {
  T->Abort = Abort;
  T->GetAppendAddress = GetAppendAddress;
  T->GetLastSessionAddresses = GetLastSessionAddresses;
  T->Close = Close;
  T->CloseSession = CloseSession;
  T->ClearError = ClearError;
  T->MarkFrameBad = MarkFrameBad;
  T->GetNextBadFrame = GetNextBadFrame;
  T->GetFormatSpeed = GetFormatSpeed;
  T->GetMetrics = GetMetrics;
  T->LockDriveTray = LockDriveTray;
  T->InitMedia = InitMedia;
  T->GetMetricsEx = GetMetricsEx;
  T->Open = Open;
  T->Read = Read;
  T->EnterReadMode = EnterReadMode;
  T->ExitReadMode = ExitReadMode;
  T->Verify = Verify;
  T->Write = Write;
  T->EnterWriteMode = EnterWriteMode;
  T->ExitWriteMode = ExitWriteMode;
  T->WriteFiller = WriteFiller;
  T->WriteIsoImage = WriteIsoImage;
  Wrappers->GetDriveCaps = GetDriveCaps;
  Wrappers->Destroy = Destroy;
  Wrappers->GetDriveStatus = GetDriveStatus;
  Wrappers->ReserveDevice = ReserveDevice;
  Wrappers->ReleaseDevice = ReleaseDevice;
  Wrappers->IsDeviceReserved = IsDeviceReserved;
}

}  // namespace

VOID OpticalConfigure(DRIVE D) {
  auto* table = reinterpret_cast<OpticalIoTable*>(GetOpticalHandle(D));
  // A second configuration must stop here: the table already holds the wrappers, and copying it
  // into Saved.Optical would make each of them call itself.
  if (!table || HookOf(D, g_OpticalSlot)) return;
  TraceHook* h = CreateHook(D, table, "OPTICALIO");
  if (!h) return;
  h->Tag = OPTICAL_HOOK_TAG;
  // The whole table is copied before InstallWrappers changes it in place; Destroy writes this copy
  // back.
  h->Saved.Optical = *table;
  // The wrappers go into the saved area first and are swapped into the drive, so that the
  // area then holds what the drive held.
  InstallWrappers(table, &h->SavedSlots);
  SwapDriveSlots(D, &h->SavedSlots);
  SetFormatterSlotData(D, g_OpticalSlot, reinterpret_cast<ULONG_PTR>(h));
}

}  // namespace dhk
