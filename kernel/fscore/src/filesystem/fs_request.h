// The routines the request half's files share: dispatch and posting, request contexts, the
// structures, mount and verify, and the handlers of each request.
#pragma once
#include "filesystem/fs_records.h"

// The request half's global record (fs_data.cpp); its lists are guarded as its fields say.
extern GlobalData FsData;
extern FAST_IO_DISPATCH FsFastIoDispatch;

// Marks a raise with its place: file number and line.
enum FsSourceFile : ULONG {
  FS_FILE_DISPATCH = 1,
  FS_FILE_STRUCTURES,
  FS_FILE_MOUNT,
  FS_FILE_VERIFY,
  FS_FILE_CREATE,
  FS_FILE_READ_WRITE,
  FS_FILE_CLEANUP_CLOSE,
  FS_FILE_INFORMATION,
  FS_FILE_DIRECTORY,
};

// --- Dispatch, contexts and posting (fsd_dispatch.cpp, irp_context.cpp) ---
NTSTATUS FsdDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID FspDispatch(PVOID Context);
IrpContext* CreateIrpContext(PIRP Irp, BOOLEAN CanWait);
VOID CleanupIrpContext(IrpContext* Context, BOOLEAN Post);
VOID CompleteRequest(IrpContext* Context, PIRP Irp, NTSTATUS Status);
VOID SetThreadContext(IrpContext* Context, ThreadContext* Thread);
NTSTATUS ProcessException(IrpContext* Context, PIRP Irp, NTSTATUS Code);
LONG ExceptionFilter(IrpContext* Context, PEXCEPTION_POINTERS Pointers);
NTSTATUS PostRequest(IrpContext* Context, PIRP Irp);
VOID PrePostIrp(PVOID Context, PIRP Irp);
VOID OplockComplete(PVOID Context, PIRP Irp);
// Type: exclusive, shared, or shared that starves exclusive waiters.
enum FsResourceType : ULONG { AcquireExclusive = 0, AcquireShared = 1, AcquireSharedStarveExclusive = 2 };
BOOLEAN AcquireResource(IrpContext* Context, PERESOURCE Resource, BOOLEAN IgnoreWait,
                        FsResourceType Type);
BOOLEAN IsCreateOfVolume(IrpContext* Context);
[[noreturn]] VOID RaiseStatus(IrpContext* Context, NTSTATUS Status, BOOLEAN Normalize,
                              FsSourceFile File, ULONG Line);
#define FS_RAISE(Context, Status, File) RaiseStatus((Context), (Status), FALSE, (File), __LINE__)
inline BOOLEAN CanWait(const IrpContext* C) { return (C->Flags & IRP_CONTEXT_WAIT) != 0; }
// Statuses a user causes (a changed or missing medium): they may raise a pop-up.
BOOLEAN IsUserInducedStatus(NTSTATUS Status);

// --- Cache-manager and fast-I/O callbacks (cache_callbacks.cpp) ---
VOID InitializeFastIoDispatch(FAST_IO_DISPATCH* Table);
BOOLEAN AcquireForLazyWrite(PVOID Fcb, BOOLEAN Wait);
VOID ReleaseFromLazyWrite(PVOID Fcb);
BOOLEAN NoopAcquire(PVOID Fcb, BOOLEAN Wait);
VOID NoopRelease(PVOID Fcb);

