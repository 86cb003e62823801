// The I/O manager's side of file systems: registration and its change callbacks, mount and
// verify of volumes, the top-level request of a thread, the device to verify and hard-error
// pop-ups, share access, stream file objects and the fast-I/O table.
#pragma once
#include "io.h"
#include "ex_resource.h"

// A create answered with STATUS_REPARSE and this Information is parsed again: a verify found
// another volume on the device and mounted it.
#define IO_REMOUNT 1
// Mount walks ask file systems with this flag after all others.
#define DO_LOW_PRIORITY_FILESYSTEM 0x00010000

// File systems register their control devices; a mount asks those of the device's kind
// (disk, CD-ROM or tape), the most recently registered first.
NTKERNELAPI VOID IoRegisterFileSystem(PDEVICE_OBJECT DeviceObject);
NTKERNELAPI VOID IoUnregisterFileSystem(PDEVICE_OBJECT DeviceObject);
typedef VOID (*PDRIVER_FS_NOTIFICATION)(PDEVICE_OBJECT DeviceObject, BOOLEAN FsActive);
// The callback hears of every file system registered so far at once, then of each change.
NTKERNELAPI NTSTATUS IoRegisterFsRegistrationChange(PDRIVER_OBJECT DriverObject,
                                                    PDRIVER_FS_NOTIFICATION DriverNotificationRoutine);
NTKERNELAPI VOID IoUnregisterFsRegistrationChange(PDRIVER_OBJECT DriverObject,
                                                  PDRIVER_FS_NOTIFICATION DriverNotificationRoutine);

// Asks the file system of the mounted volume whether the medium is still the same; on
// STATUS_WRONG_VOLUME the device gets a fresh VPB and a mount is tried on it. Returns the
// file system's answer.
NTKERNELAPI NTSTATUS IoVerifyVolume(PDEVICE_OBJECT DeviceObject, BOOLEAN AllowRawMount);

// The top-level request of the calling thread: an IRP, one of the values below, or a file
// system's own marker.
#define FSRTL_FSP_TOP_LEVEL_IRP ((PIRP)0x01)
#define FSRTL_CACHE_TOP_LEVEL_IRP ((PIRP)0x02)
#define FSRTL_MOD_WRITE_TOP_LEVEL_IRP ((PIRP)0x03)
#define FSRTL_FAST_IO_TOP_LEVEL_IRP ((PIRP)0x04)
#define FSRTL_MAX_TOP_LEVEL_IRP_FLAG ((PIRP)0xFFFF)
NTKERNELAPI PIRP IoGetTopLevelIrp();
NTKERNELAPI VOID IoSetTopLevelIrp(PIRP Irp);
// The calling thread's stack, for checks that a pointer lies on it.
NTKERNELAPI VOID IoGetStackLimits(PULONG_PTR LowLimit, PULONG_PTR HighLimit);

// The device a user-induced error concerns, kept in the thread that issued the request.
NTKERNELAPI VOID IoSetHardErrorOrVerifyDevice(PIRP Irp, PDEVICE_OBJECT DeviceObject);
NTKERNELAPI PDEVICE_OBJECT IoGetDeviceToVerify(PETHREAD Thread);
NTKERNELAPI VOID IoSetDeviceToVerify(PETHREAD Thread, PDEVICE_OBJECT DeviceObject);
// Shows a pop-up for the IRP's error on a worker thread; the IRP was marked pending and is
// completed with its status when the answer is "cancel", sent again to the file system on
// "retry".
NTKERNELAPI VOID IoRaiseHardError(PIRP Irp, PVPB Vpb, PDEVICE_OBJECT RealDeviceObject);

// Stand-in control: who answers hard-error pop-ups (null: every pop-up is cancelled).
enum NT_HARD_ERROR_RESPONSE : ULONG { NtHardErrorCancel = 0, NtHardErrorRetry = 1 };
typedef NT_HARD_ERROR_RESPONSE (*PNT_HARD_ERROR_RESPONDER)(NTSTATUS Status, PVPB Vpb, PDEVICE_OBJECT Device,
                                                           PVOID Context);
NTKERNELAPI VOID NtSetHardErrorResponder(PNT_HARD_ERROR_RESPONDER Responder, PVOID Context);

