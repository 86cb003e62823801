// The eject decision tree of OP_UNMOUNT, the application's eject block with its heartbeat
// window, and the volume open that keeps others off the volume while it is dismounted.
#include <fscore/config_values.h>
#include <fscore/status.h>
#include <ntddk.h>

#include "control/operation_record.h"

namespace {

// Without a heartbeat for this long after the first blocked request, the block lapses.
constexpr ULONGLONG HEARTBEAT_WINDOW_MS = 10000;

VOID Dismounted(Drive* D) {
  ++D->MediaInstanceCounter;
  D->Mounted = 0;
}

}  // namespace

ULONG HandleEjectRequest(Drive* D, OperationRecord* R) {
  if (D->CoreStatus3 & S3_UNMOUNTING) return RESULT_SUCCESS;
  ULONGLONG s1;
  ULONG s2, s3;
  QueryDriveStatus(D, &s1, &s2, &s3);
  ULONG notifyRequest = GetPCLongValue(PC_NOTIFYEJECTREQUEST);
  ULONG f = R->Flags;

  if (f & OPFLAG_UNMOUNT_FORCED_MASK) {
    D->CoreStatus3 |= S3_UNMOUNTING;
    StatusChange(D);
    ULONG result = Dismount(D, f);
    Dismounted(D);
    D->WalkDone = 0;
    if (D->Monitor) MediaMonitors.SetIntercept(D->Monitor, 0);
    return result;
  }

  BOOLEAN readOnly = (s2 & S2_READONLY) != 0;
  if (notifyRequest && !EjectBlocked) {
    if (!(f & OPFLAG_UNMOUNT_ANSWER) && (s2 & S2_RECOGNIZED)) {
      // The application answers with an OP_UNMOUNT that carries the answer bit.
      NotifyUser(D, NOTIFY_EJECTREQUEST);
      return RESULT_SUCCESS;
    }
  } else if (EjectBlocked) {
    if (!readOnly && (f & OPFLAG_UNMOUNT_EJECT) &&
        !(f & (OPFLAG_UNMOUNT_ANSWER | OPFLAG_UNMOUNT_IGNOREBLOCK)) && (s2 & S2_RECOGNIZED)) {
      D->EjectNeeded = 0;
      StatusChange(D);
      NotifyUser(D, NOTIFY_EJECTBLOCKED);
      ULONGLONG now = GetTimer();
      if (!HeartbeatSet) {
        HeartbeatSet = 1;
        HeartbeatTick = now;
      } else if (now - HeartbeatTick >= HEARTBEAT_WINDOW_MS) {
        EjectBlocked = 0;  // the application stopped answering
      }
      return RESULT_SUCCESS;
    }
    if (!readOnly && !(f & OPFLAG_UNMOUNT_IGNOREBLOCK)) return RESULT_SUCCESS;
  }

  if (DriveCanDismount(D)) {
    BOOLEAN opened = 0;
    if (!D->EjectInProgress && !readOnly) {
      opened = OpenVolumeForEject(D);
      if (!opened) goto refused;
    }
    D->CoreStatus3 |= S3_UNMOUNTING;
    if (f & OPFLAG_UNMOUNT_CLOSESESSION) D->CoreStatus3 |= S3_CLOSINGSESSION;
    if (f & OPFLAG_UNMOUNT_EJECT) D->CoreStatus3 |= S3_EJECTING;
    StatusChange(D);
    ULONG result = Dismount(D, f);
    Dismounted(D);
    if (opened) CloseVolumeForEject(D);
    if (D->Monitor) MediaMonitors.SetIntercept(D->Monitor, 0);
    return result;
  }
refused:
  D->EjectNeeded = 0;
  StatusChange(D);
  NotifyUser(D, NOTIFY_DISMOUNTFAILED);
  // The volume stayed: the caller must not read this as an eject done.
  return RESULT_FAILURE;
}

BOOLEAN OpenVolumeForEject(Drive* D) {
  if (D->EjectVolumeHandle || !D->VolumeLinked || !D->LinkedVolume) return 1;
  WCHAR name[] = u"\\??\\?:";
  name[4] = static_cast<WCHAR>(D->Letter);
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  // No sharing: the open fails while anything else holds the volume.
  ULONG share = (D->LastStatus2 & S2_READONLY) ? FILE_SHARE_READ : 0;
  SystemContext* token = ThreadBeginPreemptive();
  NTSTATUS status = ZwCreateFile(&handle, GENERIC_READ, &attributes, &io, nullptr, 0, share,
                                 FILE_OPEN, FILE_NON_DIRECTORY_FILE, nullptr, 0);
  ThreadEndPreemptive(token);
  if (!NT_SUCCESS(status)) return 0;
  D->EjectVolumeHandle = handle;
  return 1;
}

VOID CloseVolumeForEject(Drive* D) {
  HANDLE handle = D->EjectVolumeHandle;
  if (!handle) return;
  D->EjectVolumeHandle = nullptr;
  SystemContext* token = ThreadBeginPreemptive();
  ZwClose(handle);
  ThreadEndPreemptive(token);
}

FSCORE_API VOID SetEjectBlock(BOOLEAN On) { EjectBlocked = On ? 1 : 0; }
FSCORE_API BOOLEAN IsEjectBlocked() { return EjectBlocked; }
FSCORE_API VOID EjectBlockHeartbeat() { HeartbeatSet = 0; }
