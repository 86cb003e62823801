// The file-system hook ("diag:ifsd"): 35 file-system slots of the drive wrapped after the
// mounted formatter installed its own, traced into the window "L: IFSD" until the dismount.
#include <trace_bridge.h>

#include <cstddef>

#include "hooks_data.h"

namespace dhk {

namespace {

// The owner text IsDeviceReserved fills is at most this long.
constexpr ULONG kOwnerText = 64;
// ShortName arrives without a size, so Entry reads it up to its terminator or 13 units, whichever
// comes first.
constexpr ULONG kShortName = 13;

#define SLOT(Name) offsetof(DriveOperationTable, Name)
// These offsets tell CopySlots what to save and put back, and they must name the same slots as
// InstallWrappers. A slot wrapped there but left out here would have a zeroed entry in SavedSlots
// for its wrapper to call, and would still point at the wrapper after the dismount.
constexpr size_t kWrapped[] = {
    SLOT(Abort),        SLOT(Flush),        SLOT(Rewind),          SLOT(Unmount),         SLOT(Utility),
    SLOT(ReserveDevice), SLOT(ReleaseDevice), SLOT(IsDeviceReserved), SLOT(CreateDir),   SLOT(DeleteDir),
    SLOT(GetAttribs),   SLOT(SetAttribs),   SLOT(Close),           SLOT(Commit),          SLOT(Create),
    SLOT(Delete),       SLOT(Exists),       SLOT(GetExtent),       SLOT(InitFind),        SLOT(FindNext),
    SLOT(ParseName),    SLOT(Open),         SLOT(Read),            SLOT(Rename),          SLOT(GetSize),
    SLOT(SetSize),      SLOT(Write),        SLOT(GetMediaInfo),    SLOT(SetMediaInfo),    SLOT(GetMediaMetrics),
    SLOT(GetMediaStats), SLOT(GetAppendAddress), SLOT(FindFilemark), SLOT(GetFrameBlocks), SLOT(DirectRead)};
#undef SLOT
// The count catches a dropped or added entry, but not one slot listed twice in place of another.
static_assert(sizeof(kWrapped) / sizeof(kWrapped[0]) == 35);

// Finds the drive's hook and names its saved slots for the wrapper body. Without a hook there is
// no saved slot to pass the call to, so the wrapper returns the macro's second argument, or
// nothing in a VOID function.
#define ON_DRIVE(D, ...)                             \
  TraceHook* h = HookOf(D, g_FileSystemSlot);        \
  if (!h) return __VA_ARGS__;                        \
  const DriveOperationTable& saved = h->SavedSlots;

// A null pointer and a stored 0 both come out as 0, so the trace cannot tell them apart.
ULONG Out(const ULONG* Value) { return Value ? *Value : 0; }
// Keeps the low 32 bits of a handle as its ID: 0x180001234 becomes 0x80001234, which Dec prints as
// 2147488308.
ULONG Low(const VOID* Value) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Value)); }

// The Call starts the line before Slot runs, so a traced call made inside Slot lands between this
// call's name and its result. The slot's answer goes back unchanged.
BOOLEAN Verdict(const CHAR* Name, TraceHook* H, BOOLEAN (*Slot)(DRIVE), DRIVE D) {
  Call call(H, Name);
  BOOLEAN r = Slot(D);
  call.End(r);
  call.Finish();
  return r;
}

