// A device's engine session: installing it, opening and closing the drive for a client, sending
// requests and taking them back on the device's own completion thread.
#include <cdbport/wire/control.h>
#include <cdbport/media_info.h>

#include "answer_wait.h"
#include "edmcore_data.h"

namespace {

constexpr ULONG kDequeueOut = 96;
constexpr ULONG kDrainLimitMs = 30000;
// Once the manager stops, a drive that does not give its aborted requests back soon will not:
// the stop does not wait for it.
constexpr ULONG kStoppingDrainLimitMs = 3000;
constexpr ULONG kDrainStepMs = 10;
constexpr USHORT kWriteProtectOption = 0x80;
constexpr UCHAR kMediaWriteProtectBit = 0x2;  // in byte 22 of MEDIA_INFO

NTSTATUS SendEx(edmDevice* d, ULONG Code, ULONG Out, PVOID Reply = nullptr) {
  UCHAR buf[sizeof(CLIENT_BLOCK)];
  RtlCopyMemory(buf, &d->Block, sizeof(buf));
  NTSTATUS s = EdmSendControl(d->Transport.Device, Code, buf, sizeof(buf), Out);
  if (Reply && NT_SUCCESS(s)) RtlCopyMemory(Reply, buf, Out);
  return s;
}

VOID UninstallSession(edmDevice* d) {
  if (d->SessionState == EDM_SESSION_INSTALLED) SendEx(d, IOCTL_CDB_UNINSTALLEX, 0);
  d->SessionState = EDM_SESSION_NONE;
}

VOID NoteMediaState(edmDevice* d, const IOREQ* r) {
  if (!r->Data) return;
  MEDIA_INFO info;
  RtlCopyMemory(&info, r->Data, sizeof(info));
  d->WriteProtected = (r->Options & kWriteProtectOption) || ((info.FeatureBits & 0xFF) & kMediaWriteProtectBit);
  d->BlockSize = info.BlockSize;
}

EDM_STATUS StartDriveRequest(edmDevice* d, UCHAR Command, EDM_OPEN_CALLBACK Callback, PVOID Context) {
  RtlZeroMemory(&d->OpenRequest, sizeof(d->OpenRequest));
  RtlZeroMemory(d->OpenRecord, sizeof(d->OpenRecord));
  d->OpenRequest.Command = Command;
  d->OpenRequest.Data = d->OpenRecord;
  d->OpenRequest.Reserved64[0] = EDM_OPEN_MARK;
  d->OpenCallback = Callback;
  d->OpenContext = Context;
  d->Block.Ioreq = &d->OpenRequest;
  if (Command == QOPENDRIVE) InterlockedExchange(&d->Open, 1);
  InterlockedIncrement(&d->Outstanding);
  if (!NT_SUCCESS(SendEx(d, IOCTL_CDB_REQIOEX, 0))) {
    InterlockedDecrement(&d->Outstanding);
    if (Command == QOPENDRIVE) UninstallSession(d);
    InterlockedExchange(&d->Open, 0);
    return Q_MISSING_COMPONENT;
  }
  KeReleaseSemaphore(d->Transport.Semaphore, 0, 1, FALSE);
  return EDM_SUCCESS;
}

}  // namespace

// A request that can never reach the engine still ends: its sender waits for the completion.
// Nothing of it ran, so none of its blocks is done.
VOID EdmFailRequest(IOREQ* Request, UCHAR Code) {
  Request->Status = Code;
  Request->Remaining = Request->Count;
  Request->Detail = 0;
  Request->ClassByte = 0;
  if (Request->Completion) ((EDM_IO_COMPLETION)Request->Completion)(Request);
}

VOID EdmSendAbort(edmDevice* d, USHORT AbortType) {
  d->Block.AbortType = AbortType;
  if (d->SessionState == EDM_SESSION_INSTALLED) SendEx(d, IOCTL_CDB_ABORTIOEX, 0);
}

// The engine drops what it still holds of a client it uninstalls, so the requests in flight are
// aborted and taken back first: their senders wait for their completions. A thread ending its
// own device's session cannot wait for itself; a stopping manager waits only briefly.
VOID EdmEndSession(edmDevice* d) {
  if (d->SessionState == EDM_SESSION_INSTALLED && d->Outstanding > 0) {
    EdmSendAbort(d, ABORT_HARD);
    BOOLEAN self = d->Transport.Thread == (PVOID)KeGetCurrentThread();
    const ULONG limit = EdmStopping() ? kStoppingDrainLimitMs : kDrainLimitMs;
    for (ULONG waited = 0; !self && d->Outstanding > 0 && waited < limit; waited += kDrainStepMs)
      EdmPause(kDrainStepMs);
  }
  UninstallSession(d);
}

