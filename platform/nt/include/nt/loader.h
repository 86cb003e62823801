// Calls of the machine host (and of tests that host the kernel in-process): loading drivers,
// opening devices and sending them requests on behalf of a caller, and system shutdown.
//
// These run as kernel callers (RequestorMode KernelMode, no IO_CALLER), except the calls made
// on behalf of a user-mode program (NtCreateFileObjectAs and the requests on the file objects it
// opens), which carry its caller record.
#pragma once
#include "types.h"
#include "io.h"

// Loads a driver image (a shared object with an extern "C" DriverEntry), creates its driver
// object "\Driver\<ServiceName>" and calls DriverEntry with RegistryPath. On failure nothing of
// the driver stays: its devices are deleted, the object removed and the image unloaded.
// STATUS_DRIVER_UNABLE_TO_LOAD when the image cannot be loaded or has no entry point;
// STATUS_OBJECT_NAME_COLLISION when a driver of that service is already loaded.
NTKERNELAPI NTSTATUS NtLoadDriverImage(const char* ImagePath, PCWSTR ServiceName,
                                       PCWSTR RegistryPath, PDRIVER_OBJECT* DriverObject);
// The loaded driver of a service (compared without regard to case), or null.
NTKERNELAPI PDRIVER_OBJECT NtFindDriver(PCWSTR ServiceName);
// Calls the driver's unload routine and forgets the driver. STATUS_INVALID_DEVICE_REQUEST when
// it has none. The image stays mapped while any of its devices still exists.
NTKERNELAPI NTSTATUS NtUnloadDriverImage(PCWSTR ServiceName);

// Sends IRP_MJ_SHUTDOWN to every device registered for shutdown notification, the most recent
// first, then to the last-chance list, waiting for each.
NTKERNELAPI VOID NtShutdownSystem();

// Opens a file object on a device: the path may go through symbolic links ("\??\E:"); what
// lies below the device ("\dir\file") becomes the file object's FileName. Sends IRP_MJ_CREATE
// to the top of the stack and waits. DesiredAccess decides which control codes the file object
// may send; ShareAccess uses the FILE_SHARE_* bits; Disposition and Options as for a create.
// On success *File holds one reference: close it with NtCloseFile.
NTKERNELAPI NTSTATUS NtCreateFileObject(PCWSTR Path, ACCESS_MASK DesiredAccess, ULONG ShareAccess,
                                        ULONG Disposition, ULONG Options, PFILE_OBJECT* File,
                                        PIO_STATUS_BLOCK IoStatus);
// NtCreateFileObject on behalf of a user-mode program: the create and every later request on
// the file object carry a copy of *Caller and user mode as their requestor mode.
NTKERNELAPI NTSTATUS NtCreateFileObjectAs(const IO_CALLER* Caller, PCWSTR Path, ACCESS_MASK DesiredAccess,
                                          ULONG ShareAccess, ULONG Disposition, ULONG Options,
                                          PFILE_OBJECT* File, PIO_STATUS_BLOCK IoStatus);
// NtCreateFileObject for reading and writing, shared for reading and writing, FILE_OPEN.
NTKERNELAPI NTSTATUS NtOpenDevice(PCWSTR Path, PFILE_OBJECT* File);
// Builds the control request for the code's transfer method, sends it and waits. *Returned
// (optional) receives the bytes the driver reported. STATUS_ACCESS_DENIED when the code needs
// read or write access the file object was not opened with.
NTKERNELAPI NTSTATUS NtDeviceIoControl(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLen,
                                       PVOID Out, ULONG OutLen, PULONG Returned);
// Sends an IRP the caller allocated and filled (its next stack location) to Device as a kernel
// caller, waits for its completion and returns its final status; *IoStatus (optional) receives
// the whole status block. The IRP is gone when this returns.
NTKERNELAPI NTSTATUS NtCallDriverAndWait(PDEVICE_OBJECT Device, PIRP Irp, PIO_STATUS_BLOCK IoStatus);
// Sends IRP_MJ_CLEANUP, then drops the caller's reference; the last reference sends IRP_MJ_CLOSE
// and frees the file object.
NTKERNELAPI NTSTATUS NtCloseFile(PFILE_OBJECT File);

