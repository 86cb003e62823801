// Operations of the core and the per-process operation handles over their ids.
#include <fscore/wire/format_caps.h>

#include "api_globals.h"

namespace {

// Flags of OP_MOUNT beyond the format flag.
constexpr ULONG OPFLAG_MOUNT_PHYSICAL = 0x2;
constexpr ULONG OPFLAG_MOUNT_SOFTCOMP = 0x8;
constexpr ULONG OPFLAG_MOUNT_HARDCOMP = 0x10;
constexpr ULONG OPFLAG_MOUNT_FILTERCOMP = 0x800;
// The label an erase keeps: what the media information answers, cut to this buffer.
constexpr DWORD kEraseLabelSize = 50;

// The packet carries an id as two 32-bit halves: for 0x0000000500000007 Low gives 7 and High gives
// 5.
ULONG Low(ULONGLONG Id) { return static_cast<ULONG>(Id); }
ULONG High(ULONGLONG Id) { return static_cast<ULONG>(Id >> 32); }

// Shared by the status, free and abort requests; on success P holds the core's answer, which only
// the status call reads.
int SendForId(USHORT Command, ULONG IdLow, ULONG IdHigh, CommandPacket* P) {
  ApiInitRequest(P, Command);
  P->Payload.Instance.MediaInstance = IdLow;  // the id's two halves at 16 and 20
  P->Payload.Instance.A = IdHigh;
  return ApiSendRequest(P) ? 1 : 0;
}

// This wrapper and the two below hold the lock for one table call each, so it is not held while a
// request to the core runs.
ULONGLONG ApiLookupOpHandle(ULONG Handle) {
  std::lock_guard<std::mutex> hold(gApi.OpHandlesLock);
  return gApi.OpHandles.Lookup(Handle);
}

ULONG ApiAllocOpHandle(ULONGLONG Id) {
  std::lock_guard<std::mutex> hold(gApi.OpHandlesLock);
  return gApi.OpHandles.Alloc(Id);
}

bool ApiFreeOpHandle(ULONG Handle) {
  std::lock_guard<std::mutex> hold(gApi.OpHandlesLock);
  return gApi.OpHandles.Free(Handle);
}

// A handle for a started operation; when none can be had the operation's id is given back, so
// that the core does not keep its record for ever.
ULONG HandleFor(ULONGLONG Id) {
  // Id 0 means the start failed, so there is no record in the core to give back.
  if (Id == 0) return 0;
  const ULONG handle = ApiAllocOpHandle(Id);
  if (handle == 0) ZEVOperationFree(Low(Id), High(Id));
  return handle;
}

}  // namespace

// Returns the id the core gave the operation, or 0 when an argument is refused or the request
// fails.
ULONGLONG ZEVOperationStart(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName,
                            LPCSTR Label, ULONG DataLength, const void* Data) {
  // Type and Flags travel in 16-bit fields: without this test a Type of 0x10002 would be cut to 2
  // and ask for a different operation.
  if (Type > 0xFFFF || Flags > 0xFFFF || (DataLength != 0 && !Data)) return 0;
  CommandPacket p;
  ApiInitRequest(&p, core::ZEVOperationStart);
  OperationStartArgs& a = p.Payload.Start;
  a.Type = static_cast<USHORT>(Type);
  a.Flags = static_cast<USHORT>(Flags);
  a.MediaInstance = MediaInstance;
  ApiCopyField(a.FormatName, FormatName);
  ApiCopyField(a.Label, Label);
  a.DataLength = Data ? DataLength : 0;
  // The packet carries the address of the caller's buffer, not a copy of its bytes.
  a.DataAddress = reinterpret_cast<ULONG_PTR>(Data);
  if (!ApiSetLetter(&p, Letter) || !ApiSendRequest(&p)) return 0;
  return p.Payload.Wide;
}

int ZEVOperationStatus(ULONG IdLow, ULONG IdHigh, OperationStatus* Status) {
  CommandPacket p;
  if (!SendForId(core::ZEVOperationStatus, IdLow, IdHigh, &p)) return 0;
  if (Status) *Status = p.Payload.Operation;
  return 1;
}

int ZEVOperationFree(ULONG IdLow, ULONG IdHigh) {
  CommandPacket p;
  return SendForId(core::ZEVOperationFree, IdLow, IdHigh, &p);
}

int ZEVOperationAbort(const ULONGLONG* Id) {
  if (!Id) return 0;
  CommandPacket p;
  return SendForId(core::ZEVOperationAbort, Low(*Id), High(*Id), &p);
}

