// The commands of the control device's packets: one handler per command code, found through a
// table that also says whether the command names a drive and whether it changes state.
#include <fscore/config_values.h>

#include "control/control_device.h"
#include "control/locked_slots.h"
#include "control/neighbour_routes.h"
#include "control/operation_record.h"
#include "control/packet_text.h"

// The command codes.
using namespace core;

namespace {

// The name under which the system's own application reserves drives.
constexpr CHAR OWN_APPLICATION[] = "Tovanel";
// Passed by both reserve sub-commands; the two differ only in the last argument of ReserveDevice.
constexpr ULONG RESERVE_NO_REGISTER = 0;
constexpr ULONG OWNER_BUFFER_SIZE = 256;  // the layer's owner text is cut to the packet's field
constexpr ULONG MEDIA_LABEL_CHARS = 128;

// What a handler works on. P refers into Packet, so the answer is written into the same payload
// the arguments came in; a handler must read or copy what it still needs before it writes. D is
// null for commands that are not bound to a drive. From is never null, but its Open and Caller are
// null for a request from the kernel.
struct Command {
  CommandPacket* Packet;
  CommandPayload& P;
  Drive* D;  // the named drive, for commands bound to one
  const CommandRequester* From;
};

// The return value ends up as the packet's Result: nonzero for done, 0 for refused or failed.
// Values for the caller go into the payload.
typedef BOOLEAN (*CommandHandler)(Command& C);

// The comma form used here and below does the work first and then yields 1, so these commands
// report success whatever the called function did.
BOOLEAN GetVersion(Command& C) { return C.P.Word = DRIVER_INTERFACE_VERSION, 1; }
BOOLEAN DisableFlush(Command& C) { return DisableAutoFlush(&C.D->Table), 1; }
BOOLEAN EnableFlush(Command& C) { return EnableAutoFlush(&C.D->Table), 1; }

// The pending mark is read before the drop, so the result says whether there was a mount to abort;
// the drop itself runs either way.
BOOLEAN AbortAutoMount(Command& C) {
  BOOLEAN pending = C.D->PendingAutoMount != 0;
  DropPendingAutoMount(C.D);
  return pending;
}

// Disables are counted, not flagged: after two of them, one enable still leaves automatic mounting
// off.
BOOLEAN DisableAutoMount(Command& C) { return ++C.D->AutoMountDisableCount, 1; }

// Undoes one disable. With a count of 2 it only goes down to 1; from 1 it reaches 0, and then the
// status is refreshed and the service thread woken. An enable without an earlier disable keeps the
// count at 0 rather than going below it, and still refreshes and wakes.
BOOLEAN EnableAutoMount(Command& C) {
  if (C.D->AutoMountDisableCount) --C.D->AutoMountDisableCount;
  if (!C.D->AutoMountDisableCount) {
    StatusChange(C.D);
    WakeServiceThread(C.D);
  }
  return 1;
}

// The eject block and its heartbeat take no drive: they are entered in the table as unbound, and
// the Letter in the packet is not looked at.
BOOLEAN BlockEject(Command&) { return SetEjectBlock(1), 1; }
BOOLEAN UnblockEject(Command&) { return SetEjectBlock(0), 1; }
BOOLEAN Heartbeat(Command&) { return EjectBlockHeartbeat(), 1; }
BOOLEAN SetUserConfig(Command& C) { return SetUserConfigValues(&C.P.Config), 1; }
BOOLEAN GetCurrentConfig(Command& C) { return GetCurrentConfigValues(&C.P.Config), 1; }
BOOLEAN GetFactoryConfig(Command& C) { return GetFactoryConfigValues(&C.P.Config), 1; }

// Registers the callback first and then enters its handle in the caller's open, because the later
// cancel, get and wait commands accept only handles that the open owns. Handle 0 means failure,
// and Word then carries 0 along with the failed result.
BOOLEAN RegisterCallback(Command& C) {
  ControlOpen* open = C.From->Open;
  const CallbackRecord& r = C.P.Callback;
  // An operation's status is watched only by the open that started it.
  if (r.Kind == CallbackKindOpStatus && !OwnsHandle(open, OwnedKind::Operation, r.Watch.OperationHandle)) {
    C.P.Word = 0;
    return 0;
  }
  ULONG handle = RegisterCallbackRecord(&r);
  // A callback that could not be entered as owned could never be waited for or cancelled through
  // these commands, so the registration is taken back at once.
  if (handle && !AddOwnedHandle(open, OwnedKind::Callback, handle)) {
    CancelCallback(handle);
    handle = 0;
  }
  C.P.Word = handle;
  return handle != 0;
}

// The open gives up the handle before the callback is cancelled, so its list does not go on naming
// a callback that has ended.
BOOLEAN CancelCallbackCommand(Command& C) {
  ULONG handle = C.P.Word;
  if (!OwnsHandle(C.From->Open, OwnedKind::Callback, handle)) return 0;
  RemoveOwnedHandle(C.From->Open, OwnedKind::Callback, handle);
  return CancelCallback(handle);
}

// The record is fetched into a local and copied over only on success; on failure the payload still
// holds what the caller sent.
BOOLEAN GetCallback(Command& C) {
  ULONG handle = C.P.Word;
  if (!OwnsHandle(C.From->Open, OwnedKind::Callback, handle)) return 0;
  CallbackRecord r;
  if (!GetCallbackRecord(handle, &r)) return 0;
  C.P.Callback = r;
  return 1;
}

// Called directly only by kernel callers: the device makes a program's wait cancellable.
BOOLEAN WaitCallbackCommand(Command& C) {
  ULONG handle = C.P.Word;
  if (!OwnsHandle(C.From->Open, OwnedKind::Callback, handle)) return 0;
  return WaitCallback(handle);
}

// Null for requests from the kernel, which have no caller record.
const IO_CALLER* CallerOf(const Command& C) { return C.From->Caller; }

// Exact comparison, case included. The loop stops at the first difference or at the end of A, and
// the last test is true only if both texts end there: "Tovanel" against "Tovanel2" compares 0 with
// '2' and fails.
BOOLEAN SameText(const CHAR* A, const CHAR* B) {
  while (*A && *A == *B) ++A, ++B;
  return *A == *B;
}

// Whether the drive is held through another program's open of the device. The drive's own
// reservation is the system's, which every later asker would share: a second program could
// then take the first one's record, or end its reservation by releasing it or by closing.
BOOLEAN HeldThroughAnotherOpen(const Command& C) {
  ControlOpen* by = nullptr;
  BOOLEAN byAdministrator;
  CHAR owner[COMMAND_OWNER_SIZE];
  // A request without an open, as from the kernel, is never held back here, nor is one for a drive
  // that has no recorded reservation.
  if (!C.From->Open || !FindReservation(C.D->Letter, &by, &byAdministrator, owner, sizeof(owner))) return 0;
  CHAR ignored[OWNER_BUFFER_SIZE];
  // The record alone is not enough: the drive itself must still say it is reserved, so a record
  // left over from an ended reservation blocks nobody. The owner text is not needed here, but the
  // slot takes a buffer for it.
  return by && by != C.From->Open && C.D->Table.IsDeviceReserved(&C.D->Table, ignored);
}

// Reserves or releases the drive, or answers whether someone else holds it, by SubCode. Reserve
// and release first refuse a drive held through another open; the question has no such check,
// since it changes nothing.
BOOLEAN ExclusiveAccess(Command& C) {
  ExclusiveAccessRecord& x = C.P.Exclusive;
  DRIVE t = &C.D->Table;
  switch (x.SubCode) {
    case EXCLUSIVE_RESERVE:
    case EXCLUSIVE_RESERVE_MODE1: {
      if (HeldThroughAnotherOpen(C)) return 0;
      BOOLEAN reserved = t->ReserveDevice(t, RESERVE_NO_REGISTER, x.SubCode == EXCLUSIVE_RESERVE_MODE1);
      if (reserved) {
        // While the system holds the drive its monitor answers foreign commands itself.
        if (C.D->Monitor) MediaMonitors.SetIntercept(C.D->Monitor, 1);
        CHAR claimed[COMMAND_OWNER_SIZE];
        CopyFieldText(claimed, x.Owner);
        // Recorded only after the drive accepted the reservation. This record is what
        // HeldThroughAnotherOpen and EXCLUSIVE_IS_OWN later use to tell the holder's open from
        // others.
        RecordReservation(C.From->Open, C.D->Letter, CallerOf(C), claimed);
      }
      return reserved;
    }
    case EXCLUSIVE_RELEASE:
      if (HeldThroughAnotherOpen(C)) return 0;
      // Undoes the reserve: the reservation, then the monitor's intercept, then the record. The
      // command reports success even if nothing was reserved.
      t->ReleaseDevice(t);
      if (C.D->Monitor) MediaMonitors.SetIntercept(C.D->Monitor, 0);
      ForgetReservation(C.D->Letter);
      return 1;
    // Starts from the drive's own answer and then clears it in two cases: the reservation was made
    // through the asker's open, or it belongs to the system's own application and the drive could
    // be dismounted. A foreign program's reservation thus answers 1.
    case EXCLUSIVE_IS_OWN: {
      CHAR owner[OWNER_BUFFER_SIZE] = {};
      BOOLEAN held = t->IsDeviceReserved(t, owner);
      // SameText reads up to a terminating zero, so the buffer gets one whatever the slot wrote.
      owner[OWNER_BUFFER_SIZE - 1] = 0;
      // Reserved through this device: the owner is who the system says made the reservation.
      ControlOpen* by = nullptr;
      // Starts at 1 so that a reservation with no record here can still be matched by its owner
      // text.
      BOOLEAN byAdministrator = 1;
      if (held && FindReservation(C.D->Letter, &by, &byAdministrator, owner, sizeof(owner)) &&
          by && by == C.From->Open)
        held = 0;  // the asker's own reservation is not a foreign one
      if (held && byAdministrator && SameText(owner, OWN_APPLICATION) && DriveCanDismount(C.D))
        held = 0;  // the application does not count as a foreign owner of a drive that could go
      x.Answer = held;
      // The owner text is returned even when Answer is 0, so a caller must go by Answer and not by
      // whether a name is present.
      CopyFieldText(x.Owner, COMMAND_OWNER_SIZE, owner, OWNER_BUFFER_SIZE);
      return 1;
    }
    default:
      return 0;
  }
}

// Serves two command codes, MekGetDriveMediaProfiles and MekGetDriveCaps, so a change here alters
// the answer of both.
BOOLEAN GetCaps(Command& C) { return C.P.Word = C.D->Table.GetDriveCaps(&C.D->Table), 1; }

BOOLEAN PnpDevice(Command&) {
  DeviceManager.EdmDeviceRefresh(EDM_REFRESH_RESCAN_PENDING);
  return 0;  // the rescan ran; the command answers nothing
}

BOOLEAN GetConfigString(Command& C) {
  CHAR name[COMMAND_NAME_SIZE];
  CopyFieldText(name, C.P.ConfigString.Name);
  CHAR value[COMMAND_CONFIG_TEXT_SIZE] = {};
  C.D->Table.GetConfigString(&C.D->Table, name, "", value, sizeof(value));
  CopyFieldText(C.P.ConfigString.Value, value);
  return 1;
}

BOOLEAN SetConfigString(Command& C) {
  CHAR name[COMMAND_NAME_SIZE], value[COMMAND_CONFIG_TEXT_SIZE];
  CopyFieldText(name, C.P.ConfigString.Name);
  CopyFieldText(value, C.P.ConfigString.Value);
  return C.D->Table.SetConfigString(&C.D->Table, name, value);
}

// The caller's Default goes to the slot, and the answer replaces Value in the same record. The
// command always succeeds, so a caller cannot tell a stored value from its own default by the
// result.
BOOLEAN GetConfigValue(Command& C) {
  CHAR name[COMMAND_NAME_SIZE];
  CopyFieldText(name, C.P.ConfigValue.Name);
  C.P.ConfigValue.Value = C.D->Table.GetConfigValue(&C.D->Table, name, C.P.ConfigValue.Default);
  return 1;
}

BOOLEAN SetConfigValue(Command& C) {
  CHAR name[COMMAND_NAME_SIZE];
  CopyFieldText(name, C.P.ConfigValue.Name);
  return C.D->Table.SetConfigValue(&C.D->Table, name, C.P.ConfigValue.Value);
}

// The drive's letter goes back in the packet's header, not in the payload; the command is unbound,
// so that field is free for the answer. The result is 1 in every case, so the code in Half has to
// tell the caller whether there was anything to take.
BOOLEAN TakeNotification(Command& C) {
  ULONG letter = 0;
  C.P.Half = static_cast<USHORT>(GetNotification(&letter));
  C.Packet->Letter = static_cast<USHORT>(letter);
  return 1;
}

BOOLEAN GetStatus(Command& C) { return GetDriveStatusWords(&C.D->Table, &C.P.Status), 1; }

BOOLEAN GetFileSystemInformation(Command& C) {
  FileSystemInformation info;
  BOOLEAN answered = LockedGetFileSystemInformation(C.D, &info);
  // The local has no start value, so it may reach the packet only when the call filled it.
  if (answered) C.P.FileSystem = info;
  return answered;
}

BOOLEAN DisableMount(Command& C) { return SetMountDisabled(C.D->Letter, 1), 1; }
BOOLEAN EnableMount(Command& C) { return SetMountDisabled(C.D->Letter, 0), 1; }

BOOLEAN GetFormatCaps(Command& C) {
  CHAR name[COMMAND_FORMAT_NAME_SIZE];
  CopyFieldText(name, C.P.FormatName);
  ULONG caps = 0;
  // An empty name is passed on as null, the way to ask without naming a format.
  BOOLEAN answered = GetFormatCapsAll(C.D->Letter, name[0] ? name : nullptr, &caps);
  if (answered) C.P.Word = caps;
  return answered;
}

// The index is read from Half before the name is written to the payload. An index without a name
// gives result 0 and leaves the payload alone.
BOOLEAN GetFormatName(Command& C) {
  CHAR name[COMMAND_FORMAT_NAME_SIZE] = {};
  if (!GetFormatNameByIndex(C.P.Half, name, sizeof(name))) return 0;
  CopyFieldText(C.P.FormatName, name);
  return 1;
}

// The two conditions are independent bits, so both can be set at once; a word of 0 means neither
// holds.
BOOLEAN GetFileSystemStatus(Command& C) {
  ULONGLONG word = 0;
  if (DeviceManager.EdmDeviceRefresh(EDM_REFRESH_QUERY_PENDING)) word |= FSSTATUS_REFRESH_PENDING;
  if (IsWriteLockedOut()) word |= FSSTATUS_WRITE_LOCKED_OUT;
  C.P.Wide = word;
  return 1;
}

BOOLEAN GetAppendAddress(Command& C) {
  ULONG address = 0;
  BOOLEAN answered = LockedGetAppendAddress(C.D, C.P.Instance.MediaInstance, C.P.Instance.A, &address);
  // Written even when the call did not answer, so the result and not the address tells success.
  C.P.Word = address;
  return answered;
}

// The outcome of the locked call is not passed on. The locals start zeroed, so whatever the slot
// does not fill goes out as 0 or empty text, and the result is still 1.
BOOLEAN GetMediaInfo(Command& C) {
  ULONG value = 0;
  WCHAR label[MEDIA_LABEL_CHARS] = {};
  CHAR format[COMMAND_FORMAT_NAME_SIZE] = {};
  CallLocked<&DriveOperationTable::GetMediaInfo>(C.D, &value, label, MEDIA_LABEL_CHARS, format,
                                                 COMMAND_FORMAT_NAME_SIZE);
  C.P.MediaInfo.Value = value;
  CopyFieldText(C.P.MediaInfo.Label, label);
  CopyFieldText(C.P.MediaInfo.FormatName, format);
  return 1;
}

BOOLEAN SetMediaInfo(Command& C) {
  WCHAR label[COMMAND_MEDIA_LABEL_SIZE];
  CopyFieldText(label, C.P.MediaLabel);
  return LockedSetMediaInfo(C.D, label);
}

BOOLEAN GetMediaMetrics(Command& C) {
  // Refuses a caller whose medium has been replaced: a program that noted instance 7 gets nothing
  // once the counter stands at 8.
  if (C.P.Instance.MediaInstance != C.D->MediaInstanceCounter) return 0;
  MediaMetrics m{};
  C.D->Table.GetMediaMetrics(&C.D->Table, &m);
  C.P.Metrics = m;
  return 1;
}

BOOLEAN GetProgress(Command& C) {
  DriveProgress p{};
  C.D->Table.GetDriveProgress(&C.D->Table, &p);
  C.P.Progress = p;
  return 1;
}

BOOLEAN GetFrameBlocks(Command& C) {
  // Copied because the answer is written into the payload before MediaInstance is compared. Word
  // is filled in any case; the result says whether the instance given is the current one after the
  // call.
  MediaInstanceArgs a = C.P.Instance;
  C.P.Word = LockedGetFrameBlocks(C.D, a.MediaInstance, a.A, a.B);
  return a.MediaInstance == C.D->MediaInstanceCounter;
}

BOOLEAN GetStats(Command& C) {
  MediaStats s;
  LockedGetMediaStats(C.D, &s);
  C.P.Stats = s;
  return 1;
}

// The abort runs only for a handle the caller's open owns. The open keeps the handle afterwards,
// so it can still ask for the status and must still free the operation.
BOOLEAN AbortOperationCommand(Command& C) {
  ULONG handle = C.P.Word;
  return OwnsHandle(C.From->Open, OwnedKind::Operation, handle) && AbortOperation(handle);
}

// Ownership ends before the operation is freed; from then on abort, status and a second free all
// refuse this handle.
BOOLEAN FreeOperationCommand(Command& C) {
  ULONG handle = C.P.Word;
  if (!OwnsHandle(C.From->Open, OwnedKind::Operation, handle)) return 0;
  RemoveOwnedHandle(C.From->Open, OwnedKind::Operation, handle);
  return FreeOperation(handle);
}

// The caller's data block, copied into the core: a program's address is read through the
// host, never followed here. Null with *Failed clear when there is no block.
PVOID CopyOperationData(const Command& C, ULONG Length, BOOLEAN* Failed) {
  *Failed = 0;
  if (!Length) return nullptr;
  // The length is the caller's, so it is checked against the limit before any memory is taken.
  if (Length > OPERATION_DATA_LIMIT) return *Failed = 1, nullptr;
  PVOID copy = Rtl::malloc(Length);
  // If the allocation fails, the copy is not attempted. Either failure frees what there is and
  // sets *Failed, so the operation is not started without its data.
  if (!copy || !NT_SUCCESS(IoCopyFromCaller(CallerOf(C), copy, C.P.Start.DataAddress, Length))) {
    Rtl::free(copy);
    return *Failed = 1, nullptr;
  }
  return copy;
}

// Copies the texts and the optional data out of the packet, queues the operation and enters its
// handle in the caller's open. Without WithData the length counts as 0, so DataLength and
// DataAddress in the packet are ignored.
BOOLEAN StartOperation(Command& C, BOOLEAN WithData) {
  OperationStartArgs& a = C.P.Start;
  CHAR format[COMMAND_FORMAT_NAME_SIZE];
  CopyFieldText(format, a.FormatName);
  WCHAR label[COMMAND_OPERATION_LABEL_SIZE];
  CopyFieldText(label, a.Label);
  ULONG length = WithData ? a.DataLength : 0;
  BOOLEAN failed;
  PVOID data = CopyOperationData(C, length, &failed);
  ULONG handle = 0;
  if (!failed) {
    handle = QueueDriveOperation(&C.D->Table, a.MediaInstance, a.Type, a.Flags, format, label,
                                 data ? length : 0, data);
    // No open could reach an operation that is not entered as owned, so it is aborted and then
    // freed, and the caller sees a failed start.
    if (handle && !AddOwnedHandle(C.From->Open, OwnedKind::Operation, handle)) {
      AbortOperation(handle);
      FreeOperation(handle);
      handle = 0;
    }
  }
  // Freed whether or not the operation was queued, so nothing may use this pointer once
  // QueueDriveOperation has returned.
  Rtl::free(data);
  // The 32-bit handle is sign-extended to 64 bits: 5 stays 5, while 0x80000001 becomes
  // 0xFFFFFFFF80000001. The other operation commands take the handle in the 32-bit Word, so a
  // caller passes back the low half.
  C.P.Wide = static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<LONG>(handle)));
  return handle != 0;
}

