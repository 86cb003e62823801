// Start and stop of the request half: the file-system device "\MekCd" registered as a CD-ROM
// file system, the global record with its sizing, and the shutdown that dismounts every volume.
#include <fscore/operation.h>

#include <initializer_list>

#include "control/drive.h"
#include "filesystem/fs_request.h"
#include "control/operation_record.h"

namespace {

struct Sizing {
  ULONG IrpContextMaxDepth;
  ULONG MaxDelayedClose;
  ULONG MinDelayedClose;
};
// By MmQuerySystemSize: small, medium, large.
constexpr Sizing SIZING[] = {{4, 8, 2}, {8, 24, 6}, {32, 72, 18}};

constexpr USHORT GLOBAL_DATA_SIZE = 200;
constexpr WCHAR FILE_SYSTEM_DEVICE_NAME[] = u"\\MekCd";

NTSTATUS InitializeGlobalData(PDRIVER_OBJECT Driver, PDEVICE_OBJECT FileSystem) {
  InitializeFastIoDispatch(&FsFastIoDispatch);
  Driver->FastIoDispatch = &FsFastIoDispatch;
  RtlZeroMemory(&FsData, sizeof(FsData));
  FsData.NodeTypeCode = NODE_GLOBAL_DATA;
  FsData.NodeByteSize = GLOBAL_DATA_SIZE;
  FsData.DriverObject = Driver;
  FsData.FileSystemDeviceObject = FileSystem;
  ListInit(&FsData.VcbQueue);
  ExInitializeResourceLite(&FsData.DataResource);
  FsData.CacheManagerCallbacks = {AcquireForLazyWrite, ReleaseFromLazyWrite, AcquireForLazyWrite,
                                  ReleaseFromLazyWrite};
  FsData.CacheManagerVolumeCallbacks = {NoopAcquire, NoopRelease, NoopAcquire, NoopRelease};
  ListInit(&FsData.AsyncCloseQueue);
  ListInit(&FsData.DelayedCloseQueue);
  ExInitializeFastMutex(&FsData.DataMutex);
  FsData.CloseItem = IoAllocateWorkItem(FileSystem);
  if (!FsData.CloseItem) {
    ExDeleteResourceLite(&FsData.DataResource);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const Sizing& s = SIZING[MmQuerySystemSize()];
  FsData.IrpContextMaxDepth = s.IrpContextMaxDepth;
  FsData.MaxDelayedCloseCount = s.MaxDelayedClose;
  FsData.MinDelayedCloseCount = s.MinDelayedClose;
  ExInitializeNPagedLookasideList(&FsData.PagingResourceList, nullptr, nullptr, 0, sizeof(ERESOURCE),
                                  TAG_PAGING_RESOURCE, static_cast<USHORT>(s.IrpContextMaxDepth));
  RegisterVolumeBridge();
  return STATUS_SUCCESS;
}

// Flushes, rewinds and dismounts one mounted volume. The drive's flush and rewind run under the
// system lock, where the drive's own work may wait for this volume's lock: the volume's lock is
// given up while they run. The global resource, held by the caller, keeps the volume meanwhile.
VOID ShutdownVolume(IrpContext* C, Vcb* V) {
  ExAcquireResourceExclusiveLite(&V->VcbResource, TRUE);
  FspClose(V);
  PurgeVolume(C, V, FALSE);
  FlushVolumeFiles(C, V);
  if (DRIVE drive = V->Drive) {
    ExReleaseResourceLite(&V->VcbResource);
    RunDriveFlushAndRewind(drive);
    ExAcquireResourceExclusiveLite(&V->VcbResource, TRUE);
  }
  if (CheckForDismount(C, V, TRUE)) ExReleaseResourceLite(&V->VcbResource);
}

}  // namespace

BOOLEAN RunDriveFlush(DRIVE T) {
  SystemLockScope scope;
  return RunDriveOperation(DriveFromTable(T), OP_FLUSH, 0) == RESULT_SUCCESS;
}

VOID RunDriveFlushAndRewind(DRIVE T) {
  SystemLockScope scope;
  RunDriveOperation(DriveFromTable(T), OP_FLUSH, 0);
  RunDriveOperation(DriveFromTable(T), OP_REWIND, 0);
}

NTSTATUS CreateFileSystemDevice(PDRIVER_OBJECT Driver) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, FILE_SYSTEM_DEVICE_NAME);
  PDEVICE_OBJECT device;
  NTSTATUS s = IoCreateDevice(Driver, 0, &name, FILE_DEVICE_CD_ROM_FILE_SYSTEM, 0, FALSE, &device);
  if (!NT_SUCCESS(s)) return s;
  for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE,
                      IRP_MJ_QUERY_INFORMATION, IRP_MJ_SET_INFORMATION, IRP_MJ_QUERY_EA,
                      IRP_MJ_SET_EA, IRP_MJ_FLUSH_BUFFERS, IRP_MJ_QUERY_VOLUME_INFORMATION,
                      IRP_MJ_SET_VOLUME_INFORMATION, IRP_MJ_DIRECTORY_CONTROL,
                      IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MJ_DEVICE_CONTROL, IRP_MJ_LOCK_CONTROL,
                      IRP_MJ_CLEANUP, IRP_MJ_PNP})
    Driver->MajorFunction[major] = FsdDispatch;
  Driver->MajorFunction[IRP_MJ_SHUTDOWN] = CoreShutdown;
  // No unload routine: the core stays loaded until the system stops.
  s = IoRegisterShutdownNotification(device);
  if (!NT_SUCCESS(s)) {
    IoDeleteDevice(device);
    return s;
  }
  s = InitializeGlobalData(Driver, device);
  if (!NT_SUCCESS(s)) {
    IoUnregisterShutdownNotification(device);
    IoDeleteDevice(device);
    return s;
  }
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  WatchFileSystemRegistrations(Driver);
  IoRegisterFileSystem(device);
  ObReferenceObject(device);
  HookForeignFileSystems();
  return STATUS_SUCCESS;
}

