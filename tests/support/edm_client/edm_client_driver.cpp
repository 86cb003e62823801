// The test client of the device manager (edm_client_control.h): one request at a time, each on
// a drive it opens and closes around it, every wait bounded.
#include <ntddk.h>
#include <edmcore/edm.h>

#include "edm_client_control.h"

namespace {

constexpr LONGLONG kAnswerLimitMs = 30000;
// The optical layer opens the drive for its own checks now and then: an open refused as busy
// is tried again.
constexpr ULONG kOpenTries = 50;
// With 50 tries the pauses add up to about 5 seconds before an open is given up.
constexpr LONGLONG kOpenPauseMs = 100;
constexpr ULONG kDataBytes = 4096;
constexpr ULONG kRequestTag = 0x74636445;  // "Edct"

PDEVICE_OBJECT g_Device;
KMUTEX g_OneAtATime;  // one request at a time

struct Answer {
  KEVENT Done;
  QRESULT Status;
};

// The request with room for any record the engine writes back. It is freed once answered; a
// request the engine never answers keeps it, since the engine may still write into it.
struct Request {
  IOREQ Ioreq;  // first: the completion finds the record from it
  Answer Answered;
  UCHAR Data[kDataBytes];
};

// Kernel timeouts count 100 ns units, and a negative value means from now on: 100 ms gives
// -1000000.
LARGE_INTEGER Relative(LONGLONG Milliseconds) {
  LARGE_INTEGER t;
  t.QuadPart = -Milliseconds * 10000;
  return t;
}

bool Await(Answer* A) {
  LARGE_INTEGER limit = Relative(kAnswerLimitMs);
  // A timeout returns STATUS_TIMEOUT, which NT_SUCCESS would accept, so the result is compared
  // with STATUS_SUCCESS itself.
  return KeWaitForSingleObject(&A->Done, Executive, KernelMode, FALSE, &limit) == STATUS_SUCCESS;
}

VOID OpenOrCloseDone(PVOID Context, QRESULT Status, EDM_HANDLE) {
  auto* a = static_cast<Answer*>(Context);
  // The status is stored before the event is set, because the waiter reads it as soon as it wakes.
  a->Status = Status;
  KeSetEvent(&a->Done, 0, FALSE);
}

VOID RequestDone(IOREQ* R) {
  auto* r = reinterpret_cast<Request*>(R);
  // Only the low two bits of ClassByte go into the result word: 0x42 passes 2.
  r->Answered.Status = QResult(R->Status, R->ClassByte & 3, R->Detail);
  // This must be the last use of r: once the event is set, Send may free the record.
  KeSetEvent(&r->Answered.Done, 0, FALSE);
}

EDM_HANDLE DeviceOf(CHAR Letter) {
  for (ULONG i = 0; i < EdmGetNumDevices(); ++i) {
    // The cast through UCHAR stops sign extension: a signed CHAR of 0xE9 would otherwise become
    // 0xFFFFFFE9 and match no letter.
    EDM_HANDLE d = EdmGetDeviceHandle(i);
    if (d && EdmGetProperty(d, "DriveLetter") == ULONG(UCHAR(Letter))) return d;
  }
  return nullptr;
}

// Only an open that EdmOpenDevice turns down at once is tried again. One it accepts is decided by
// its completion status, and a failure there ends the attempts.
bool Open(EDM_HANDLE Device) {
  for (ULONG i = 0; i < kOpenTries; ++i) {
    Answer a;
    KeInitializeEvent(&a.Done, NotificationEvent, FALSE);
    if (EdmOpenDevice(Device, OpenOrCloseDone, &a) == EDM_SUCCESS) return Await(&a) && QCode(a.Status) == Q_SUCCESS;
    LARGE_INTEGER pause = Relative(kOpenPauseMs);
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  return false;
}

ULONG Send(const EdmClientRequest& Q) {
  EDM_HANDLE device = DeviceOf(Q.Letter);
  if (!device || !Open(device)) return EDM_CLIENT_NO_DRIVE;
  auto* r = static_cast<Request*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Request), kRequestTag));
  // This stays the result both when the allocation fails and when the wait runs out.
  ULONG result = EDM_CLIENT_NO_ANSWER;
  if (r) {
    RtlZeroMemory(r, sizeof(*r));
    KeInitializeEvent(&r->Answered.Done, NotificationEvent, FALSE);
    r->Ioreq.Command = Q.Command;
    r->Ioreq.Options = Q.Options;
    r->Ioreq.Block = Q.Block;
    r->Ioreq.Data = r->Data;
    r->Ioreq.Completion = (PVOID)RequestDone;
    EdmReqIo(device, &r->Ioreq);
    if (Await(&r->Answered)) {
      // The status is copied out first, since the record is gone after the next line.
      result = r->Answered.Status;
      ExFreePoolWithTag(r, kRequestTag);
    }
  }
  // The close runs whatever became of the request, so an opened drive is given back even without
  // an answer. Its outcome doesn't change the result.
  Answer a;
  KeInitializeEvent(&a.Done, NotificationEvent, FALSE);
  if (EdmCloseDevice(device, OpenOrCloseDone, &a) == EDM_SUCCESS) Await(&a);
  return result;
}

NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  // Returns the parameter, not Irp->IoStatus.Status, because the IRP may no longer be touched once
  // it is completed.
  return Status;
}

// Takes the caller recorded in the IRP, or else the one in the file object. With neither, only a
// kernel mode request passes.
bool CallerAllowed(PIRP Irp, PIO_STACK_LOCATION Sp) {
  PIO_CALLER caller = Irp->Tail.Overlay.Caller;
  if (!caller && Sp->FileObject) caller = Sp->FileObject->Caller;
  if (!caller) return Irp->RequestorMode == KernelMode;
  return caller->System || caller->Administrator;
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  // Opening and closing the device need no work here, so they succeed at once; without this
  // CreateFile on the link would fail.
  if (sp->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(Irp, STATUS_SUCCESS, 0);
  if (sp->Parameters.DeviceIoControl.IoControlCode != IOCTL_EDM_CLIENT_REQUEST)
    return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  if (!CallerAllowed(Irp, sp)) return Complete(Irp, STATUS_ACCESS_DENIED, 0);
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  if (!buffer || sp->Parameters.DeviceIoControl.InputBufferLength < sizeof(EdmClientRequest) ||
      sp->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG))
    return Complete(Irp, STATUS_INVALID_PARAMETER, 0);
  EdmClientRequest q;
  // Buffered I/O uses one buffer for input and output, so the request is copied out before the
  // reply overwrites its first four bytes.
  RtlCopyMemory(&q, buffer, sizeof(q));
  KeWaitForSingleObject(&g_OneAtATime, Executive, KernelMode, FALSE, nullptr);
  const ULONG result = Send(q);
  KeReleaseMutex(&g_OneAtATime, FALSE);
  RtlCopyMemory(buffer, &result, sizeof(result));
  // A drive that didn't open or answer still completes with success, and the reply value tells the
  // reason. Information is the number of bytes copied back to the program.
  return Complete(Irp, STATUS_SUCCESS, sizeof(result));
}

VOID Unload(PDRIVER_OBJECT) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, EDM_CLIENT_LINK_NAME);
  // The link goes first, so that it never leads to a deleted device.
  IoDeleteSymbolicLink(&link);
  if (g_Device) IoDeleteDevice(g_Device);
  g_Device = nullptr;
}

}  // namespace

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  // The mutex is ready before the device exists, as Dispatch waits on it for each request.
  KeInitializeMutex(&g_OneAtATime, 0);
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, EDM_CLIENT_DEVICE_NAME);
  RtlInitUnicodeString(&link, EDM_CLIENT_LINK_NAME);
  NTSTATUS s = IoCreateDevice(DriverObject, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_Device);
  if (!NT_SUCCESS(s)) return s;
  s = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(s)) {
    // Unload isn't called when DriverEntry fails, so the device has to be deleted here.
    IoDeleteDevice(g_Device);
    g_Device = nullptr;
    return s;
  }
  for (UCHAR m = 0; m <= IRP_MJ_MAXIMUM_FUNCTION; ++m) DriverObject->MajorFunction[m] = Dispatch;
  DriverObject->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