// The path is collected before Slot runs, so the line shows it as the caller passed it. A path of
// two components gives a line such as: Exists FN="\DIR\A.TXT" | OK
BOOLEAN PathVerdict(const CHAR* Name, TraceHook* H, BOOLEAN (*Slot)(DRIVE, PathRecord*), DRIVE D, PathRecord* Path) {
  Call call(H, Name);
  call.Path(" FN=", Path);
  BOOLEAN r = Slot(D, Path);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN Abort(DRIVE D) {
  ON_DRIVE(D, 0)
  return Verdict("Abort", h, saved.Abort, D);
}

BOOLEAN Flush(DRIVE D) {
  ON_DRIVE(D, 0)
  return Verdict("Flush", h, saved.Flush, D);
}

BOOLEAN Rewind(DRIVE D) {
  ON_DRIVE(D, 0)
  return Verdict("Rewind", h, saved.Rewind, D);
}

BOOLEAN Utility(DRIVE D, ULONG Type, ULONG Flags, const CHAR* Text) {
  ON_DRIVE(D, 0)
  Call call(h, "Utility");
  call.Dec(" OT=", Type);
  call.Dec(" SW=", Flags);
  // The test leaves the ST= field out for a null text, where Narrow would print NULL. A longer
  // text ends after kOwnerText characters.
  if (Text) call.Narrow(" ST=", Text, kOwnerText);
  BOOLEAN r = saved.Utility(D, Type, Flags, Text);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN ReserveDevice(DRIVE D, ULONG Register, ULONG Mode) {
  ON_DRIVE(D, 0)
  Call call(h, "ReserveDevice");
  BOOLEAN r = saved.ReserveDevice(D, Register, Mode);
  call.End(r);
  call.Finish();
  return r;
}

VOID ReleaseDevice(DRIVE D) {
  ON_DRIVE(D)
  NameOnly("ReleaseDevice", h, saved.ReleaseDevice, D);
}

BOOLEAN IsDeviceReserved(DRIVE D, CHAR* Owner) {
  ON_DRIVE(D, 0)
  Call call(h, "IsDeviceReserved");
  BOOLEAN r = saved.IsDeviceReserved(D, Owner);
  if (Owner) call.Narrow(" OWNER=", Owner, kOwnerText);
  // The verdict is negated for the trace only: a true answer prints as error and a false one as
  // OK, while the caller gets r as the slot gave it.
  call.End(!r);
  call.Finish();
  return r;
}

BOOLEAN CreateDir(DRIVE D, PathRecord* Path, LONG Time) {
  ON_DRIVE(D, 0)
  Call call(h, "CreateDir");
  call.Path(" FN=", Path);
  // The cast makes a negative time print as its unsigned value: -1 shows as 4294967295.
  call.Dec(" TI=", ULONG(Time));
  BOOLEAN r = saved.CreateDir(D, Path, Time);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN DeleteDir(DRIVE D, PathRecord* Path) {
  ON_DRIVE(D, 0)
  return PathVerdict("DeleteDir", h, saved.DeleteDir, D, Path);
}

BOOLEAN Exists(DRIVE D, PathRecord* Path) {
  ON_DRIVE(D, 0)
  return PathVerdict("Exists", h, saved.Exists, D, Path);
}

// The names and values a listing or an attribute query gives back.
VOID Entry(Call& C, const WCHAR* LongName, ULONG LongNameSize, const WCHAR* ShortName, const ULONG* Attributes,
           const LONG* Time, const ULONGLONG* Size) {
  // LongNameSize bounds the read, since the name need not be terminated inside its buffer; a size
  // of 0 leaves nothing to read.
  if (LongName && LongNameSize) C.Wide(" LN=", LongName, LongNameSize);
  if (ShortName) C.Wide(" SN=", ShortName, kShortName);
  C.Dec(" FL=", Out(Attributes));
  C.Dec(" MT=", Time ? ULONG(*Time) : 0);
  // Only the low 32 bits are traced: a size of 5368709120 (0x140000000) shows as 1073741824.
  C.Dec(" FS=", Size ? ULONG(*Size) : 0);
}

BOOLEAN GetAttribs(DRIVE D, PathRecord* Path, WCHAR* LongName, ULONG LongNameSize, WCHAR* ShortName,
                   ULONG* Attributes, ULONG Reserved, LONG* Time, ULONGLONG* Size) {
  ON_DRIVE(D, 0)
  Call call(h, "GetAttribs");
  call.Path(" FN=", Path);
  BOOLEAN r = saved.GetAttribs(D, Path, LongName, LongNameSize, ShortName, Attributes, Reserved, Time, Size);
  call.End(r);
  // The output buffers are read only after a success, since a failed call need not have filled
  // them. They follow End, so results stand to the right of the bar.
  if (r) Entry(call, LongName, LongNameSize, ShortName, Attributes, Time, Size);
  call.Finish();
  return r;
}

BOOLEAN SetAttribs(DRIVE D, PathRecord* Path, ULONG Reserved, UCHAR Attributes) {
  ON_DRIVE(D, 0)
  Call call(h, "SetAttribs");
  call.Path(" FN=", Path);
  call.Dec(" FA=", Attributes);
  call.Dec(" FO=", Reserved);
  BOOLEAN r = saved.SetAttribs(D, Path, Reserved, Attributes);
  call.End(r);
  call.Finish();
  return r;
}

// The slot returns nothing, so End writes the bare bar without a verdict. Time is read before Slot
// gets the pointer, so the line shows the value handed in, cut to its low 32 bits: 0x112345678
// prints as 12345678.
VOID FileTimeCall(const CHAR* Name, TraceHook* H, VOID (*Slot)(DRIVE, DRIVE_FILE, LONGLONG*), DRIVE D, DRIVE_FILE File,
                  LONGLONG* Time) {
  Call call(H, Name);
  call.Dec(" ID=", Low(File));
  if (Time) call.Hex8(" TI=", ULONG(*Time));
  Slot(D, File, Time);
  call.End();
  call.Finish();
}

VOID Close(DRIVE D, DRIVE_FILE File, LONGLONG* Time) {
  ON_DRIVE(D)
  FileTimeCall("Close", h, saved.Close, D, File, Time);
}

VOID Commit(DRIVE D, DRIVE_FILE File, LONGLONG* Time) {
  ON_DRIVE(D)
  FileTimeCall("Commit", h, saved.Commit, D, File, Time);
}

DRIVE_FILE Create(DRIVE D, PathRecord* Path, LONG Time) {
  ON_DRIVE(D, nullptr)
  Call call(h, "Create");
  call.Path(" FN=", Path);
  call.Hex8(" TI=", ULONG(Time));
  DRIVE_FILE r = saved.Create(D, Path, Time);
  call.End();
  // With an empty tag the handle follows the bar directly: 0x20 ends the line with " |32", and a
  // null handle with " |0".
  call.Dec("", Low(r));
  call.Finish();
  return r;
}

BOOLEAN Delete(DRIVE D, PathRecord* Path, ULONG Mask) {
  ON_DRIVE(D, 0)
  Call call(h, "Delete");
  call.Path(" FN=", Path);
  call.Dec(" FL=", Mask);
  BOOLEAN r = saved.Delete(D, Path, Mask);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN GetExtent(DRIVE D, DRIVE_FILE File, ULONG* KeyLow, ULONG* KeyHigh, ULONG* Offset, ULONG* Length) {
  ON_DRIVE(D, 0)
  Call call(h, "GetExtent");
  call.Dec(" ID=", Low(File));
  BOOLEAN r = saved.GetExtent(D, File, KeyLow, KeyHigh, Offset, Length);
  call.End(r);
  // The four outputs are read only after a success, and Out lets a null pointer among them print
  // as 0.
  if (r) {
    call.Dec(" KL=", Out(KeyLow));
    call.Dec(" KH=", Out(KeyHigh));
    call.Dec(" OF=", Out(Offset));
    call.Dec(" LE=", Out(Length));
  }
  call.Finish();
  return r;
}

BOOLEAN InitFind(DRIVE D, PathRecord* Path, ULONG* CursorLow, ULONG* CursorHigh) {
  ON_DRIVE(D, 0)
  Call call(h, "InitFind");
  call.Path(" FN=", Path);
  BOOLEAN r = saved.InitFind(D, Path, CursorLow, CursorHigh);
  call.End(r);
  if (r) {
    call.Dec(" CL=", Out(CursorLow));
    call.Dec(" IN=", Out(CursorHigh));
  }
  call.Finish();
  return r;
}

BOOLEAN FindNext(DRIVE D, ULONG* CursorLow, ULONG* CursorHigh, WCHAR* LongName, ULONG LongNameSize, WCHAR* ShortName,
                 ULONG* Attributes, ULONG Reserved, LONG* Time, ULONGLONG* Size) {
  ON_DRIVE(D, 0)
  Call call(h, "FindNext");
  // The slot takes the cursor by pointer and can move it, so it is read here before the call and
  // again afterwards. A line therefore carries CL= and IN= twice, first the position asked from,
  // then the one left behind.
  call.Dec(" CL=", Out(CursorLow));
  call.Dec(" IN=", Out(CursorHigh));
  BOOLEAN r = saved.FindNext(D, CursorLow, CursorHigh, LongName, LongNameSize, ShortName, Attributes, Reserved, Time, Size);
  call.End(r);
  if (r) Entry(call, LongName, LongNameSize, ShortName, Attributes, Time, Size);
  // Printed after a failure too, unlike the entry's fields, so the end of a listing also shows its
  // cursor.
  call.Dec(" CL=", Out(CursorLow));
  call.Dec(" IN=", Out(CursorHigh));
  call.Finish();
  return r;
}

BOOLEAN ParseName(DRIVE D, PathRecord* Path, PARSE_NAME_CALLBACK Callback, PVOID Context) {
  ON_DRIVE(D, 0)
  Call call(h, "ParseName");
  call.Path(" FN=", Path);
  // Callback and Context go to the slot untouched. If the callback makes a traced call on this
  // drive, that call breaks this line off with this call's number, and End then resumes it on a
  // new line under the same number.
  BOOLEAN r = saved.ParseName(D, Path, Callback, Context);
  call.End(r);
  call.Finish();
  return r;
}

DRIVE_FILE Open(DRIVE D, PathRecord* Path) {
  ON_DRIVE(D, nullptr)
  Call call(h, "Open");
  call.Path(" FN=", Path);
  DRIVE_FILE r = saved.Open(D, Path);
  call.End();
  call.Dec("", Low(r));
  call.Finish();
  return r;
}

BOOLEAN Read(DRIVE D, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, VOID* Buffer, ULONG Count) {
  ON_DRIVE(D, 0)
  Call call(h, "Read");
  call.Dec(" ID=", Low(File));
  // The trace has only the low half of the offset: 4 GB + 512 shows as OF=512. The slot still gets
  // both halves.
  call.Dec(" OF=", OffsetLow);
  call.Dec(" CT=", Count);
  BOOLEAN r = saved.Read(D, File, OffsetLow, OffsetHigh, Buffer, Count);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN Rename(DRIVE D, PathRecord* NewPath, PathRecord* OldPath) {
  ON_DRIVE(D, 0)
  Call call(h, "Rename");
  call.Path(" NN=", NewPath);
  call.Path(" ON=", OldPath);
  // The new path comes before the old one. Both have the same type, so the compiler would not
  // notice them swapped.
  BOOLEAN r = saved.Rename(D, NewPath, OldPath);
  call.End(r);
  call.Finish();
  return r;
}

ULONGLONG GetSize(DRIVE D, DRIVE_FILE File) {
  ON_DRIVE(D, 0)
  Call call(h, "GetSize");
  call.Dec(" ID=", Low(File));
  ULONGLONG r = saved.GetSize(D, File);
  call.End();
  // The caller gets the full 64-bit size; only the trace is cut to 32 bits.
  call.Dec("", ULONG(r));
  call.Finish();
  return r;
}

BOOLEAN SetSize(DRIVE D, DRIVE_FILE File, ULONG SizeLow, ULONG SizeHigh) {
  ON_DRIVE(D, 0)
  Call call(h, "SetSize");
  call.Dec(" ID=", Low(File));
  call.Dec(" FS=", SizeLow);
  BOOLEAN r = saved.SetSize(D, File, SizeLow, SizeHigh);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN Write(DRIVE D, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, const VOID* Buffer, ULONG Count,
              ULONG Reserved) {
  ON_DRIVE(D, 0)
  Call call(h, "Write");
  call.Dec(" ID=", Low(File));
  call.Dec(" OF=", OffsetLow);
  call.Dec(" CT=", Count);
  BOOLEAN r = saved.Write(D, File, OffsetLow, OffsetHigh, Buffer, Count, Reserved);
  call.End(r);
  call.Finish();
  return r;
}

VOID GetMediaInfo(DRIVE D, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* FormatName, ULONG FormatNameSize) {
  ON_DRIVE(D)
  Call call(h, "GetMediaInfo");
  saved.GetMediaInfo(D, Value, Label, LabelSize, FormatName, FormatNameSize);
  call.End();
  // The slot has no result to test, so the outputs are read on each call. Here ID= is Value and
  // not a file handle, and FN= is the format name and not a path.
  call.Dec(" ID=", Out(Value));
  if (Label && LabelSize) call.Wide(" LA=", Label, LabelSize);
  if (FormatName && FormatNameSize) call.Narrow(" FN=", FormatName, FormatNameSize);
  call.Finish();
}

BOOLEAN SetMediaInfo(DRIVE D, const WCHAR* Label) {
  ON_DRIVE(D, 0)
  Call call(h, "SetMediaInfo");
  // Label comes without a size, so PATH_MAX_CHARACTERS bounds the read if no terminator comes
  // sooner.
  if (Label) call.Wide(" LA=", Label, PATH_MAX_CHARACTERS);
  BOOLEAN r = saved.SetMediaInfo(D, Label);
  call.End(r);
  call.Finish();
  return r;
}

// Inside this body the parameter Out hides the helper function of the same name.
VOID GetMediaMetrics(DRIVE D, MediaMetrics* Out) {
  ON_DRIVE(D)
  NameOnly("GetMediaMetrics", h, saved.GetMediaMetrics, D, Out);
}

VOID GetMediaStats(DRIVE D, MediaStats* Out) {
  ON_DRIVE(D)
  NameOnly("GetMediaStats", h, saved.GetMediaStats, D, Out);
}

BOOLEAN GetAppendAddress(DRIVE D, ULONG Value, ULONG* Address) {
  ON_DRIVE(D, 0)
  Call call(h, "GetAppendAddress");
  // Only the verdict is traced; the address goes to the caller without being printed.
  BOOLEAN r = saved.GetAppendAddress(D, Value, Address);
  call.End(r);
  call.Finish();
  return r;
}

BOOLEAN FindFilemark(DRIVE D, ULONG A, ULONG B, ULONG C, ULONG* Address) {
  ON_DRIVE(D, 0)
  Call call(h, "FindFilemark");
  BOOLEAN r = saved.FindFilemark(D, A, B, C, Address);
  call.End(r);
  call.Finish();
  return r;
}

ULONG GetFrameBlocks(DRIVE D, ULONG A, ULONG B) {
  ON_DRIVE(D, 0)
  return NameOnly("GetFrameBlocks", h, saved.GetFrameBlocks, D, A, B);
}

BOOLEAN DirectRead(DRIVE D, ULONG A, ULONG B, ULONG C, ULONG E, ULONG F) {
  ON_DRIVE(D, 0)
  Call call(h, "DirectRead");
  BOOLEAN r = saved.DirectRead(D, A, B, C, E, F);
  call.End(r);
  call.Finish();
  return r;
}

// Copies pointer by pointer at the listed offsets, so slots outside kWrapped keep what they hold.
// The mount uses it from drive to hook and the dismount from hook to drive.
VOID CopySlots(DriveOperationTable* To, const DriveOperationTable* From) {
  for (size_t offset : kWrapped)
    RtlCopyMemory(reinterpret_cast<UCHAR*>(To) + offset, reinterpret_cast<const UCHAR*>(From) + offset, sizeof(PVOID));
}

// Written without ON_DRIVE and Call because it takes the hook apart: the slots must be back and
// the drive's slot data cleared before the formatter's own Unmount runs.
ULONG Unmount(DRIVE D, ULONG Flags) {
  TraceHook* h = HookOf(D, g_FileSystemSlot);
  if (!h) return 0;
  HookLine(h, "Unmount\n");
  CopySlots(D, &h->SavedSlots);
  SetFormatterSlotData(D, g_FileSystemSlot, 0);
  // After CopySlots this is the formatter's routine. Without the copy it would still be this
  // wrapper, which would find no hook and return 0 with nothing dismounted.
  ULONG r = D->Unmount ? D->Unmount(D, Flags) : 0;
  // Gives up the reference from CreateHook. If a traced call is still under way, its own reference
  // keeps the hook until that call ends.
  ReleaseHook(h);
  return r;
}

// Must run after the slots are saved; otherwise SavedSlots would hold these wrappers and they
// would call themselves without end.
VOID InstallWrappers(DRIVE D) {
  D->Abort = Abort;
  D->Flush = Flush;
  D->Rewind = Rewind;
  D->Unmount = Unmount;
  D->Utility = Utility;
  D->ReserveDevice = ReserveDevice;
  D->ReleaseDevice = ReleaseDevice;
  D->IsDeviceReserved = IsDeviceReserved;
  D->CreateDir = CreateDir;
  D->DeleteDir = DeleteDir;
  D->GetAttribs = GetAttribs;
  D->SetAttribs = SetAttribs;
  D->Close = Close;
  D->Commit = Commit;
  D->Create = Create;
  D->Delete = Delete;
  D->Exists = Exists;
  D->GetExtent = GetExtent;
  D->InitFind = InitFind;
  D->FindNext = FindNext;
  D->ParseName = ParseName;
  D->Open = Open;
  D->Read = Read;
  D->Rename = Rename;
  D->GetSize = GetSize;
  D->SetSize = SetSize;
  D->Write = Write;
  D->GetMediaInfo = GetMediaInfo;
  D->SetMediaInfo = SetMediaInfo;
  D->GetMediaMetrics = GetMediaMetrics;
  D->GetMediaStats = GetMediaStats;
  D->GetAppendAddress = GetAppendAddress;
  D->FindFilemark = FindFilemark;
  D->GetFrameBlocks = GetFrameBlocks;
  D->DirectRead = DirectRead;
}

}  // namespace

ULONG FileSystemMount(DRIVE D, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*) {
  // A drive that already has its hook is declined, since saving its slots again would store the
  // wrappers as the originals.
  if (HookOf(D, g_FileSystemSlot)) return FORMATTER_DECLINED;
  // The table is null because the wrapped slots lie in the drive itself.
  TraceHook* h = CreateHook(D, nullptr, "IFSD");
  if (!h) return FORMATTER_DECLINED;
  HookLine(h, "Mount\n");
  CopySlots(&h->SavedSlots, D);
  InstallWrappers(D);
  // From here on HookOf finds the hook. Until this is set, the wrappers just installed would
  // answer with their defaults.
  SetFormatterSlotData(D, g_FileSystemSlot, reinterpret_cast<ULONG_PTR>(h));
  return FORMATTER_ATTACHED;
}

}  // namespace dhk