// An erase is a mount with the format flag, set up from the drive's status, its media information
// and the capabilities of the format found there. If one of the three queries fails, nothing is
// started and the result is 0.
ULONGLONG ZEVOperationErase(const EraseRequest* Request) {
  if (!Request) return 0;
  const int letter = Request->Letter;
  ULONGLONG status1 = 0;
  ULONG status2 = 0, current = 0, caps = 0;
  char label[kEraseLabelSize] = {}, format[COMMAND_FORMAT_NAME_SIZE] = {};
  if (!MekGetDriveStatus2(letter, &status1, &status2, nullptr, &current) ||
      !MekGetMediaInfo(letter, label, sizeof label, format, sizeof format, nullptr) ||
      !MekGetFormatCaps(letter, format, &caps))
    return 0;
  if (!(caps & (FORMATCAPS_FORMATTABLE | FORMATCAPS_PHYSFORMATTABLE))) return 0;
  // A media instance of 0 in the request stands for the medium that the status query has just
  // reported.
  const ULONG instance = Request->MediaInstance ? Request->MediaInstance : current;
  // The plain format is preferred; the physical flag is added only for a format that is physically
  // formattable but not formattable in the ordinary way.
  ULONG flags = (caps & FORMATCAPS_FORMATTABLE) ? OPFLAG_MOUNT_FORMAT : OPFLAG_MOUNT_FORMAT | OPFLAG_MOUNT_PHYSICAL;
  // At most one compression flag is set, and it needs both the drive's status bit and the format's
  // capability. A drive with S1_HARDCOMP whose format lacks FORMATCAPS_HARDCOMP falls through to
  // the filter test, then to the software one.
  if ((status1 & S1_HARDCOMP) && (caps & FORMATCAPS_HARDCOMP))
    flags |= OPFLAG_MOUNT_HARDCOMP;
  else if ((status2 & S2_FILTERCOMP) && (caps & FORMATCAPS_FILTERCOMP))
    flags |= OPFLAG_MOUNT_FILTERCOMP;
  else if ((status2 & S2_SOFTCOMP) && (caps & FORMATCAPS_SOFTCOMP))
    flags |= OPFLAG_MOUNT_SOFTCOMP;
  // Without S2_LABELVALID the label that was read is not to be relied on, so the new mount gets an
  // empty one.
  return ZEVOperationStart(letter, instance, OP_MOUNT, flags, format, (status2 & S2_LABELVALID) ? label : "",
                           0, nullptr);
}

ULONG MekStartAsyncOpEx(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName, LPCSTR Label,
                        ULONG DataLength, const void* Data) {
  return HandleFor(ZEVOperationStart(Letter, MediaInstance, Type, Flags, FormatName, Label, DataLength, Data));
}

ULONG MekStartAsyncOp(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName, LPCSTR Label) {
  return MekStartAsyncOpEx(Letter, MediaInstance, Type, Flags, FormatName, Label, 0, nullptr);
}

// The letter is narrowed to the request's 16-bit field, and the other fields start at zero.
ULONG MekStartEraseOp(int Letter, ULONG MediaInstance) {
  EraseRequest request = {};
  request.Letter = static_cast<USHORT>(Letter);
  request.MediaInstance = MediaInstance;
  return HandleFor(ZEVOperationErase(&request));
}

// An unknown handle looks up as id 0, which is still sent; the result is then whatever the core
// answers for that id.
int MekGetOpStatusEx(ULONG Handle, OperationStatus* Status) {
  const ULONGLONG id = ApiLookupOpHandle(Handle);
  return ZEVOperationStatus(Low(id), High(id), Status);
}

// The short form of MekGetOpStatusEx: the caller's buffer must have room for 32 bytes, and it
// receives the first 32 bytes of the whole record. On failure it is left untouched.
int MekGetOpStatus(ULONG Handle, void* Status) {
  constexpr size_t kShortStatus = 32;
  OperationStatus whole;
  if (!MekGetOpStatusEx(Handle, &whole)) return 0;
  if (Status) std::memcpy(Status, &whole, kShortStatus);
  return 1;
}

int MekAbortOp(ULONG Handle) {
  const ULONGLONG id = ApiLookupOpHandle(Handle);
  return ZEVOperationAbort(&id);
}

// The core's record is freed first. If the core refuses, the handle stays in the table and still
// names the operation, so the caller can ask for its status or try again.
int MekFreeOpHandle(ULONG Handle) {
  const ULONGLONG id = ApiLookupOpHandle(Handle);
  if (!ZEVOperationFree(Low(id), High(id))) return 0;
  return ApiFreeOpHandle(Handle) ? 1 : 0;
}

// Kind-2 callbacks name the operation by its id.
ULONGLONG ApiOperationIdOf(ULONG Handle) { return ApiLookupOpHandle(Handle); }

// These three send nothing to the core and report 0 to every caller.
int MekFindFilemark() { return 0; }
int MekDirectRead() { return 0; }
int MekDirectWrite() { return 0; }