// Shows a pop-up that needs no answer, about String (a file name, say), on a worker thread;
// FALSE when it could not be queued. Thread is unused: every pop-up goes to the one listener.
NTKERNELAPI BOOLEAN IoRaiseInformationalHardError(NTSTATUS ErrorStatus, PUNICODE_STRING String, PKTHREAD Thread);
// Stand-in control: who is shown those pop-ups (null: a line on standard error).
typedef VOID (*PNT_INFORMATIONAL_LISTENER)(NTSTATUS Status, PCUNICODE_STRING Text, PVOID Context);
NTKERNELAPI VOID NtSetInformationalHardErrorListener(PNT_INFORMATIONAL_LISTENER Listener, PVOID Context);

// TRUE when the requester waits for the request (synchronous file object or API, synchronous
// paging I/O).
NTKERNELAPI BOOLEAN IoIsOperationSynchronous(PIRP Irp);

struct SHARE_ACCESS {
  ULONG OpenCount;
  ULONG Readers;
  ULONG Writers;
  ULONG Deleters;
  ULONG SharedRead;
  ULONG SharedWrite;
  ULONG SharedDelete;
};
typedef SHARE_ACCESS* PSHARE_ACCESS;
static_assert(sizeof(SHARE_ACCESS) == 28);
NTKERNELAPI NTSTATUS IoCheckShareAccess(ACCESS_MASK DesiredAccess, ULONG DesiredShareAccess,
                                        PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess, BOOLEAN Update);
NTKERNELAPI VOID IoUpdateShareAccess(PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess);
NTKERNELAPI VOID IoSetShareAccess(ACCESS_MASK DesiredAccess, ULONG DesiredShareAccess, PFILE_OBJECT FileObject,
                                  PSHARE_ACCESS ShareAccess);
NTKERNELAPI VOID IoRemoveShareAccess(PFILE_OBJECT FileObject, PSHARE_ACCESS ShareAccess);

// A file object a file system opens for itself on a volume (metadata streams, directories).
// No create request is sent; dropping the last reference sends CLOSE (and first CLEANUP for
// the non-lite form).
NTKERNELAPI PFILE_OBJECT IoCreateStreamFileObject(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);
NTKERNELAPI PFILE_OBJECT IoCreateStreamFileObjectLite(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);

// The fast-I/O table a file system hangs on its driver object; the I/O manager tries the read,
// write and query entries before it builds an IRP.
struct FILE_BASIC_INFORMATION;
struct FILE_STANDARD_INFORMATION;
struct FILE_NETWORK_OPEN_INFORMATION;
typedef BOOLEAN (*PFAST_IO_CHECK_IF_POSSIBLE)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length,
                                              BOOLEAN Wait, ULONG LockKey, BOOLEAN CheckForReadOperation,
                                              PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
typedef BOOLEAN (*PFAST_IO_READ)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait,
                                 ULONG LockKey, PVOID Buffer, PIO_STATUS_BLOCK IoStatus,
                                 PDEVICE_OBJECT DeviceObject);
typedef PFAST_IO_READ PFAST_IO_WRITE;
typedef BOOLEAN (*PFAST_IO_QUERY_BASIC_INFO)(PFILE_OBJECT FileObject, BOOLEAN Wait,
                                             FILE_BASIC_INFORMATION* Buffer, PIO_STATUS_BLOCK IoStatus,
                                             PDEVICE_OBJECT DeviceObject);
typedef BOOLEAN (*PFAST_IO_QUERY_STANDARD_INFO)(PFILE_OBJECT FileObject, BOOLEAN Wait,
                                                FILE_STANDARD_INFORMATION* Buffer, PIO_STATUS_BLOCK IoStatus,
                                                PDEVICE_OBJECT DeviceObject);
typedef BOOLEAN (*PFAST_IO_LOCK)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, PLARGE_INTEGER Length,
                                 PETHREAD ProcessId, ULONG Key, BOOLEAN FailImmediately, BOOLEAN ExclusiveLock,
                                 PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