// --- Structures (fcb_table.cpp, vcb_support.cpp) ---
Fcb* CreateFcb(IrpContext* Context, FileKey Key, NODE_TYPE_CODE NodeType, BOOLEAN* Existed);
// Link a fresh Fcb to its parent and enter it in the FCB table. On a failure (no memory) they
// raise with the Fcb linked to nothing and in no table, for its maker to delete.
VOID InitializeDirectoryFcb(IrpContext* Context, Fcb* F, Fcb* Parent, const FindRecord* Find);
VOID InitializeFileFcb(IrpContext* Context, Fcb* F, Fcb* Parent, const FindRecord* Find);
Fcb* LookupFcbTable(IrpContext* Context, Vcb* V, FileKey Key);
// For a file deleted from the medium: the formatter may give its handle to the next file it
// makes, which must get an Fcb of its own. The Fcb lives on until its last close.
VOID RemoveFromFcbTable(Vcb* V, Fcb* F);
Fcb* GetNextFcb(IrpContext* Context, Vcb* V, PVOID* RestartKey);
VOID DeleteFcb(IrpContext* Context, Fcb* F);
VOID TeardownStructures(IrpContext* Context, Fcb* StartingFcb, BOOLEAN* RemovedStartingFcb);
Ccb* CreateCcb(IrpContext* Context, Fcb* F, ULONG Flags);
VOID DeleteCcb(IrpContext* Context, Ccb* C);
VOID InitializeVcb(IrpContext* Context, Vcb* V, PDEVICE_OBJECT Target, PVPB Vpb);
VOID DeleteVcb(IrpContext* Context, Vcb* V);
VOID CreateVolumeFcbs(IrpContext* Context, Vcb* V);
VOID CreateInternalStream(IrpContext* Context, Vcb* V, Fcb* F, PCWSTR Name);
VOID DeleteInternalStream(IrpContext* Context, Fcb* F);
// What a purge does with data still in the cache: writes it first, or drops it when the drive
// holds another medium now and the data has nowhere to go.
enum PurgeData : UCHAR { PURGE_WRITE_FIRST, PURGE_DISCARD };
// Lets go of the cached data of the volume's files; the first failure, a stream whose data
// could not be written or that is still in use.
NTSTATUS PurgeVolume(IrpContext* Context, Vcb* V, BOOLEAN DismountUnderway, PurgeData Data = PURGE_WRITE_FIRST);
ULONG CountUnsharedDeleteOpens(Vcb* V);
BOOLEAN CreateFileLock(IrpContext* Context, Fcb* F, BOOLEAN RaiseOnError);
TYPE_OF_OPEN DecodeFileObject(IrpContext* Context, PFILE_OBJECT File, Fcb** F, Ccb** C);
VOID SetFileObject(IrpContext* Context, PFILE_OBJECT File, TYPE_OF_OPEN Kind, Fcb* F, Ccb* C);
VOID InitializeFcbTable(Vcb* V);
VOID LockVcb(Vcb* V);
VOID UnlockVcb(Vcb* V);
VOID LockFcb(Fcb* F);
VOID UnlockFcb(Fcb* F);
VOID RegisterVolumeBridge();
Vcb* VcbOfVolumeDevice(PDEVICE_OBJECT Device);
VolumeDeviceObject* VolumeDeviceOf(Vcb* V);

// --- Mount, verify and dismount (volume_mount.cpp, verify_support.cpp) ---
NTSTATUS FsFileSystemControl(IrpContext* Context, PIRP Irp);
// For tests: runs once a mount has let its resources go, before it announces the volume. Null in
// the system.
extern VOID (*MountReleasedSeam)(Vcb* V);
ULONG VerifyVcb(IrpContext* Context, Vcb* V);
// Whether the drive still holds the mount the volume was made on. Once the medium went, or the
// drive mounted it again (the same disc back, or a copy of it), the formatter's answers describe
// what is on the disc, and the volume's handles and cached data have nowhere to go.
BOOLEAN DriveStillOnMountOf(const Vcb* V);
BOOLEAN VerifyFcbOperation(IrpContext* Context, Fcb* F);
// The check of a paging write of the drive's purge, which holds the volume exclusive: a verify
// from there would wait for the device lock that an open's verify holds while it waits for the
// volume. A device asking for one has seen its medium change, so the write fails without it and
// the data stays cached for the lazy writer to report lost.
VOID VerifyPurgeWrite(IrpContext* Context, Fcb* F);
NTSTATUS PerformVerify(IrpContext* Context, PIRP Irp, PDEVICE_OBJECT Device);
BOOLEAN CheckForDismount(IrpContext* Context, Vcb* V, BOOLEAN Force);
// Writes the cached data of the volume's files; the first failure, data left in the cache.
NTSTATUS FlushVolumeFiles(IrpContext* Context, Vcb* V);
// Runs the dismount check on every volume that is gone or going; DataResource held exclusive.
VOID ScanForDismount(IrpContext* Context);
// Gives the volume's real device a fresh VPB of its own, so that the next open mounts anew while
// the volume keeps its old one; FALSE when the volume has no spare left. VPB spin lock held.
BOOLEAN HandSpareVpbToDevice(Vcb* V);
// TRUE when no reference, file object or purge holds the volume any more. VPB spin lock held.
BOOLEAN NothingHoldsVcb(Vcb* V);
// Lets the close worker run the dismount check of volumes gone or going.
VOID QueueDismountScan();
// FSCTL_INVALIDATE_VOLUMES, on the file-system device (volume_invalidate.cpp).
NTSTATUS FsInvalidateVolumes(IrpContext* Context, PIRP Irp);

// --- Requests ---
NTSTATUS FsCreate(IrpContext* Context, PIRP Irp);
// *OwnedName gets the buffer of a full name built for a relative open.
// A path from the root ("\a\b") whose every component is a name the formatter may be given.
BOOLEAN IsValidFullName(const UNICODE_STRING& Name);
// Bytes before the last component of a full name (the folder with its backslash).
USHORT FinalNameOffsetOf(const WCHAR* Name, USHORT Bytes);
NTSTATUS NormalizeFileNames(IrpContext* Context, PFILE_OBJECT File, TYPE_OF_OPEN RelatedKind,
                            BOOLEAN RelatedIsRoot, PWSTR* OwnedName);