NTSTATUS CoreShutdown(PDEVICE_OBJECT, PIRP Irp) {
  FsRtlEnterFileSystem();
  ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
  IrpContext context{};
  context.NodeTypeCode = NODE_IRP_CONTEXT;
  context.NodeByteSize = sizeof(IrpContext);
  context.Flags = IRP_CONTEXT_ON_STACK | IRP_CONTEXT_WAIT;
  context.MajorFunction = IRP_MJ_SHUTDOWN;
  ThreadContext thread;
  SetThreadContext(&context, &thread);
  for (PLIST_ENTRY e = FsData.VcbQueue.Flink; e != &FsData.VcbQueue;) {
    Vcb* v = FS_CONTAINING(e, Vcb, VcbLinks);
    e = e->Flink;  // the volume may go
    context.Vcb = v;
    if (v->VcbCondition == VCB_MOUNTED) {
      ShutdownVolume(&context, v);
    } else {
      // A volume whose device went keeps the references of closes still queued; they end
      // now, so that the scan below can end the volume.
      FspClose(v);
    }
  }
  // Volumes whose medium went and whose last handle has closed go now too.
  ScanForDismount(&context);
  CleanupIrpContext(&context, FALSE);
  ExReleaseResourceLite(&FsData.DataResource);
  FsRtlExitFileSystem();
  Irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

VOID FileSystemTeardown() {
  PDEVICE_OBJECT device = FsData.FileSystemDeviceObject;
  if (!device) return;
  StopWatchingFileSystemRegistrations(FsData.DriverObject);
  UnhookForeignFileSystems();
  IoUnregisterFileSystem(device);
  IoUnregisterShutdownNotification(device);
  FspClose(nullptr);
  WaitForCloseWorker();
  while (IrpContext* c = FsData.IrpContextList) {
    FsData.IrpContextList = c->TopLevel;
    ExFreePool(c);
  }
  FsData.IrpContextDepth = 0;
  IoFreeWorkItem(FsData.CloseItem);
  ExDeleteNPagedLookasideList(&FsData.PagingResourceList);
  ExDeleteResourceLite(&FsData.DataResource);
  if (FsData.DriverObject) FsData.DriverObject->FastIoDispatch = nullptr;
  SetVolumeBridge(nullptr);
  FsData.FileSystemDeviceObject = nullptr;
  ObDereferenceObject(device);
  IoDeleteDevice(device);
}