typedef BOOLEAN (*PFAST_IO_UNLOCK_SINGLE)(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                                          PLARGE_INTEGER Length, PETHREAD ProcessId, ULONG Key,
                                          PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
typedef BOOLEAN (*PFAST_IO_UNLOCK_ALL)(PFILE_OBJECT FileObject, PETHREAD ProcessId, PIO_STATUS_BLOCK IoStatus,
                                       PDEVICE_OBJECT DeviceObject);
typedef BOOLEAN (*PFAST_IO_UNLOCK_ALL_BY_KEY)(PFILE_OBJECT FileObject, PVOID ProcessId, ULONG Key,
                                              PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
typedef VOID (*PFAST_IO_ACQUIRE_FILE)(PFILE_OBJECT FileObject);
typedef VOID (*PFAST_IO_RELEASE_FILE)(PFILE_OBJECT FileObject);
typedef BOOLEAN (*PFAST_IO_QUERY_NETWORK_OPEN_INFO)(PFILE_OBJECT FileObject, BOOLEAN Wait,
                                                    FILE_NETWORK_OPEN_INFORMATION* Buffer,
                                                    PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject);
typedef NTSTATUS (*PFAST_IO_ACQUIRE_FOR_CCFLUSH)(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);
typedef NTSTATUS (*PFAST_IO_RELEASE_FOR_CCFLUSH)(PFILE_OBJECT FileObject, PDEVICE_OBJECT DeviceObject);

struct FAST_IO_DISPATCH {
  ULONG SizeOfFastIoDispatch;
  PFAST_IO_CHECK_IF_POSSIBLE FastIoCheckIfPossible;
  PFAST_IO_READ FastIoRead;
  PFAST_IO_WRITE FastIoWrite;
  PFAST_IO_QUERY_BASIC_INFO FastIoQueryBasicInfo;
  PFAST_IO_QUERY_STANDARD_INFO FastIoQueryStandardInfo;
  PFAST_IO_LOCK FastIoLock;
  PFAST_IO_UNLOCK_SINGLE FastIoUnlockSingle;
  PFAST_IO_UNLOCK_ALL FastIoUnlockAll;
  PFAST_IO_UNLOCK_ALL_BY_KEY FastIoUnlockAllByKey;
  PVOID FastIoDeviceControl;
  PFAST_IO_ACQUIRE_FILE AcquireFileForNtCreateSection;
  PFAST_IO_RELEASE_FILE ReleaseFileForNtCreateSection;
  PVOID FastIoDetachDevice;
  PFAST_IO_QUERY_NETWORK_OPEN_INFO FastIoQueryNetworkOpenInfo;
  PVOID AcquireForModWrite;
  PVOID MdlRead;
  PVOID MdlReadComplete;
  PVOID PrepareMdlWrite;
  PVOID MdlWriteComplete;
  PVOID FastIoReadCompressed;
  PVOID FastIoWriteCompressed;
  PVOID MdlReadCompleteCompressed;
  PVOID MdlWriteCompleteCompressed;
  PVOID FastIoQueryOpen;
  PVOID ReleaseForModWrite;
  PFAST_IO_ACQUIRE_FOR_CCFLUSH AcquireForCcFlush;
  PFAST_IO_RELEASE_FOR_CCFLUSH ReleaseForCcFlush;
};
LAYOUT_32(sizeof(FAST_IO_DISPATCH) == 112);

// Reads and writes on an open file for kernel callers and the machine host: the file system's
// fast-I/O routine is tried first for a cached file, an IRP is sent when it declines. Offset
// null: the file's current position (synchronous files only).
NTKERNELAPI NTSTATUS NtReadFileObject(PFILE_OBJECT File, PVOID Buffer, ULONG Length, PLARGE_INTEGER Offset,
                                      PIO_STATUS_BLOCK IoStatus);
NTKERNELAPI NTSTATUS NtWriteFileObject(PFILE_OBJECT File, PVOID Buffer, ULONG Length, PLARGE_INTEGER Offset,
                                       PIO_STATUS_BLOCK IoStatus);

// The stand-in of the machine's other CD file system ("\FileSystem\Cdfs"): it registers and
// mounts ISO 9660 discs. Started by the machine host (and tests); stopping it dismounts its
// volumes.
NTKERNELAPI NTSTATUS NtStartIsoFileSystem();
NTKERNELAPI VOID NtStopIsoFileSystem();

// The registered file systems of a kind (FILE_DEVICE_CD_ROM_FILE_SYSTEM ...), in the order a
// mount asks them; each returned device has a reference the caller drops. *Found is how many
// there are, which may exceed Count.
NTKERNELAPI NTSTATUS NtEnumerateFileSystems(DEVICE_TYPE FileSystemType, PDEVICE_OBJECT* Devices, ULONG Count,
                                            PULONG Found);