BOOLEAN StartWithData(Command& C) { return StartOperation(C, 1); }
BOOLEAN StartNoData(Command& C) { return StartOperation(C, 0); }

BOOLEAN OperationStatusCommand(Command& C) {
  ULONG handle = C.P.Word;
  if (!OwnsHandle(C.From->Open, OwnedKind::Operation, handle)) return 0;
  OperationStatus s;
  if (!GetOperationStatus(handle, &s)) return 0;
  C.P.Operation = s;
  return 1;
}

// Drive promises the handler a non-null D, since ExecuteDriveCommand stops before the call if the
// letter finds no drive. A handler that uses D must therefore be entered as drive-bound.
enum class Binding : UCHAR { None, Drive };
// Read only by CommandChangesState; ExecuteDriveCommand runs a command whatever its effect, so a
// decision that depends on it has to be made before that call.
enum class Effect : UCHAR { Query, ChangesState };

// One row per command code. FindCommand returns the first match, so a second row with the same
// code would never be reached.
struct CommandEntry {
  USHORT Code;
  Binding Bound;
  Effect Does;
  CommandHandler Handler;
};

constexpr Binding NONE = Binding::None, DRIVE_BOUND = Binding::Drive;
constexpr Effect QUERY = Effect::Query, CHANGES = Effect::ChangesState;

