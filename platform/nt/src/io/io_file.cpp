// File objects on devices: create, the CLEANUP/CLOSE split, and requests from kernel callers.
#include <cstring>

#include <nt/loader.h>

#include "io/io_fs_internal.h"
#include "io/io_internal.h"

namespace nt {

namespace {

// The file object as the stand-in stores it.
struct FileBody {
  // Must stay first: IoCleanupFileObject casts a PFILE_OBJECT back to FileBody.
  FILE_OBJECT File;
  bool Opened;  // the create request succeeded: the driver expects CLEANUP and CLOSE
  // Backs File.FileName, so it is freed only with the file object.
  std::u16string* Name;
  IO_CALLER* Caller;  // the file object's own copy of its opener, or null
};

// Sends a request that only names the file object and waits for it.
NTSTATUS SendFileRequest(PFILE_OBJECT File, UCHAR Major) {
  // Used for CLEANUP and CLOSE. Neither can be refused or retried, so the IRP comes from the
  // must-succeed allocator and both callers ignore the returned status.
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
  PIRP irp = IoAllocateIrpMustSucceed(dev->StackSize);
  irp->Flags = IRP_SYNCHRONOUS_API | (Major == IRP_MJ_CLOSE ? IRP_CLOSE_OPERATION : 0);
  irp->Tail.Overlay.OriginalFileObject = File;
  irp->Tail.Overlay.Caller = File->Caller;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = Major;
  sp->FileObject = File;
  return NtCallDriverAndWait(dev, irp, nullptr);
}

// The last reference is gone: the driver hears CLOSE, then the device lets the file go.
void DeleteFile(PVOID Body) {
  // Undoes what OpenFileObjectOnce or IoNewStreamFileObject took. It also serves opens that failed
  // halfway: with Opened false the driver hears nothing, and just the counts and strings are
  // released.
  auto* b = static_cast<FileBody*>(Body);
  PFILE_OBJECT file = &b->File;
  // Covers a file dropped without NtCloseFile or a handle close. If CLEANUP has already been sent,
  // this does nothing.
  if (b->Opened) IoCleanupFileObject(file);
  // The volume's reference goes before the close, as file systems expect: the close of a
  // dismounted volume's last file is where they end the volume, counting what still holds its
  // VPB (the file's own open keeps the volume until its close). Volume and VPB may be gone once
  // the close returns.
  if (file->Vpb) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    file->Vpb->ReferenceCount--;
    IoReleaseVpbSpinLock(irql);
  }
  if (b->Opened) SendFileRequest(file, IRP_MJ_CLOSE);
  PDEVICE_OBJECT dev = file->DeviceObject;
  {
    std::lock_guard<std::mutex> g(IoLock());
    // Gives back the open counted by AdmitOpen or IoNewStreamFileObject. This count is separate
    // from the object reference, which keeps the device's memory alive and so must be dropped
    // after it.
    dev->ReferenceCount--;
  }
  ObDereferenceObject(dev);
  delete b->Name;
  // Freed after the close, because SendFileRequest puts File->Caller in the IRP.
  delete b->Caller;
}

// Handle-close hook of FileObjectType. CLEANUP goes out here, while CLOSE waits for the last
// object reference.
void CloseFileHandle(PVOID Body) { IoCleanupFileObject(&static_cast<FileBody*>(Body)->File); }

// Replaces generic rights with file-specific ones: GENERIC_READ | DELETE becomes FILE_GENERIC_READ
// | DELETE. MAXIMUM_ALLOWED is treated as a request for full access. The generic bits are cleared
// at the end, so later tests need look only at specific rights.
ACCESS_MASK MapGenericAccess(ACCESS_MASK Access) {
  if (Access & (GENERIC_ALL | MAXIMUM_ALLOWED)) Access |= FILE_ALL_ACCESS;
  if (Access & GENERIC_READ) Access |= FILE_GENERIC_READ;
  if (Access & GENERIC_WRITE) Access |= FILE_GENERIC_WRITE;
  if (Access & GENERIC_EXECUTE) Access |= FILE_GENERIC_EXECUTE;
  return Access & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
}

ULONG FileFlagsFromOptions(ULONG Options) {
  ULONG f = 0;
  // Both synchronous options set FO_SYNCHRONOUS_IO; the alertable one also gets FO_ALERTABLE_IO on
  // the next line.
  if (Options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) f |= FO_SYNCHRONOUS_IO;
  if (Options & FILE_SYNCHRONOUS_IO_ALERT) f |= FO_ALERTABLE_IO;
  if (Options & FILE_NO_INTERMEDIATE_BUFFERING) f |= FO_NO_INTERMEDIATE_BUFFERING;
  if (Options & FILE_WRITE_THROUGH) f |= FO_WRITE_THROUGH;
  if (Options & FILE_SEQUENTIAL_ONLY) f |= FO_SEQUENTIAL_ONLY;
  if (Options & FILE_RANDOM_ACCESS) f |= FO_RANDOM_ACCESS;
  if (Options & FILE_DELETE_ON_CLOSE) f |= FO_DELETE_ON_CLOSE;
  return f;
}

// Takes an open on the device for a new file object; refuses devices being made or deleted and
// a second open of an exclusive device.
NTSTATUS AdmitOpen(PDEVICE_OBJECT Device, bool WholeDevice) {
  std::lock_guard<std::mutex> g(IoLock());
  if (IoDeviceIsGoing(Device) || (Device->Flags & DO_DEVICE_INITIALIZING)) return STATUS_NO_SUCH_DEVICE;
  // Exclusivity is checked only for an open of the device itself, not for a path beneath it. The
  // test and the increment share one hold of the lock, so two openers can't both find the count at
  // 0.
  if (WholeDevice && (Device->Flags & DO_EXCLUSIVE) && Device->ReferenceCount != 0)
    return STATUS_ACCESS_DENIED;
  Device->ReferenceCount++;
  return STATUS_SUCCESS;
}

// One attempt at an open: find the device, count the open, build the file object, pick the volume,
// send IRP_MJ_CREATE. Once the file object exists, dropping its reference is the whole undo, as
// DeleteFile gives back the device and volume counts. STATUS_REPARSE is passed up for
// OpenFileObject to handle.
NTSTATUS OpenFileObjectOnce(const IO_CALLER* Caller, const std::u16string& Path, ACCESS_MASK DesiredAccess,
                        ULONG ShareAccess, ULONG Disposition, ULONG Options, PFILE_OBJECT* File,
                        PIO_STATUS_BLOCK IoStatus) {
  if (Path.empty() || Path.size() > kMaxPathChars) return STATUS_OBJECT_NAME_INVALID;
  if (Path[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  if (Disposition > FILE_MAXIMUM_DISPOSITION || (Options & ~FILE_VALID_OPTION_FLAGS) ||
      (ShareAccess & ~FILE_SHARE_VALID_FLAGS))
    return STATUS_INVALID_PARAMETER;
  PVOID body;
  std::u16string rest;
  // rest receives what follows the device's name in the path. It becomes the file name, and when
  // empty it means the device itself is being opened.
  NTSTATUS s = ObLookupPath(Path, &body, &rest);
  if (!NT_SUCCESS(s)) return s;
  if (ObGetObjectType(body) != &DeviceObjectType) {
    ObDereferenceObject(body);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  auto* dev = static_cast<PDEVICE_OBJECT>(body);  // the lookup's reference passes to the file
  s = AdmitOpen(dev, rest.empty());
  if (!NT_SUCCESS(s)) {
    ObDereferenceObject(dev);
    return s;
  }

  auto* b = static_cast<FileBody*>(ObCreateObject(&FileObjectType, sizeof(FileBody)));
  if (!b) {
    {
      // There is no file object yet for DeleteFile to work from, so the open count and the
      // lookup's reference are returned by hand.
      std::lock_guard<std::mutex> g(IoLock());
      dev->ReferenceCount--;
    }
    ObDereferenceObject(dev);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PFILE_OBJECT file = &b->File;
  ACCESS_MASK access = MapGenericAccess(DesiredAccess);
  file->Type = IO_TYPE_FILE;
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = dev;
  // Execute access counts as read access here, and append access counts as write access on the
  // next line. IoCheckDeviceControlCall later relies on these two fields.
  file->ReadAccess = (access & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
  file->WriteAccess = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  file->DeleteAccess = (access & DELETE) != 0;
  file->SharedRead = (ShareAccess & FILE_SHARE_READ) != 0;
  file->SharedWrite = (ShareAccess & FILE_SHARE_WRITE) != 0;
  file->SharedDelete = (ShareAccess & FILE_SHARE_DELETE) != 0;
  file->Flags = FileFlagsFromOptions(Options);
  b->Name = new std::u16string(rest);
  if (Caller) {
    // A private copy, so the caller's structure need not outlive this call. The next line forces a
    // terminator in case the user name filled its whole array.
    b->Caller = new IO_CALLER(*Caller);
    b->Caller->UserName[sizeof(b->Caller->UserName) - 1] = 0;
    file->Caller = b->Caller;
  }
  file->FileName.Buffer = b->Name->data();
  file->FileName.Length = static_cast<USHORT>(rest.size() * sizeof(WCHAR));
  file->FileName.MaximumLength = static_cast<USHORT>(file->FileName.Length + sizeof(WCHAR));
  KeInitializeEvent(&file->Lock, SynchronizationEvent, FALSE);
  KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
  // A mounted volume serves the opens of its device; the first open mounts one.
  s = IoReferenceVpbForOpen(dev, rest.empty(), access, &file->Vpb);
  if (!NT_SUCCESS(s)) {
    // Opened is still false, so DeleteFile releases the file without sending CLEANUP or CLOSE.
    ObDereferenceObject(file);
    return s;
  }
  // The device has a VPB but this open was not tied to it. The flag makes IoGetRelatedDeviceObject
  // go to the device and not to the mounted volume.
  if (dev->Vpb && !file->Vpb) file->Flags |= FO_DIRECT_DEVICE_OPEN;

  // Must follow the VPB and flag settings above, since they decide the target. The IRP is then
  // sized for the top of that device's stack.
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(file);
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (!irp) {
    ObDereferenceObject(file);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Lives on this stack frame, which works because IoCallDriverAndWait does not return before the
  // create has finished.
  IO_SECURITY_CONTEXT security = {nullptr, nullptr, access, Options};
  irp->Flags = IRP_CREATE_OPERATION | IRP_SYNCHRONOUS_API;
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->Tail.Overlay.Caller = file->Caller;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_CREATE;
  sp->FileObject = file;
  sp->Parameters.Create.SecurityContext = &security;
  // The disposition takes the top 8 bits and the options the low 24. FILE_OPEN, which is 1, with
  // FILE_NON_DIRECTORY_FILE, 0x40, gives 0x01000040.
  sp->Parameters.Create.Options = (Disposition << 24) | (Options & FILE_VALID_OPTION_FLAGS);
  sp->Parameters.Create.ShareAccess = static_cast<USHORT>(ShareAccess);
  // An open made on behalf of a caller is marked as coming from user mode; without one it counts
  // as a kernel request.
  s = IoCallDriverAndWait(target, irp, IoStatus, file->Caller ? UserMode : KernelMode);
  // STATUS_REPARSE is a success code, so NT_SUCCESS alone would let it through as an open file.
  if (!NT_SUCCESS(s) || s == STATUS_REPARSE) {
    // The driver refused the open (or sent it elsewhere): it expects no CLEANUP or CLOSE for this file object.
    file->Flags |= FO_FILE_OPEN_CANCELLED;
    ObDereferenceObject(file);
    return s;
  }
  // Set only after the driver has accepted the create. From here on DeleteFile sends CLEANUP and
  // CLOSE.
  b->Opened = true;
  *File = file;
  return s;
}

// A verify that found another medium and mounted it asks the create to be parsed again.
constexpr int kRemountReparses = 4;

// Retries the open while the answer is a remount: one first attempt plus up to four more. The
// limit keeps a device that reports a remount on every try from looping forever.
NTSTATUS OpenFileObject(const IO_CALLER* Caller, const std::u16string& Path, ACCESS_MASK DesiredAccess,
                        ULONG ShareAccess, ULONG Disposition, ULONG Options, PFILE_OBJECT* File,
                        PIO_STATUS_BLOCK IoStatus) {
  // A local block is needed because the loop reads Information even when the caller passed no
  // IoStatus.
  IO_STATUS_BLOCK iosb = {};
  NTSTATUS s = STATUS_SUCCESS;
  for (int i = 0; i <= kRemountReparses; ++i) {
    s = OpenFileObjectOnce(Caller, Path, DesiredAccess, ShareAccess, Disposition, Options, File, &iosb);
    // Another attempt parses the path from the start, so it picks up the newly mounted volume.
    if (s != STATUS_REPARSE || iosb.Information != IO_REMOUNT) break;
  }
  if (s == STATUS_REPARSE) s = STATUS_OBJECT_NAME_NOT_FOUND;  // no other kind of reparse is served
  if (IoStatus) *IoStatus = iosb;
  return s;
}

}  // namespace

NTSTATUS IoOpenFileHandle(const std::u16string& Path, ACCESS_MASK DesiredAccess, ULONG ShareAccess,
                          ULONG Disposition, ULONG Options, PHANDLE Handle, PIO_STATUS_BLOCK IoStatus) {
  // A name no object of the machine answers for leaves its path not found, as on drive C:.
  PVOID named = nullptr;
  // A trial lookup whose sole purpose is the error code: its failure is replaced by
  // STATUS_OBJECT_PATH_NOT_FOUND. The real open looks the path up again, so the reference is
  // dropped at once.
  if (!NT_SUCCESS(ObLookupPath(Path, &named, nullptr))) return STATUS_OBJECT_PATH_NOT_FOUND;
  ObDereferenceObject(named);
  PFILE_OBJECT file = nullptr;
  NTSTATUS s = OpenFileObject(nullptr, Path, DesiredAccess, ShareAccess, Disposition, Options, &file, IoStatus);
  if (!NT_SUCCESS(s)) return s;
  // The handle records the mapped rights, not the generic bits the caller passed.
  s = ObInsertHandle(file, MapGenericAccess(DesiredAccess), Handle);
  // The handle holds the file now; without one the driver hears cleanup and close at once.
  ObDereferenceObject(file);
  // The open itself succeeded and filled IoStatus, so the block is corrected to agree with the
  // failure returned.
  if (!NT_SUCCESS(s) && IoStatus) IoStatus->Status = s;
  return s;
}

// Makes a file object with no path and no IRP_MJ_CREATE, for a file system's own use. It takes the
// same holds as a normal open (device reference, open count, VPB count), so DeleteFile can release
// it in the same way. The caller owns the returned reference.
PFILE_OBJECT IoNewStreamFileObject(PDEVICE_OBJECT Device, bool SendCleanup) {
  auto* b = static_cast<FileBody*>(ObCreateObject(&FileObjectType, sizeof(FileBody)));
  if (!b) return nullptr;
  ObReferenceObject(Device);
  {
    std::lock_guard<std::mutex> g(IoLock());
    Device->ReferenceCount++;
  }
  PFILE_OBJECT file = &b->File;
  file->Type = IO_TYPE_FILE;
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = Device;
  file->Flags = FO_STREAM_FILE;
  // The name is empty but still allocated, so FileName.Buffer is not null.
  b->Name = new std::u16string();
  file->FileName.Buffer = b->Name->data();
  KeInitializeEvent(&file->Lock, SynchronizationEvent, FALSE);
  KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
  if (Device->Vpb) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    file->Vpb = Device->Vpb;
    // Balanced by the decrement in DeleteFile. The count is changed under the VPB spin lock in
    // both places.
    file->Vpb->ReferenceCount++;
    IoReleaseVpbSpinLock(irql);
  }
  // Set although no create was sent, because CLEANUP and CLOSE are sent only for files marked as
  // opened.
  b->Opened = true;
  // The full form stands for a handle opened and closed at once: the file system hears CLEANUP
  // now, CLOSE when the last reference goes.
  if (SendCleanup)
    IoCleanupFileObject(file);
  else
    file->Flags |= FO_CLEANUP_COMPLETE;
  return file;
}

// DeleteFile runs when the last reference goes, CloseFileHandle on a handle close. This split is
// what separates CLOSE from CLEANUP.
ObjectType FileObjectType = {"File", DeleteFile, CloseFileHandle};

namespace {
// IoFileObjectType is a pointer to a POBJECT_TYPE, so it needs a variable of that type to point
// at.
POBJECT_TYPE FileObjectTypeForCallers = reinterpret_cast<POBJECT_TYPE>(&FileObjectType);
}  // namespace

// Ties a built IRP to a file object. Call it before IoCallDriver, since it writes the next stack
// location. It replaces the KernelMode set by the builders with UserMode if the file was opened on
// behalf of a caller.
VOID IoAddFileToIrp(PIRP Irp, PFILE_OBJECT File) {
  Irp->Flags |= IRP_SYNCHRONOUS_API;
  Irp->Tail.Overlay.OriginalFileObject = File;
  Irp->Tail.Overlay.Caller = File->Caller;
  Irp->RequestorMode = File->Caller ? UserMode : KernelMode;
  IoGetNextIrpStackLocation(Irp)->FileObject = File;
}

// Sends CLEANUP at most once, however many of the close paths get here. Files whose create never
// succeeded are skipped.
VOID IoCleanupFileObject(PFILE_OBJECT File) {
  auto* b = reinterpret_cast<FileBody*>(File);
  if (!b->Opened) return;
  // The atomic fetch returns the old flags, so of two threads closing at once just one finds the
  // bit clear and sends the request.
  if (__atomic_fetch_or(&File->Flags, FO_CLEANUP_COMPLETE, __ATOMIC_SEQ_CST) & FO_CLEANUP_COMPLETE) return;
  SendFileRequest(File, IRP_MJ_CLEANUP);
}

}  // namespace nt

using namespace nt;

// Declared with its linkage in the header.
POBJECT_TYPE* IoFileObjectType = &FileObjectTypeForCallers;

// Picks the device that requests on this file go to: the volume the file was opened on, else a
// volume now mounted on its device unless the open was a direct one, else the device itself. The
// result is the top of that device's stack, so filters attached later are included.
NTKERNELAPI PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) {
  PDEVICE_OBJECT dev;
  if (FileObject->Vpb && FileObject->Vpb->DeviceObject) {
    dev = FileObject->Vpb->DeviceObject;
  } else if (!(FileObject->Flags & FO_DIRECT_DEVICE_OPEN) && FileObject->DeviceObject->Vpb &&
             FileObject->DeviceObject->Vpb->DeviceObject) {
    dev = FileObject->DeviceObject->Vpb->DeviceObject;
  } else {
    dev = FileObject->DeviceObject;
  }
  return IoGetAttachedDevice(dev);
}

// Opens the named device and returns both the file object and the device its requests go to. The
// caller owns the file object's reference and releases it when done. The device pointer has no
// reference of its own. On failure neither output is written.
NTKERNELAPI NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName,
                                              ACCESS_MASK DesiredAccess, PFILE_OBJECT* FileObject,
                                              PDEVICE_OBJECT* DeviceObject) {
  std::u16string name;
  if (!FileObject || !DeviceObject) return STATUS_INVALID_PARAMETER;
  if (!IoCheckedString(ObjectName, &name)) return STATUS_OBJECT_NAME_INVALID;
  PFILE_OBJECT file;
  // The null caller makes this a kernel-mode open.
  NTSTATUS s = OpenFileObject(nullptr, name, DesiredAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE, &file, nullptr);
  if (!NT_SUCCESS(s)) return s;
  *FileObject = file;
  *DeviceObject = IoGetRelatedDeviceObject(file);
  return s;
}

// Kernel-mode open that returns a file object without a handle. The caller ends it with
// NtCloseFile. File is null after a failure.
NTKERNELAPI NTSTATUS NtCreateFileObject(PCWSTR Path, ACCESS_MASK DesiredAccess, ULONG ShareAccess,
                                        ULONG Disposition, ULONG Options, PFILE_OBJECT* File,
                                        PIO_STATUS_BLOCK IoStatus) {
  std::u16string path;
  if (!File) return STATUS_INVALID_PARAMETER;
  *File = nullptr;
  if (!IoCheckedString(Path, &path)) return STATUS_OBJECT_NAME_INVALID;
  return OpenFileObject(nullptr, path, DesiredAccess, ShareAccess, Disposition, Options, File, IoStatus);
}

// As NtCreateFileObject, but Caller is copied into the file object, and requests sent on that file
// carry it and run as UserMode. A null Caller is refused, so the call can't turn into a
// kernel-mode open by accident.
NTKERNELAPI NTSTATUS NtCreateFileObjectAs(const IO_CALLER* Caller, PCWSTR Path, ACCESS_MASK DesiredAccess,
                                          ULONG ShareAccess, ULONG Disposition, ULONG Options,
                                          PFILE_OBJECT* File, PIO_STATUS_BLOCK IoStatus) {
  std::u16string path;
  if (!File || !Caller) return STATUS_INVALID_PARAMETER;
  *File = nullptr;
  if (!IoCheckedString(Path, &path)) return STATUS_OBJECT_NAME_INVALID;
  return OpenFileObject(Caller, path, DesiredAccess, ShareAccess, Disposition, Options, File, IoStatus);
}

// Opens with read and write access, so control codes that need either right pass
// IoCheckDeviceControlCall.
NTKERNELAPI NTSTATUS NtOpenDevice(PCWSTR Path, PFILE_OBJECT* File) {
  return NtCreateFileObject(Path, FILE_GENERIC_READ | FILE_GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                            FILE_SYNCHRONOUS_IO_NONALERT, File, nullptr);
}

NTSTATUS nt::IoCheckDeviceControlCall(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLen, PVOID Out,
                                      ULONG OutLen) {
  if (!File) return STATUS_INVALID_HANDLE;
  if ((InLen && !In) || (OutLen && !Out)) return STATUS_INVALID_PARAMETER;
  // The access bits encoded in the control code name the rights the file must have been opened
  // with. A code asking for read and write needs both; FILE_ANY_ACCESS is 0 and needs neither.
  ULONG needs = ACCESS_FROM_CTL_CODE(Code);
  if (((needs & FILE_READ_ACCESS) && !File->ReadAccess) || ((needs & FILE_WRITE_ACCESS) && !File->WriteAccess))
    return STATUS_ACCESS_DENIED;
  return STATUS_SUCCESS;
}

// Sends a control request and waits for its result. It checks arguments and access first, so a
// refused call never reaches the driver.
NTKERNELAPI NTSTATUS NtDeviceIoControl(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLen,
                                       PVOID Out, ULONG OutLen, PULONG Returned) {
  // Cleared first, so the early returns below report zero bytes.
  if (Returned) *Returned = 0;
  NTSTATUS checked = IoCheckDeviceControlCall(File, Code, In, InLen, Out, OutLen);
  if (!NT_SUCCESS(checked)) return checked;
  PDEVICE_OBJECT dev = IoGetRelatedDeviceObject(File);
  // The event and iosb are on this stack frame while the IRP points at them. The wait below is
  // therefore needed: returning early would let completion write into a dead frame.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildDeviceIoControlRequest(Code, dev, In, InLen, Out, OutLen, FALSE, &done, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // Must come after the build, which sets KernelMode, and before the send.
  IoAddFileToIrp(irp, File);
  NTSTATUS s = IoCallDriver(dev, irp);
  if (s == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // STATUS_PENDING only says the driver has not finished; the real result is in iosb once the
    // event is signalled.
    s = iosb.Status;
  }
  if (Returned) {
    // The driver's count is limited to the caller's buffer: Information 100 with OutLen 64 reports
    // 64.
    ULONG_PTR n = iosb.Information;
    *Returned = static_cast<ULONG>(n > OutLen ? OutLen : n);
  }
  return s;
}

// CLEANUP is sent now even if others still hold references; CLOSE follows when the last one goes.
// The caller's reference is used up, so File must not be used afterwards.
NTKERNELAPI NTSTATUS NtCloseFile(PFILE_OBJECT File) {
  if (!File) return STATUS_INVALID_HANDLE;
  IoCleanupFileObject(File);
  ObDereferenceObject(File);
  return STATUS_SUCCESS;
}

// FileObject, when given, decides the device and DeviceObject is ignored. CLEANUP is sent before
// this returns.
NTKERNELAPI PFILE_OBJECT IoCreateStreamFileObject(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject) {
  return IoNewStreamFileObject(FileObject ? FileObject->DeviceObject : DeviceObject, true);
}

// Sends no CLEANUP at all: the file is marked as already cleaned up, so the driver hears just
// CLOSE at the end.
NTKERNELAPI PFILE_OBJECT IoCreateStreamFileObjectLite(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject) {
  return IoNewStreamFileObject(FileObject ? FileObject->DeviceObject : DeviceObject, false);
}