QRESULT EdmSessionInstall(edmDevice* d) {
  if (!d->Transport.Device || !d->ThreadReady) return Q_MISSING_COMPONENT;
  if (!d->Block.Context) {
    d->Block.Context = EdmAllocate(EDM_SESSION_SIZE);
    if (!d->Block.Context) {
      d->SessionState = EDM_SESSION_FAILED;
      return 0xFFFF;
    }
  }
  RtlZeroMemory(d->Block.Context, EDM_SESSION_SIZE);
  d->Block.Config.ApiVersion = EDM_API_VERSION;
  d->Block.Config.OldestApiVersion = EDM_OLDEST_API_VERSION;
  d->Block.Config.MaxBuf = EDM_MAX_BUF;
  d->Block.Config.TaskMode = MODE_ASYNC;
  QRESULT q = Q_OUT_OF_RESOURCE;
  if (!NT_SUCCESS(SendEx(d, IOCTL_CDB_INSTALLEX, sizeof(QRESULT), &q))) q = Q_OUT_OF_RESOURCE;
  if (q != Q_SUCCESS) {
    SendEx(d, IOCTL_CDB_UNINSTALLEX, 0);
    d->SessionState = EDM_SESSION_FAILED;
    return q;
  }
  d->SessionState = EDM_SESSION_INSTALLED;
  return Q_SUCCESS;
}

EDM_STATUS EdmStartOpen(edmDevice* d, EDM_OPEN_CALLBACK Callback, PVOID Context) {
  if (InterlockedCompareExchange(&d->Open, 1, 0) != 0) return EDM_DEVICE_OPEN;
  if (d->SessionState != EDM_SESSION_INSTALLED && EdmSessionInstall(d) != Q_SUCCESS) {
    InterlockedExchange(&d->Open, 0);
    return Q_MISSING_COMPONENT;
  }
  return StartDriveRequest(d, QOPENDRIVE, Callback, Context);
}

EDM_STATUS EdmStartClose(edmDevice* d, EDM_OPEN_CALLBACK Callback, PVOID Context) {
  if (d->SessionState != EDM_SESSION_INSTALLED) return Q_MISSING_COMPONENT;
  return StartDriveRequest(d, QCLOSEDRIVE, Callback, Context);
}

VOID EdmSendRequest(edmDevice* d, IOREQ* Request) {
  d->Block.Ioreq = Request;
  InterlockedIncrement(&d->Outstanding);
  if (d->SessionState != EDM_SESSION_INSTALLED || !NT_SUCCESS(SendEx(d, IOCTL_CDB_REQIOEX, 0))) {
    InterlockedDecrement(&d->Outstanding);
    EdmFailRequest(Request, Q_DRIVE_UNAVAILABLE);
    return;
  }
  InterlockedIncrement(&d->RequestCount);
  KeReleaseSemaphore(d->Transport.Semaphore, 0, 1, FALSE);
}

VOID EdmCompleteRequest(edmDevice* d, IOREQ* r) {
  QRESULT status = QResult(r->Status, r->ClassByte & 3, r->Detail);
  if (r != &d->OpenRequest) {
    if (r->Command == QOPENMEDIA && r->Status == Q_SUCCESS) NoteMediaState(d, r);
    if (r->Completion) ((EDM_IO_COMPLETION)r->Completion)(r);
    return;
  }
  if (r->Command == QOPENDRIVE && r->Status == Q_SUCCESS) {
    d->Block.Mode = MODE_ASYNC;
    SendEx(d, IOCTL_CDB_SETMODEEX, 4);
  } else {
    UninstallSession(d);
    InterlockedExchange(&d->Open, 0);
  }
  r->Command = 0;
  if (d->OpenCallback) d->OpenCallback(d->OpenContext, status, d);
}

// One dequeue per release of the semaphore; the thread ends when its transport is stopped and
// drops the reference it held on its device last of all.
VOID EdmDeviceCompletionThread(PVOID Context) {
  auto* d = (edmDevice*)Context;
  EdmTransport& t = d->Transport;
  for (;;) {
    KeWaitForSingleObject(t.Semaphore, Executive, KernelMode, FALSE, nullptr);
    if (!t.Running) break;
    d->Block.DequeueFlag = DEQ_WAIT;
    ULONG_PTR out[kDequeueOut / sizeof(ULONG_PTR)] = {};
    if (NT_SUCCESS(SendEx(d, IOCTL_CDB_DEQUEUEIOEX, sizeof(ULONG_PTR), out)) && out[0]) {
      EdmCompleteRequest(d, (IOREQ*)out[0]);
      InterlockedDecrement(&d->Outstanding);
    }
    if (PKEVENT e = d->WaitingEvent) {
      d->WaitingEvent = nullptr;
      KeSetEvent(e, 0, FALSE);
    }
  }
  EdmReleaseDevice(d);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

QRESULT EdmDeviceRequestWait(edmDevice* d, UCHAR Command, PVOID Data, USHORT Count, USHORT Options) {
  EdmAnswerWait* w = EdmAnswerWaitCreate(Data, Count);
  if (!w) return Q_OUT_OF_RESOURCE;
  w->Request.Command = Command;
  w->Request.Options = Options;
  EdmSendRequest(d, &w->Request);
  QRESULT status = EdmAnswerAwait(w, Data);
  if (status == Q_TIMEOUT)
    EdmLog("DDM : device %u:%u request %u not answered in %u s\n", d->Block.Config.HostAdapter,
           d->Block.Config.TargetId, Command, ULONG(kEngineAnswerLimitMs / 1000));
  return status;
}