// Callback commands touch only the caller's own records, so any user may watch.
constexpr CommandEntry COMMANDS[] = {
    {MekGetVersion, NONE, QUERY, GetVersion},
    {MekDisableAutoFlush, DRIVE_BOUND, CHANGES, DisableFlush},
    {MekEnableAutoFlush, DRIVE_BOUND, CHANGES, EnableFlush},
    {MekAbortAutoMount, DRIVE_BOUND, CHANGES, AbortAutoMount},
    {MekDisableAutoMount, DRIVE_BOUND, CHANGES, DisableAutoMount},
    {MekEnableAutoMount, DRIVE_BOUND, CHANGES, EnableAutoMount},
    {MekBlockEjectingMountedMedia, NONE, CHANGES, BlockEject},
    {MekUnBlockEjectingMountedMedia, NONE, CHANGES, UnblockEject},
    {MekBlockEjectHeartbeat, NONE, CHANGES, Heartbeat},
    {MekSetUserConfigValues, NONE, CHANGES, SetUserConfig},
    {MekGetCurrentConfigValues, NONE, QUERY, GetCurrentConfig},
    {MekGetFactoryConfigValues, NONE, QUERY, GetFactoryConfig},
    {MekRegisterCallback, NONE, QUERY, RegisterCallback},
    {MekCancelCallback, NONE, QUERY, CancelCallbackCommand},
    {MekGetCallbackRecord, NONE, QUERY, GetCallback},
    {MekWaitCallback, NONE, QUERY, WaitCallbackCommand},
    {MekGetExclusiveAccess, DRIVE_BOUND, CHANGES, ExclusiveAccess},
    {MekGetDriveMediaProfiles, DRIVE_BOUND, QUERY, GetCaps},
    {MekPnpDevice, NONE, CHANGES, PnpDevice},
    {MekGetDriveCaps, DRIVE_BOUND, QUERY, GetCaps},
    {MekGetConfigString, DRIVE_BOUND, QUERY, GetConfigString},
    {MekSetConfigString, DRIVE_BOUND, CHANGES, SetConfigString},
    {MekGetConfigValue, DRIVE_BOUND, QUERY, GetConfigValue},
    {MekSetConfigValue, DRIVE_BOUND, CHANGES, SetConfigValue},
    // Taking a notification removes it for everyone else.
    {MekGetUserNotificationCode, NONE, CHANGES, TakeNotification},
    {MekGetDriveStatus2, DRIVE_BOUND, QUERY, GetStatus},
    {MekGetTVLFileSystemInformation, DRIVE_BOUND, QUERY, GetFileSystemInformation},
    {MekSetDisableMountMask, DRIVE_BOUND, CHANGES, DisableMount},
    {MekClearDisableMountMask, DRIVE_BOUND, CHANGES, EnableMount},
    {MekGetFormatCaps, DRIVE_BOUND, QUERY, GetFormatCaps},
    {MekGetFormatName, NONE, QUERY, GetFormatName},
    {MekGetFileSystemStatus, NONE, QUERY, GetFileSystemStatus},
    {MekGetAppendAddress, DRIVE_BOUND, QUERY, GetAppendAddress},
    {MekGetMediaInfo, DRIVE_BOUND, QUERY, GetMediaInfo},
    {MekSetMediaInfo, DRIVE_BOUND, CHANGES, SetMediaInfo},
    {MekGetMediaMetrics, DRIVE_BOUND, QUERY, GetMediaMetrics},
    {MekGetDriveProgress, DRIVE_BOUND, QUERY, GetProgress},
    {MekGetFrameBlocks, DRIVE_BOUND, QUERY, GetFrameBlocks},
    {MekGetMediaStats, DRIVE_BOUND, QUERY, GetStats},
    {ZEVOperationAbort, NONE, CHANGES, AbortOperationCommand},
    {ZEVOperationFree, NONE, CHANGES, FreeOperationCommand},
    {ZEVOperationStart, DRIVE_BOUND, CHANGES, StartWithData},
    {ZEVOperationStartNoData, DRIVE_BOUND, CHANGES, StartNoData},
    {ZEVOperationStatus, NONE, QUERY, OperationStatusCommand},
};

