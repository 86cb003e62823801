// The block interface's hook ("diag:boio"): the drive's block table patched in place with
// wrappers that trace every call into the window "L: BLOCKIO", from the block layer's mount to
// the drive's Unmount.
#include <trace_bridge.h>

#include "hooks_data.h"

namespace dhk {

namespace {

// Puts tracing between a drive's block table and its callers. BlockMount saves the table and the
// drive's Unmount slot, then overwrites them with wrappers that log a call and pass it to the
// saved routine. Open gives out a tagged record in place of the real handle; wrappers taking a
// handle reach the hook and the real handle through it, while those taking a drive look the hook
// up by the drive's slot data. Write replaces the caller's completion with WriteDone, which logs
// the outcome and holds the hook until then. Unmount puts the saved slots back.
typedef VOID (*SET_FRAME_BLOCKS)(BoioCache*, ULONG Partition, ULONG Address, ULONG Blocks);

// The handle a caller holds is really a BlockTracedHandle, so its tag is checked before any other
// field is used. A null handle gives null, and the TRACED wrappers then return their default
// without reaching the layer.
BlockTracedHandle* Traced(BoioCache* C) {
  auto* t = reinterpret_cast<BlockTracedHandle*>(C);
  return t && t->Tag == BLOCK_HANDLE_TAG ? t : nullptr;
}

// The traced handle's hook and its saved table; a handle the hook never gave out is not served.
#define TRACED(C, ...)                    \
  BlockTracedHandle* t = Traced(C);       \
  if (!t) return __VA_ARGS__;             \
  TraceHook* h = t->Hook;                 \
  const BlockIoTable& saved = h->Saved.Block;

#define ON_DRIVE(D, ...)                          \
  TraceHook* h = HookOf(D, g_BlockSlot);          \
  if (!h) return __VA_ARGS__;                     \
  const BlockIoTable& saved = h->Saved.Block;

VOID Close(BoioCache* C) {
  TRACED(C)
  Call call(h, "Close");
  // Logs the real handle, as Open does, so that the two lines of one handle can be matched.
  call.Pointer(" ", t->Real);
  saved.Close(t->Real);
  call.End();
  call.Finish();
  // The tag is cleared before the record goes back, so it no longer reads as a live handle.
  t->Tag = 0;
  FreeRecord(false, t);
}

ULONG GetMetrics(DRIVE D, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* FrameBlocks2, ULONG* A, ULONG* B, ULONG* C,
                 ULONG* E) {
  // This call names a drive and no handle, so the hook comes from the drive's slot data and D is
  // passed on unchanged.
  ON_DRIVE(D, 0)
  Call call(h, "GetMetrics");
  ULONG r = saved.GetMetrics(D, BlockSize, FrameBlocks, FrameBlocks2, A, B, C, E);
  call.End();
  call.Dec(" BS=", Out(BlockSize));
  call.Dec(" AI=", Out(FrameBlocks));
  call.Dec(" FB=", Out(FrameBlocks2));
  // The results go out in two groups, each ended by its own Finish.
  call.Finish();
  call.Dec(" TF=", Out(A));
  call.Dec(" VT=", Out(B));
  call.Hex8(" VA=", Out(C));
  call.Dec(" ID=", Out(E));
  call.Finish();
  return r;
}

BOOLEAN InitMedia(BoioCache* C, ULONG Flags) {
  TRACED(C, 0)
  Call call(h, "InitMedia");
  call.Hex4(" MD=", Flags);
  BOOLEAN r = saved.InitMedia(t->Real, Flags);
  call.End(r);
  call.Finish();
  return r;
}

// A handle that cannot be wrapped is closed again: an untraced handle would not be served by
// the wrappers it reaches.
BoioCache* Open(DRIVE D) {
  ON_DRIVE(D, nullptr)
  Call call(h, "Open");
  BoioCache* real = saved.Open(D);
  call.End();
  call.Pointer(" ", real);
  call.Finish();
  // A failed open is still traced, and the caller gets the layer's null with no record allocated.
  if (!real) return nullptr;
  auto* t = static_cast<BlockTracedHandle*>(AllocateRecord(false));
  if (!t) {
    // Goes to the saved routine directly: the Close wrapper would turn away a handle that has no
    // record.
    saved.Close(real);
    return nullptr;
  }
  *t = {real, BLOCK_HANDLE_TAG, h};
  // The caller sees only this pointer and must hand it back through the wrappers; the layer's own
  // routines need t->Real.
  return reinterpret_cast<BoioCache*>(t);
}

// Shared body of GetFirstAddress and GetEndAddress, which differ only in the name, the label and
// the saved routine passed as Slot.
BOOLEAN OneAddress(const CHAR* Name, const CHAR* Tag, BOOLEAN (*Slot)(BoioCache*, ULONG, ULONG*), BlockTracedHandle* T,
                   ULONG Partition, ULONG* Address) {
  Call call(T->Hook, Name);
  call.Dec(" PA=", Partition);
  BOOLEAN r = Slot(T->Real, Partition, Address);
  call.End(r);
  // The address is logged only on success, because a failed call need not have set it.
  if (r) call.Hex8(Tag, Out(Address));
  call.Finish();
  return r;
}

BOOLEAN GetFirstAddress(BoioCache* C, ULONG Partition, ULONG* Address) {
  TRACED(C, 0)
  (void)h;
  // OneAddress takes the hook from t, which leaves the h declared by TRACED without a use here.
  return OneAddress("GetFirstAddress", " FA=", saved.GetFirstAddress, t, Partition, Address);
}

BOOLEAN GetEndAddress(BoioCache* C, ULONG Partition, ULONG* Address) {
  TRACED(C, 0)
  (void)h;
  return OneAddress("GetEndAddress", " EA=", saved.GetEndAddress, t, Partition, Address);
}

BOOLEAN GetAppendAddress(BoioCache* C, ULONG Partition, ULONG* First, ULONG* Second) {
  TRACED(C, 0)
  Call call(h, "GetAppendAddress");
  call.Dec(" PA=", Partition);
  BOOLEAN r = saved.GetAppendAddress(t->Real, Partition, First, Second);
  call.End(r);
  // A caller may pass null for either result; the pointer goes to the layer as it is, and only the
  // log entry is left out.
  if (r && First) call.Hex8(" AA=", *First);
  if (r && Second) call.Hex8(" DE=", *Second);
  call.Finish();
  return r;
}

VOID SetAppendAddress(BoioCache* C, ULONG Partition, ULONG Address) {
  TRACED(C)
  Call call(h, "SetAppendAddress");
  call.Dec(" PA=", Partition);
  call.Hex8(" AA=", Address);
  saved.SetAppendAddress(t->Real, Partition, Address);
  call.End();
  call.Finish();
}

BOOLEAN GetLastSessionAddresses(BoioCache* C, ULONG* Start, ULONG* Next, ULONG* Third) {
  TRACED(C, 0)
  Call call(h, "GetLastSessionAddresses");
  BOOLEAN r = saved.GetLastSessionAddresses(t->Real, Start, Next, Third);
  call.End(r);
  // On failure the line carries the result alone, without addresses.
  if (r) {
    call.Hex8(" SA=", Out(Start));
    call.Hex8(" EA=", Out(Next));
    call.Hex8(" BA=", Out(Third));
  }
  call.Finish();
  return r;
}

ULONG GetUsedFrames(BoioCache* C, ULONG Partition) {
  TRACED(C, 0)
  Call call(h, "GetUsedFrames");
  call.Dec(" PA=", Partition);
  ULONG r = saved.GetUsedFrames(t->Real, Partition);
  // The return value is a count and not a success flag, so it is logged as a number after End
  // instead of being given to End. GetFrameBlocks does the same.
  call.End();
  call.Dec(" ", r);
  call.Finish();
  return r;
}

BOOLEAN FindFilemark(BoioCache* C, ULONG Partition, ULONG Start, ULONG Direction, ULONG D) {
  TRACED(C, 0)
  Call call(h, "FindFilemark");
  call.Dec(" PA=", Partition);
  call.Hex8(" SA=", Start);
  // Any nonzero Direction is shown as +. D is passed on but not logged.
  call.Text(Direction ? " DI=+" : " DI=-");
  BOOLEAN r = saved.FindFilemark(t->Real, Partition, Start, Direction, D);
  call.End(r);
  call.Finish();
  return r;
}

VOID Flush(BoioCache* C) {
  TRACED(C)
  Call call(h, "Flush");
  saved.Flush(t->Real);
  call.End();
  call.Finish();
}

ULONG GetFrameBlocks(BoioCache* C, ULONG Partition, ULONG Address) {
  TRACED(C, 0)
  Call call(h, "GetFrameBlocks");
  call.Dec(" PA=", Partition);
  call.Hex8(" AD=", Address);
  ULONG r = saved.GetFrameBlocks(t->Real, Partition, Address);
  call.End();
  call.Dec(" ", r);
  call.Finish();
  return r;
}

// The layer has no entry here; the wrapper stands in the slot all the same.
VOID SetFrameBlocks(BoioCache* C, ULONG Partition, ULONG Address, ULONG Blocks) {
  TRACED(C)
  Call call(h, "SetFrameBlocks");
  call.Dec(" PA=", Partition);
  call.Hex8(" AD=", Address);
  call.Dec(" BC=", Blocks);
  // The table holds this slot as a plain pointer, hence the cast to the typed signature. When the
  // saved slot is empty the call is only traced, and the caller, getting no return value, sees no
  // difference.
  if (saved.SetFrameBlocks) reinterpret_cast<SET_FRAME_BLOCKS>(saved.SetFrameBlocks)(t->Real, Partition, Address, Blocks);
  call.End();
  call.Finish();
}

BOOLEAN CheckMetrics(BoioCache* C, ULONG A, ULONG B, ULONG E) {
  TRACED(C, 0)
  Call call(h, "CheckMetrics");
  // The arguments reach the layer but not the trace, which shows just the result.
  BOOLEAN r = saved.CheckMetrics(t->Real, A, B, E);
  call.End(r);
  call.Finish();
  return r;
}

PoolBufferRef* Read(BoioCache* C, ULONG Partition, ULONG Address, ULONG Frames, PVOID* Data, ULONG* Count) {
  TRACED(C, nullptr)
  Call call(h, "Read");
  call.Dec(" PA=", Partition);
  call.Hex8(" AD=", Address);
  call.Dec(" FC=", Frames);
  PoolBufferRef* r = saved.Read(t->Real, Partition, Address, Frames, Data, Count);
  call.End();
  // The buffer reference is returned unwrapped, so ReleaseReadBuffer can pass it straight on, and
  // its BH= value matches the pointer logged here.
  call.Pointer(" ", r);
  // The block count is read only when a buffer came back.
  if (r) call.Dec(" BC=", Out(Count));
  call.Finish();
  return r;
}

VOID ReleaseReadBuffer(BoioCache* C, PoolBufferRef* Buffer) {
  TRACED(C)
  Call call(h, "ReleaseReadBuffer");
  call.Pointer(" BH=", Buffer);
  saved.ReleaseReadBuffer(t->Real, Buffer);
  call.End();
  call.Finish();
}

// Shared body for slots that take just the handle and return a flag: Rewind and
// CloseSessionFinalLeadout.
BOOLEAN NoArguments(const CHAR* Name, BOOLEAN (*Slot)(BoioCache*), BlockTracedHandle* T) {
  Call call(T->Hook, Name);
  BOOLEAN r = Slot(T->Real);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN Rewind(BoioCache* C) {
  TRACED(C, 0)
  (void)h;
  return NoArguments("Rewind", saved.Rewind, t);
}

BOOLEAN CloseSession(BoioCache* C, BOOLEAN Final) {
  TRACED(C, 0)
  Call call(h, "CloseSession");
  if (Final) call.Text(" FINALIZE");
  BOOLEAN r = saved.CloseSession(t->Real, Final);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN CloseSessionFinalLeadout(BoioCache* C) {
  TRACED(C, 0)
  (void)h;
  return NoArguments("CloseSessionFinalLeadout", saved.CloseSessionFinalLeadout, t);
}

// Runs in place of the caller's completion, with the record made by Write as its Context. It logs
// the outcome, gives up the record and the hook, and then calls the caller's routine with the
// caller's own context and the results unchanged.
VOID WriteDone(PVOID Context, BlockBufferRecord* Record, ULONG SortKey, ULONG Partition, ULONG Address, ULONG Blocks,
               ULONG BlocksDone, ULONG Aborted, ULONG Zero, ULONG Failed) {
  auto* c = static_cast<BlockTracedCompletion*>(Context);
  TraceHook* hook = c->Hook;
  {
    // Uses the number saved by Write, which ties this line to the call that queued the write. The
    // inner scope destroys the Call before ReleaseHook, since the hook it works on may go away
    // there.
    Call call(hook, "Write", c->Call);
    call.End();
    call.Pointer(" BH=", Record);
    call.Dec(" SK=", SortKey);
    call.Dec(" PA=", Partition);
    call.Hex8(" AD=", Address);
    // BC= shows the blocks completed, not the number asked for; the caller's routine receives
    // both.
    call.Dec(" BC=", BlocksDone);
    call.Dec(" AB=", Aborted);
    if (Failed) call.Text(" EW");
    call.Finish();
  }
  // Copied out because the record is freed before the caller's routine runs.
  BLOCK_WRITE_COMPLETION routine = c->Routine;
  PVOID context = c->Context;
  c->Tag = 0;
  FreeRecord(false, c);
  ReleaseHook(hook);
  // A write may have been queued without a routine; it is then traced and ends here.
  if (routine) routine(context, Record, SortKey, Partition, Address, Blocks, BlocksDone, Aborted, Zero, Failed);
}

VOID Write(BoioCache* C, BlockBufferRecord* Record, ULONG Frames, BLOCK_WRITE_COMPLETION Routine, PVOID Context) {
  TRACED(C)
  Call call(h, "Write");
  call.Pointer(" BH=", Record);
  call.Dec(" FC=", Frames);
  // The call ends in WriteDone and not in this function. Detaching, filling the record and holding
  // the hook all come before saved.Write, so everything is in place should the completion run
  // before that call returns.
  call.Detach();
  auto* c = static_cast<BlockTracedCompletion*>(AllocateRecord(false));
  // Without a record the write still goes, and still completes to its caller, untraced.
  if (!c) return saved.Write(t->Real, Record, Frames, Routine, Context);
  *c = {Routine, BLOCK_HANDLE_TAG, h, Context, call.Number()};
  // One reference for each traced write, given back by WriteDone, so the hook outlasts an Unmount
  // that comes while the write is still queued.
  HoldHook(h);
  saved.Write(t->Real, Record, Frames, WriteDone, c);
}

BlockBufferRecord* GetWriteBuffer(BoioCache* C, ULONG SortKey, ULONG Partition, ULONG Address, ULONG Frames,
                                  PVOID* Data, ULONG* Blocks) {
  TRACED(C, nullptr)
  Call call(h, "GetWriteBuffer");
  call.Dec(" SK=", SortKey);
  call.Dec(" PA=", Partition);
  call.Hex8(" AD=", Address);
  call.Dec(" FC=", Frames);
  BlockBufferRecord* r = saved.GetWriteBuffer(t->Real, SortKey, Partition, Address, Frames, Data, Blocks);
  call.End();
  // The layer's own record is returned, not a wrapped one. Write, RelocateWriteBuffer and
  // ReleaseWriteBuffer therefore log the same pointer as BH=, which lets a buffer be followed
  // through the trace.
  call.Pointer(" ", r);
  if (r) call.Dec(" BC=", Out(Blocks));
  call.Finish();
  return r;
}

VOID ReleaseWriteBuffer(BoioCache* C, BlockBufferRecord* Record) {
  TRACED(C)
  Call call(h, "ReleaseWriteBuffer");
  call.Pointer(" BH=", Record);
  saved.ReleaseWriteBuffer(t->Real, Record);
  call.End();
  call.Finish();
}

VOID RelocateWriteBuffer(BoioCache* C, BlockBufferRecord* Record, ULONG Partition, ULONG Address) {
  TRACED(C)
  Call call(h, "RelocateWriteBuffer");
  call.Pointer(" BH=", Record);
  // Partition and Address are the buffer's new place; the line does not show the old one.
  call.Dec(" PA=", Partition);
  call.Hex8(" AD=", Address);
  saved.RelocateWriteBuffer(t->Real, Record, Partition, Address);
  call.End();
  call.Finish();
}

BOOLEAN PrepareForWrites(BoioCache* C, ULONG Partition, ULONG Address) {
  TRACED(C, 0)
  Call call(h, "PrepareForWrites");
  call.Dec(" PA=", Partition);
  call.Hex8(" AD=", Address);
  BOOLEAN r = saved.PrepareForWrites(t->Real, Partition, Address);
  call.End(r);
  call.Finish();
  return r;
}

// This wrapper and the ones after it, up to WriteIsoImage, leave the call to NameOnly, giving it
// the saved routine and the arguments. Routine and Context are not replaced, so the layer calls
// the filter directly, and the filter pointer it returns is the one UninstallReadAheadFilter later
// passes back.
PVOID InstallReadAheadFilter(BoioCache* C, READ_AHEAD_FILTER Routine, PVOID Context) {
  TRACED(C, nullptr)
  return NameOnly("InstallReadAheadFilter", h, saved.InstallReadAheadFilter, t->Real, Routine, Context);
}

VOID UninstallReadAheadFilter(BoioCache* C, PVOID Filter) {
  TRACED(C)
  NameOnly("UninstallReadAheadFilter", h, saved.UninstallReadAheadFilter, t->Real, Filter);
}

BOOLEAN GetNextDefectAddress(BoioCache* C, ULONG Partition, ULONG Address, ULONG* Next, ULONG* Mask) {
  TRACED(C, 0)
  return NameOnly("GetNextDefectAddress", h, saved.GetNextDefectAddress, t->Real, Partition, Address, Next, Mask);
}

VOID YieldToBackgroundFormat(BoioCache* C, ULONG Partition, ULONG Address) {
  TRACED(C)
  NameOnly("YieldToBackgroundFormat", h, saved.YieldToBackgroundFormat, t->Real, Partition, Address);
}

VOID MarkFrameBad(BoioCache* C, ULONG Partition, ULONG Address) {
  TRACED(C)
  NameOnly("MarkFrameBad", h, saved.MarkFrameBad, t->Real, Partition, Address);
}

// Takes the drive as GetMetrics does, so it needs no open handle but does need the hook in the
// drive's slot data.
VOID GetMetricsEx(DRIVE D, MediaMetrics* Out) {
  ON_DRIVE(D)
  NameOnly("GetMetricsEx", h, saved.GetMetricsEx, D, Out);
}

VOID GetUnformattedRegion(BoioCache* C, ULONG Partition, ULONG* Begin, ULONG* End) {
  TRACED(C)
  NameOnly("GetUnformattedRegion", h, saved.GetUnformattedRegion, t->Real, Partition, Begin, End);
}

VOID SetUnformattedRegion(BoioCache* C, ULONG Partition, ULONG Begin, ULONG End) {
  TRACED(C)
  NameOnly("SetUnformattedRegion", h, saved.SetUnformattedRegion, t->Real, Partition, Begin, End);
}

BOOLEAN VerifyMedia(BoioCache* C) {
  TRACED(C, 0)
  return NameOnly("VerifyMedia", h, saved.VerifyMedia, t->Real);
}

BOOLEAN WriteIsoImage(BoioCache* C, ULONG ByteCount, const VOID* Data) {
  TRACED(C, 0)
  return NameOnly("WriteIsoImage", h, saved.WriteIsoImage, t->Real, ByteCount, Data);
}

// The drive's dismount takes the hook down: the saved slots go back before the restored
// Unmount runs. The hook itself stays until that Unmount has drained the writes still queued,
// whose completions come through it.
ULONG Unmount(DRIVE D, ULONG Flags) {
  TraceHook* h = HookOf(D, g_BlockSlot);
  // Without a hook there is no saved Unmount to pass the call to.
  if (!h) return 0;
  HookLine(h, "Unmount\n");
  *static_cast<BlockIoTable*>(h->Table) = h->Saved.Block;
  D->Unmount = h->SavedSlots.Unmount;
  // With the slot data cleared, BlockMount no longer takes the drive for one already hooked and
  // can attach to it again.
  SetFormatterSlotData(D, g_BlockSlot, 0);
  // Called through the slot just restored; a drive that had no Unmount before the hook gives 0.
  ULONG r = D->Unmount ? D->Unmount(D, Flags) : 0;
  ReleaseHook(h);
  return r;
}

// The table must already be copied to h->Saved, since the wrappers call through that copy. A slot
// not assigned here would keep the layer's routine and go untraced.
VOID InstallWrappers(BlockIoTable* T) {
  T->Close = Close;
  T->GetMetrics = GetMetrics;
  T->InitMedia = InitMedia;
  T->Open = Open;
  T->GetFirstAddress = GetFirstAddress;
  T->GetEndAddress = GetEndAddress;
  T->GetAppendAddress = GetAppendAddress;
  T->SetAppendAddress = SetAppendAddress;
  T->GetLastSessionAddresses = GetLastSessionAddresses;
  T->GetUsedFrames = GetUsedFrames;
  T->FindFilemark = FindFilemark;
  T->Flush = Flush;
  T->GetFrameBlocks = GetFrameBlocks;
  // Set even when the layer left the slot empty, so a caller testing it for null finds it filled;
  // SetFrameBlocks checks the saved value itself.
  T->SetFrameBlocks = reinterpret_cast<PVOID>(SetFrameBlocks);
  T->CheckMetrics = CheckMetrics;
  T->Read = Read;
  T->ReleaseReadBuffer = ReleaseReadBuffer;
  T->Rewind = Rewind;
  T->CloseSession = CloseSession;
  T->CloseSessionFinalLeadout = CloseSessionFinalLeadout;
  T->Write = Write;
  T->GetWriteBuffer = GetWriteBuffer;
  T->ReleaseWriteBuffer = ReleaseWriteBuffer;
  T->RelocateWriteBuffer = RelocateWriteBuffer;
  T->PrepareForWrites = PrepareForWrites;
  T->InstallReadAheadFilter = InstallReadAheadFilter;
  T->UninstallReadAheadFilter = UninstallReadAheadFilter;
  T->GetNextDefectAddress = GetNextDefectAddress;
  T->YieldToBackgroundFormat = YieldToBackgroundFormat;
  T->MarkFrameBad = MarkFrameBad;
  T->GetMetricsEx = GetMetricsEx;
  T->GetUnformattedRegion = GetUnformattedRegion;
  T->SetUnformattedRegion = SetUnformattedRegion;
  T->VerifyMedia = VerifyMedia;
  T->WriteIsoImage = WriteIsoImage;
}

}  // namespace

ULONG BlockMount(DRIVE D, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*) {
  auto* table = reinterpret_cast<BlockIoTable*>(GetBlockHandle(D));
  // Declines a drive without a block table and one that is already hooked. Hooking twice would
  // save the wrappers as the originals, and each wrapper would then call itself without end.
  if (!table || HookOf(D, g_BlockSlot)) return FORMATTER_DECLINED;
  TraceHook* h = CreateHook(D, table, "BLOCKIO");
  if (!h) return FORMATTER_DECLINED;
  HookLine(h, "Mount\n");
  // Both copies must be taken before the slots are overwritten, because they are the only way back
  // to the layer's routines.
  h->Saved.Block = *table;
  h->SavedSlots.Unmount = D->Unmount;
  InstallWrappers(table);
  D->Unmount = Unmount;
  // Wrappers that take a drive find the hook through this value; a handle from Open carries the
  // hook in its own record.
  SetFormatterSlotData(D, g_BlockSlot, reinterpret_cast<ULONG_PTR>(h));
  return FORMATTER_ATTACHED;
}

}  // namespace dhk