NTSTATUS FsRead(IrpContext* Context, PIRP Irp);
NTSTATUS FsWrite(IrpContext* Context, PIRP Irp);
NTSTATUS FsCleanup(IrpContext* Context, PIRP Irp);
NTSTATUS FsClose(IrpContext* Context, PIRP Irp);
VOID FspClose(Vcb* V);
// Returns once no run of the close worker is queued or running, so that its work item may go.
VOID WaitForCloseWorker();
NTSTATUS FsQueryInformation(IrpContext* Context, PIRP Irp);
NTSTATUS FsSetInformation(IrpContext* Context, PIRP Irp);
NTSTATUS FsQueryEa(IrpContext* Context, PIRP Irp);
NTSTATUS FsSetEa(IrpContext* Context, PIRP Irp);
NTSTATUS FsFlushBuffers(IrpContext* Context, PIRP Irp);
NTSTATUS FsQueryVolumeInformation(IrpContext* Context, PIRP Irp);
NTSTATUS FsSetVolumeInformation(IrpContext* Context, PIRP Irp);
NTSTATUS FsPnp(IrpContext* Context, PIRP Irp);
NTSTATUS FsDirectoryControl(IrpContext* Context, PIRP Irp);
NTSTATUS FsLockControl(IrpContext* Context, PIRP Irp);
NTSTATUS FsDeviceControl(IrpContext* Context, PIRP Irp);
NTSTATUS FsUserFsRequest(IrpContext* Context, PIRP Irp);
// Locks the volume for File (or for the core itself without one); the VcbResource is held.
NTSTATUS LockVolumeInternal(IrpContext* Context, Vcb* V, PFILE_OBJECT File);
NTSTATUS UnlockVolumeInternal(Vcb* V, PFILE_OBJECT File);
VOID InstallFastLocks(FAST_IO_DISPATCH* Table);
VOID SetRenameInformation(IrpContext* Context, PIRP Irp, Fcb* F, const FILE_RENAME_INFORMATION* Rename,
                          ULONG Length);
VOID InstallFastQueries(FAST_IO_DISPATCH* Table);
// A directory is empty when the drive finds none of the entries it lists; raises when the
// question cannot be asked.
BOOLEAN IsDirectoryEmpty(IrpContext* Context, Fcb* Directory);
// The streams of a file in the caller's buffer (stream_info.cpp); Used: the bytes written.
NTSTATUS QueryStreams(IrpContext* Context, Fcb* F, PUCHAR Buffer, ULONG Length, ULONG* Used);
// Runs the drive's flush and then its rewind to completion.
VOID RunDriveFlushAndRewind(DRIVE Drive);
// The drive's flush, as a queued operation: what the formatter holds reaches the disc. False
// when it could not.
BOOLEAN RunDriveFlush(DRIVE Drive);
BOOLEAN CloseFcb(IrpContext* Context, Vcb* V, Fcb* F, ULONG UserReference, BOOLEAN IgnoreWait);
VOID LockUserBuffer(IrpContext* Context, PIRP Irp, LOCK_OPERATION Operation, ULONG Length);
PVOID MapUserBuffer(IrpContext* Context, PIRP Irp);

// --- Start and stop of the request half (fs_start.cpp) ---
NTSTATUS CreateFileSystemDevice(PDRIVER_OBJECT Driver);
NTSTATUS CoreShutdown(PDEVICE_OBJECT Device, PIRP Irp);
// The registration-change callback that keeps the core first among CD-ROM file systems
// (fs_registration.cpp).
NTSTATUS WatchFileSystemRegistrations(PDRIVER_OBJECT Driver);
VOID StopWatchingFileSystemRegistrations(PDRIVER_OBJECT Driver);
// Unregisters and deletes the file-system device and frees the global record's lists.
VOID FileSystemTeardown();

// --- Guards on the other CD and DVD file systems (foreign_hooks.cpp) ---
constexpr ULONG FOREIGN_HOOK_COUNT = 5;
struct ForeignHookEntry {
  PDRIVER_OBJECT Driver;  // referenced while hooked; null when not
  PDRIVER_DISPATCH Saved;  // the driver's own file-system-control entry
  PDRIVER_DISPATCH Guard;
};
struct ForeignHookState {
  ForeignHookEntry Entries[FOREIGN_HOOK_COUNT];
  LONG Hooking;       // a hooking pass is running
  LONG ActiveGuards;  // guards running on foreign request threads
};
extern ForeignHookState ForeignHooks;
// Hooks the foreign drivers registered by now and not hooked yet.
VOID HookForeignFileSystems();
// Gives every hooked driver its own entry back and waits for the guards that are running.
VOID UnhookForeignFileSystems();

// --- Mount support shared with the guards (volume_mount.cpp) ---
// The device of a drive letter (the topmost of its stack when Topmost); null if none.
PDEVICE_OBJECT LetterDevice(ULONG Letter, BOOLEAN Topmost = TRUE);
// Waits while the drive's service thread works on the medium; TRUE once it is recognised.
// Formatting: a format was seen; MediaAnswer: FALSE when an enabled drive has no medium.
struct Drive;
BOOLEAN WaitDriveReady(Drive* D, BOOLEAN* Formatting, BOOLEAN* MediaAnswer);