const CommandEntry* FindCommand(USHORT Code) {
  for (const CommandEntry& e : COMMANDS)
    if (e.Code == Code) return &e;
  return nullptr;
}

}  // namespace

// Tells whether a packet would change state, without running it. An unknown code counts as no
// change, as ExecuteDriveCommand does nothing for it. There is no length to check here, so the
// caller must pass a whole packet.
BOOLEAN CommandChangesState(const CommandPacket* Packet) {
  const CommandEntry* e = FindCommand(Packet->Command);
  if (!e || e->Does == QUERY) return 0;
  // Asking who holds a drive changes nothing.
  return !(e->Code == MekGetExclusiveAccess && Packet->Payload.Exclusive.SubCode == EXCLUSIVE_IS_OWN);
}

// Returns the number of bytes answered: 0 for a packet of the wrong size or version, which is left
// untouched, and otherwise the full packet size, even when the command failed. Success of the
// command itself is in Packet->Result.
ULONG ExecuteDriveCommand(CommandPacket* Packet, ULONG Length, const CommandRequester* From) {
  if (Length != COMMAND_PACKET_SIZE || Packet->Version != COMMAND_PACKET_VERSION) return 0;
  // Cleared before the lookups, so an unknown command or a missing drive goes back as a failure.
  Packet->Result = 0;
  const CommandEntry* e = FindCommand(Packet->Command);
  if (!e) return COMMAND_PACKET_SIZE;
  Drive* d = nullptr;
  if (e->Bound == DRIVE_BOUND) {
    // Letter 0 is never searched for: a drive that is going away has its Letter set to 0 and would
    // otherwise be a match.
    d = Packet->Letter ? FindDriveByLetter(Packet->Letter) : nullptr;
    if (!d) return COMMAND_PACKET_SIZE;
  }
  // Stands in when From is null, so handlers can read From->Open and From->Caller without testing
  // From.
  static const CommandRequester kernel = {nullptr, nullptr};
  Command c{Packet, Packet->Payload, d, From ? From : &kernel};
  Packet->Result = e->Handler(c) ? 1 : 0;
  return COMMAND_PACKET_SIZE;
}
