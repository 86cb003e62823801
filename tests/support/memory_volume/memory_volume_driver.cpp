// A volume of the file-system core over the memory formatter, as a driver image the machine
// host loads after the core: a CD-ROM device named M:, one drive of the core on it with a
// small optical layer that always has a readable, writable medium, and the memory formatter
// claiming it. Programs then meet the core through their file calls on M:. The image uses the
// core's exports from the copy of the core the host loaded.
#include <fscore/core.h>
#include <fscore/operation.h>
#include <fscore/status.h>
#include <nt/io_fs.h>
#include <nt/mm.h>
#include <nt/ps.h>
#include <nt/rtl.h>
#include <runtime/thread.h>

#include <cstring>

#include "memory_formatter.h"
#include "memory_volume/memory_volume_control.h"

namespace {

constexpr ULONG kSettleLimitMs = 10 * 1000;
constexpr ULONG kPollMs = 10;
constexpr UCHAR kBlockFill = 0x5A;
constexpr ULONGLONG kMediumStatus = S1_MEDIAPRESENT | S1_PHYSWRITABLE | S1_WRITABLE_DRIVE;

// What the image keeps; written at start-up and under the system lock.
struct MemoryDrive {
  DRIVE Table = nullptr;
  BOOLEAN Enabled = 0;
  ULONG Status2 = 0;
  ULONGLONG (*CoreStatus)(DRIVE, ULONG*) = nullptr;  // the core's own answer, which we add to
  MemoryFormatter* Formatter = nullptr;
  LONG Reinserting = 0;    // a reinsertion is under way
  LONG Reinsertions = 0;   // reinsertions that ended with the medium claimed
};
MemoryDrive gDrive;

// --- The optical layer's slots ---
BOOLEAN EnableDevice(DRIVE) { return gDrive.Enabled = 1; }
VOID DisableDevice(DRIVE) { gDrive.Enabled = 0; }
BOOLEAN Succeed(DRIVE) { return 1; }
ULONGLONG GetDriveStatus(DRIVE T, ULONG* Status2) {
  ULONG ignored;
  // The core keeps the media state itself and masks what we report with it.
  ULONGLONG s1 = gDrive.CoreStatus(T, &ignored) | kMediumStatus | (gDrive.Enabled ? ULONGLONG{S1_ENABLED} : 0);
  if (Status2) *Status2 = gDrive.Status2;
  return s1;
}

// The memory formatter claims this image's drive only: the machine's own drives (the recorder
// E:) keep their layers' slots, their reservation among them.
ULONG MountOwnDrive(DRIVE T, const CHAR* FormatName, const WCHAR* Label, ULONG* Flags, ULONG DataLength,
                    const VOID* Data) {
  if (T != gDrive.Table) return FORMATTER_DECLINED;
  return MemoryFormatter::MountEntry(T, FormatName, Label, Flags, DataLength, Data);
}

VOID InstallLayer(DRIVE T) {
  gDrive.CoreStatus = T->GetDriveStatus;
  T->EnableDevice = EnableDevice;
  T->DisableDevice = DisableDevice;
  T->GetDriveStatus = GetDriveStatus;
  T->Flush = Succeed;
  T->Rewind = Succeed;
  T->WriteAnchors = Succeed;
}

// Runs an operation on the drive and waits for its end with the system lock given up.
BOOLEAN RunOperation(ULONG Type) {
  ULONG handle = fscore::QueueDriveOperation(gDrive.Table, 0, Type, 0, nullptr, nullptr, 0, nullptr);
  if (!handle) return FALSE;
  ULONGLONG start = GetTimer();
  while (!IsOperationDone(handle) && GetTimer() - start < kSettleLimitMs) ThreadSleep(kPollMs);
  OperationStatus status{};
  BOOLEAN ok = IsOperationDone(handle) && GetOperationStatus(handle, &status) && status.Result == RESULT_SUCCESS;
  fscore::FreeOperation(handle);
  return ok;
}

VOID InsertMedium() {
  gDrive.Status2 = S2_RECOGNIZED | S2_ATTACHED;
  MediaPhysMounted(gDrive.Table);
}

// Waits until the service thread has walked the formatters for the medium, so that the first
// open finds the drive claimed: a mount that came earlier would find nothing to mount.
BOOLEAN WaitForClaim(ULONG ClaimsBefore) {
  ULONGLONG start = GetTimer();
  DriveStatus status{};
  while (GetTimer() - start < kSettleLimitMs) {
    GetDriveStatusWords(gDrive.Table, &status);
    if (gDrive.Formatter->Claims > ClaimsBefore && !(status.Status3 & (S3_BUSY | S3_MOUNTING | S3_AUTOMOUNTING)))
      return TRUE;
    ThreadSleep(kPollMs);
  }
  return FALSE;
}

// --- The drive's device ---
NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// Takes the medium out and puts it back, on a thread of its own as a drive's events arrive.
VOID Reinsert(PVOID) {
  SystemLockScope lock;
  ULONG claims = gDrive.Formatter->Claims;
  MediaRemoved(gDrive.Table);
  // The removal queued an unmount; one more behind it ends after it, so the medium comes back
  // only once the old volume is gone.
  RunOperation(OP_UNMOUNT);
  InsertMedium();
  if (WaitForClaim(claims)) InterlockedIncrement(&gDrive.Reinsertions);
  InterlockedExchange(&gDrive.Reinserting, 0);
}

NTSTATUS DeviceControl(PIRP Irp, PIO_STACK_LOCATION Sp) {
  switch (Sp->Parameters.DeviceIoControl.IoControlCode) {
    case memvol::kReinsertMediumCode: {
      if (InterlockedCompareExchange(&gDrive.Reinserting, 1, 0) != 0) return Complete(Irp, STATUS_DEVICE_BUSY, 0);
      NTSTATUS s = PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, Reinsert, nullptr);
      if (!NT_SUCCESS(s)) InterlockedExchange(&gDrive.Reinserting, 0);
      return Complete(Irp, s, 0);
    }
    case memvol::kReinsertionsCode: {
      if (!Irp->AssociatedIrp.SystemBuffer || Sp->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG))
        return Complete(Irp, STATUS_BUFFER_TOO_SMALL, 0);
      *static_cast<ULONG*>(Irp->AssociatedIrp.SystemBuffer) = static_cast<ULONG>(gDrive.Reinsertions);
      return Complete(Irp, STATUS_SUCCESS, sizeof(ULONG));
    }
    default:
      return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

NTSTATUS DeviceDispatch(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  switch (sp->MajorFunction) {
    case IRP_MJ_READ: {
      // The volume lives in the formatter: the blocks below it hold a constant.
      ULONG length = sp->Parameters.Read.Length;
      PVOID buffer = Irp->MdlAddress ? MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority)
                                     : Irp->UserBuffer;
      if (!buffer) return Complete(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      memset(buffer, kBlockFill, length);
      return Complete(Irp, STATUS_SUCCESS, length);
    }
    case IRP_MJ_WRITE:
      return Complete(Irp, STATUS_SUCCESS, sp->Parameters.Write.Length);
    case IRP_MJ_CREATE:
      // Only the volume itself opens here: files are the file system's, and a name reaching
      // the bare device means no volume is mounted.
      if (sp->FileObject && sp->FileObject->FileName.Length) return Complete(Irp, STATUS_UNRECOGNIZED_VOLUME, 0);
      return Complete(Irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL:
      return DeviceControl(Irp, sp);
    default:
      return Complete(Irp, STATUS_SUCCESS, 0);
  }
}

NTSTATUS CreateDevice(PDRIVER_OBJECT Driver) {
  for (auto& f : Driver->MajorFunction) f = DeviceDispatch;
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\TestMemoryDrive0");
  const WCHAR linkText[] = {u'\\', u'?', u'?', u'\\', static_cast<WCHAR>(memvol::kDriveLetter), u':', 0};
  RtlInitUnicodeString(&link, linkText);
  PDEVICE_OBJECT device;
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_CD_ROM, FILE_REMOVABLE_MEDIA, FALSE, &device);
  if (!NT_SUCCESS(s)) return s;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return IoCreateSymbolicLink(&link, &name);
}

}  // namespace

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  NTSTATUS s = CreateDevice(DriverObject);
  if (!NT_SUCCESS(s)) return s;
  SystemLockScope lock;
  gDrive.Table = AttachDrive(static_cast<ULONG>(memvol::kDriveLetter), 0);
  if (!gDrive.Table) return STATUS_INSUFFICIENT_RESOURCES;
  InstallLayer(gDrive.Table);
  gDrive.Formatter = new MemoryFormatter;
  if (!gDrive.Formatter->Register()) return STATUS_UNSUCCESSFUL;
  gDrive.Formatter->Record.Mount = MountOwnDrive;  // the core reads it at each mount
  if (!RunOperation(OP_ENABLE)) return STATUS_UNSUCCESSFUL;
  InsertMedium();
  return WaitForClaim(0) ? STATUS_SUCCESS : STATUS_IO_TIMEOUT;
}