// Requests on an open file object for the machine host, each sent as an IRP to the file's
// volume and waited for, with the file object's caller. Buffers are the host's own. *Returned
// (optional) receives the bytes the file system filled.
NTKERNELAPI NTSTATUS NtQueryInformationFileObject(PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, PVOID Buffer,
                                                  ULONG Length, PULONG Returned);
// A rename names its target in the record (a full path on the same volume); no target
// directory is opened for it, so SetFile.FileObject is null.
NTKERNELAPI NTSTATUS NtSetInformationFileObject(PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, PVOID Buffer,
                                                ULONG Length);
NTKERNELAPI NTSTATUS NtQueryVolumeInformationFileObject(PFILE_OBJECT File, FS_INFORMATION_CLASS Class,
                                                        PVOID Buffer, ULONG Length, PULONG Returned);
NTKERNELAPI NTSTATUS NtSetVolumeInformationFileObject(PFILE_OBJECT File, FS_INFORMATION_CLASS Class,
                                                      PVOID Buffer, ULONG Length);
// Flags are SL_RESTART_SCAN and SL_RETURN_SINGLE_ENTRY; Mask (optional) is taken by the file
// system on the first request or a restart.
NTKERNELAPI NTSTATUS NtQueryDirectoryFileObject(PFILE_OBJECT File, FILE_INFORMATION_CLASS Class, PVOID Buffer,
                                                ULONG Length, PUNICODE_STRING Mask, UCHAR Flags,
                                                PULONG Returned);
NTKERNELAPI NTSTATUS NtFlushFileObject(PFILE_OBJECT File);
// Waits for a change in an open directory (IRP_MN_NOTIFY_CHANGE_DIRECTORY); the records go into
// Buffer. While it waits, Abandoned (optional) is asked a few times a second; when it answers
// TRUE the request is cancelled and STATUS_CANCELLED returned.
typedef BOOLEAN (*PNT_WAIT_ABANDONED)(PVOID Context);
NTKERNELAPI NTSTATUS NtNotifyChangeDirectoryFileObject(PFILE_OBJECT File, PVOID Buffer, ULONG Length,
                                                       ULONG CompletionFilter, BOOLEAN WatchTree, PULONG Returned,
                                                       PNT_WAIT_ABANDONED Abandoned, PVOID Context);
// NtDeviceIoControl for a sender that may go away while a buffered request waits (a program
// that dies): Abandoned is asked a few times a second, and when it answers TRUE the request is
// cancelled. Other transfer methods, or no Abandoned, go to NtDeviceIoControl.
NTKERNELAPI NTSTATUS NtDeviceIoControlAbandonable(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLen, PVOID Out,
                                                  ULONG OutLen, PULONG Returned, PNT_WAIT_ABANDONED Abandoned,
                                                  PVOID Context);
// The same for a file-system control (IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST), as a
// program's DeviceIoControl sends codes of FILE_DEVICE_FILE_SYSTEM; buffered codes only.
NTKERNELAPI NTSTATUS NtFsControlAbandonable(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLen, PVOID Out,
                                            ULONG OutLen, PULONG Returned, PNT_WAIT_ABANDONED Abandoned,
                                            PVOID Context);
// IRP_MN_LOCK (Flags SL_FAIL_IMMEDIATELY, SL_EXCLUSIVE_LOCK) or IRP_MN_UNLOCK_SINGLE. A lock that
// waits for others' ranges is abandoned, as a change request is, when Abandoned says so.
NTKERNELAPI NTSTATUS NtLockFileObject(PFILE_OBJECT File, UCHAR Minor, LONGLONG Offset, LONGLONG Length, ULONG Key,
                                      UCHAR Flags, PNT_WAIT_ABANDONED Abandoned = nullptr,
                                      PVOID Context = nullptr);
