// Byte-range locks of files.
//
// Exclusive locks overlap nothing; shared locks overlap only shared ones. Zero-length locks
// overlap nothing. Reads pass unless another owner holds an overlapping exclusive lock; writes
// pass unless an overlapping shared lock exists or another owner holds an overlapping exclusive
// one. A lock that may wait stays pending and is granted, in arrival order, when it can be.
#include <nt/fsrtl.h>

#include <mutex>
#include <vector>

namespace nt {
namespace {

// Keeps a table of granted byte ranges and a queue of waiting requests for a FILE_LOCK, and
// answers lock, unlock and transfer checks from it. A request goes through TryLock, which grants,
// refuses or queues it; Unlock removes grants and then gives waiters their chance; transfers are
// compared with the grants alone. Guard protects both lists, and driver routines and IRP
// completions run after it is released, because they may call back in and the mutex is not
// recursive. FsRtlInitializeFileLock must come first, as the table is built on demand from a null
// pointer.
constexpr ULONG kFileLockTag = TAG4('F', 'l', 'c', 'k');

struct Range {
  ULONGLONG Start;
  ULONGLONG Length;
  ULONGLONG Last() const { return Start + Length - 1; }
  // Ends are inclusive: start 10 and length 5 end at 14, which overlaps a range starting at 14 but
  // not one starting at 15. The lengths are tested first because Last wraps for an empty range at
  // 0.
  bool Overlaps(const Range& O) const {
    return Length && O.Length && Start <= O.Last() && O.Start <= Last();
  }
};

struct Lock {
  Range Bytes;
  bool Exclusive;
  ULONG Key;
  PFILE_OBJECT File;
  PVOID Process;
  // An owner is file object, process and key together; the same file object with a different key
  // is another owner.
  bool SameOwner(PFILE_OBJECT F, PVOID P, ULONG K) const { return File == F && Process == P && Key == K; }
};

struct Waiting {
  Lock Wanted;
  PIRP Irp;
  PVOID Context;
};

struct LockTable {
  std::mutex Guard;
  std::vector<Lock> Granted;
  std::vector<Waiting> Queue;
};

// The table is made on first use; two first users race through a compare-exchange.
LockTable& TableOf(PFILE_LOCK F) {
  PVOID current = __atomic_load_n(&F->LockInformation, __ATOMIC_ACQUIRE);
  if (!current) {
    auto* made = new LockTable;
    if (__atomic_compare_exchange_n(&F->LockInformation, &current, made, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      current = made;
    } else {
      // The failed exchange has put the winner's pointer into current, so the loser drops its own
      // table and uses that one.
      delete made;
    }
  }
  return *static_cast<LockTable*>(current);
}

// Refuses negative offsets and lengths, which the unsigned Range would turn into huge values. A
// zero length is accepted: it makes a lock that conflicts with nothing but still has to be
// unlocked.
bool RangeOf(PLARGE_INTEGER Offset, PLARGE_INTEGER Length, Range* Out) {
  if (Offset->QuadPart < 0 || Length->QuadPart < 0) return false;
  Out->Start = static_cast<ULONGLONG>(Offset->QuadPart);
  Out->Length = static_cast<ULONGLONG>(Length->QuadPart);
  return Out->Length == 0 || Out->Start + Out->Length - 1 >= Out->Start;
}

// Does not look at the owner: a second exclusive lock over a range conflicts even with the
// holder's own. Guard must be held.
bool ConflictsLocked(const LockTable& T, const Lock& L) {
  for (const Lock& g : T.Granted)
    if (g.Bytes.Overlaps(L.Bytes) && (L.Exclusive || g.Exclusive)) return true;
  return false;
}

// The status goes into the IRP first because the driver's routine gets only the context and the
// IRP. When such a routine is set, completing the IRP is left to it.
NTSTATUS CompleteLockIrp(PFILE_LOCK F, PIRP Irp, PVOID Context, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = 0;
  if (F->CompleteLockIrpRoutine) return F->CompleteLockIrpRoutine(Context, Irp);
  IoCompleteRequest(Irp, IO_DISK_INCREMENT);
  return Status;
}

// With the table guarded: grants what now can be granted, and hands back the IRPs to complete.
void GrantWaitersLocked(PFILE_LOCK F, LockTable& T, std::vector<Waiting>* Done) {
  for (auto it = T.Queue.begin(); it != T.Queue.end();) {
    if (ConflictsLocked(T, it->Wanted)) {
      ++it;
      continue;
    }
    // Joins the grants before the next waiter is tested, so of two exclusive waiters for bytes 0
    // to 9 only the first gets in. A later waiter whose range is free does pass an earlier one
    // that stays blocked.
    T.Granted.push_back(it->Wanted);
    F->FastIoIsQuestionable = TRUE;
    Done->push_back(*it);
    it = T.Queue.erase(it);
  }
}

// Takes waiters already removed from the queue. The cancel routine is cleared first, because an
// IRP must not be completed with one still set.
void FinishWaiters(PFILE_LOCK F, std::vector<Waiting>& Done, NTSTATUS Status) {
  for (Waiting& w : Done) {
    IoSetCancelRoutine(w.Irp, nullptr);
    CompleteLockIrp(F, w.Irp, w.Context, Status);
  }
}

FILE_LOCK_INFO InfoOf(const Lock& L) {
  FILE_LOCK_INFO i{};
  i.StartingByte.QuadPart = static_cast<LONGLONG>(L.Bytes.Start);
  i.Length.QuadPart = static_cast<LONGLONG>(L.Bytes.Length);
  i.ExclusiveLock = L.Exclusive;
  i.Key = L.Key;
  i.FileObject = L.File;
  i.ProcessId = L.Process;
  i.EndingByte.QuadPart = static_cast<LONGLONG>(L.Bytes.Start + L.Bytes.Length - 1);
  return i;
}

// Removes the granted locks Match selects, tells the unlock routine, grants waiters.
template <typename Match>
NTSTATUS Unlock(PFILE_LOCK F, PVOID Context, bool JustOne, Match Matches, bool DropWaiters = false) {
  LockTable& t = TableOf(F);
  std::vector<Lock> removed;
  std::vector<Waiting> granted, dropped;
  {
    std::lock_guard<std::mutex> g(t.Guard);
    for (auto it = t.Granted.begin(); it != t.Granted.end();) {
      if (!Matches(*it)) {
        ++it;
        continue;
      }
      removed.push_back(*it);
      it = t.Granted.erase(it);
      if (JustOne) break;
    }
    // Matching waiters leave before the grant pass, otherwise the ranges just freed could be
    // granted to the very owner that is giving everything up.
    if (DropWaiters) {
      for (auto it = t.Queue.begin(); it != t.Queue.end();) {
        if (Matches(it->Wanted)) {
          dropped.push_back(*it);
          it = t.Queue.erase(it);
        } else {
          ++it;
        }
      }
    }
    GrantWaitersLocked(F, t, &granted);
  }
  for (const Lock& l : removed) {
    if (!F->UnlockRoutine) continue;
    FILE_LOCK_INFO info = InfoOf(l);
    F->UnlockRoutine(Context, &info);
  }
  FinishWaiters(F, dropped, STATUS_RANGE_NOT_LOCKED);
  FinishWaiters(F, granted, STATUS_SUCCESS);
  // Only the single unlock reports that nothing matched; clearing the locks of an owner that has
  // none is a success.
  return removed.empty() && JustOne ? STATUS_RANGE_NOT_LOCKED : STATUS_SUCCESS;
}

VOID CancelWaitingLock(PDEVICE_OBJECT, PIRP Irp) {
  // The I/O manager calls this with the cancel spin lock held; it must be let go, at the saved
  // IRQL, before the table's mutex is taken.
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  auto* f = static_cast<PFILE_LOCK>(Irp->Tail.Overlay.DriverContext[0]);
  LockTable& t = TableOf(f);
  PVOID context = nullptr;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(t.Guard);
    for (auto it = t.Queue.begin(); it != t.Queue.end(); ++it) {
      if (it->Irp != Irp) continue;
      context = it->Context;
      t.Queue.erase(it);
      found = true;
      break;
    }
  }
  // An IRP no longer in the queue was taken out by another path under Guard, and completing it
  // here as well would complete it twice.
  if (found) CompleteLockIrp(f, Irp, context, STATUS_CANCELLED);
}

// Decides a lock: granted, refused, or (Irp given, may wait) queued with the IRP pending.
NTSTATUS TryLock(PFILE_LOCK F, const Lock& L, bool FailImmediately, PIRP Irp, PVOID Context, bool* Queued) {
  *Queued = false;
  LockTable& t = TableOf(F);
  std::lock_guard<std::mutex> g(t.Guard);
  // Only granted locks count, not the queue, so a request that fits now is granted even while
  // older ones wait.
  if (!ConflictsLocked(t, L)) {
    t.Granted.push_back(L);
    F->FastIoIsQuestionable = TRUE;
    return STATUS_SUCCESS;
  }
  if (FailImmediately || !Irp) return STATUS_LOCK_NOT_GRANTED;
  // CancelWaitingLock finds the table through this slot, so it is filled before the cancel routine
  // is set.
  Irp->Tail.Overlay.DriverContext[0] = F;
  IoMarkIrpPending(Irp);
  t.Queue.push_back({L, Irp, Context});
  IoSetCancelRoutine(Irp, CancelWaitingLock);
  *Queued = true;
  return STATUS_PENDING;
}

bool TransferAllowed(PFILE_LOCK F, const Range& R, ULONG Key, PFILE_OBJECT File, PVOID Process, bool Write) {
  // Without a table there are no locks, so this returns without creating one or taking Guard.
  if (!F->LockInformation || R.Length == 0) return true;
  LockTable& t = TableOf(F);
  std::lock_guard<std::mutex> g(t.Guard);
  for (const Lock& l : t.Granted) {
    if (!l.Bytes.Overlaps(R)) continue;
    // A shared lock stops writes even from its own holder, so only the exclusive branch asks who
    // the owner is.
    if (l.Exclusive ? !l.SameOwner(File, Process, Key) : Write) return false;
  }
  return true;
}

bool TransferOfIrp(PFILE_LOCK F, PIRP Irp, bool Write) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Range r;
  r.Start = static_cast<ULONGLONG>(sp->Parameters.Read.ByteOffset.QuadPart);
  r.Length = Write ? sp->Parameters.Write.Length : sp->Parameters.Read.Length;
  ULONG key = Write ? sp->Parameters.Write.Key : sp->Parameters.Read.Key;
  return TransferAllowed(F, r, key, sp->FileObject, IoGetRequestorProcess(Irp), Write);
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI VOID FsRtlInitializeFileLock(PFILE_LOCK FileLock, PCOMPLETE_LOCK_IRP_ROUTINE CompleteLockIrpRoutine,
                                         PUNLOCK_ROUTINE UnlockRoutine) {
  FileLock->CompleteLockIrpRoutine = CompleteLockIrpRoutine;
  FileLock->UnlockRoutine = UnlockRoutine;
  FileLock->FastIoIsQuestionable = FALSE;
  FileLock->LockInformation = nullptr;
}

// Waiters are completed with an error; granted locks are dropped without a call to the unlock
// routine. The inner block ends the hold on Guard before the table that contains it is deleted.
// The null pointer at the end makes a second call do nothing.
NTKERNELAPI VOID FsRtlUninitializeFileLock(PFILE_LOCK FileLock) {
  if (!FileLock->LockInformation) return;
  std::vector<Waiting> waiting;
  {
    LockTable& t = TableOf(FileLock);
    std::lock_guard<std::mutex> g(t.Guard);
    waiting.swap(t.Queue);
  }
  FinishWaiters(FileLock, waiting, STATUS_RANGE_NOT_LOCKED);
  delete static_cast<LockTable*>(FileLock->LockInformation);
  FileLock->LockInformation = nullptr;
}

NTKERNELAPI PFILE_LOCK FsRtlAllocateFileLock(PCOMPLETE_LOCK_IRP_ROUTINE CompleteLockIrpRoutine,
                                             PUNLOCK_ROUTINE UnlockRoutine) {
  auto* f = static_cast<PFILE_LOCK>(ExAllocatePoolWithTag(PagedPool, sizeof(FILE_LOCK), kFileLockTag));
  if (f) FsRtlInitializeFileLock(f, CompleteLockIrpRoutine, UnlockRoutine);
  return f;
}

NTKERNELAPI VOID FsRtlFreeFileLock(PFILE_LOCK FileLock) {
  FsRtlUninitializeFileLock(FileLock);
  ExFreePoolWithTag(FileLock, kFileLockTag);
}

// TRUE means the request was decided or queued and Iosb holds the answer; FALSE, possible only
// without an IRP, asks the caller to come back with one. An invalid range is a decision too, so it
// returns TRUE with its error status.
NTKERNELAPI BOOLEAN FsRtlPrivateLock(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                                     PLARGE_INTEGER Length, PEPROCESS ProcessId, ULONG Key,
                                     BOOLEAN FailImmediately, BOOLEAN ExclusiveLock, PIO_STATUS_BLOCK Iosb,
                                     PIRP Irp, PVOID Context, BOOLEAN) {
  Iosb->Information = 0;
  Lock l{{}, ExclusiveLock != FALSE, Key, FileObject, ProcessId};
  if (!RangeOf(FileOffset, Length, &l.Bytes)) {
    Iosb->Status = STATUS_INVALID_LOCK_RANGE;
    if (Irp) CompleteLockIrp(FileLock, Irp, Context, Iosb->Status);
    return TRUE;
  }
  bool queued;
  NTSTATUS s = TryLock(FileLock, l, FailImmediately, Irp, Context, &queued);
  // Without an IRP a lock that would wait must come back as one.
  if (!Irp && s == STATUS_LOCK_NOT_GRANTED && !FailImmediately) return FALSE;
  Iosb->Status = s;
  // The flag guards the IRP's ownership: once TryLock has queued it, an unlock or cancel on
  // another thread may complete it, so it must not be touched here.
  if (Irp && !queued) CompleteLockIrp(FileLock, Irp, Context, s);
  return TRUE;
}

NTKERNELAPI NTSTATUS FsRtlFastUnlockSingle(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset,
                                           PLARGE_INTEGER Length, PEPROCESS ProcessId, ULONG Key, PVOID Context,
                                           BOOLEAN) {
  Range r;
  if (!RangeOf(FileOffset, Length, &r)) return STATUS_RANGE_NOT_LOCKED;
  // Only an exact match is released: with 0 to 99 locked, unlocking 0 to 49 frees nothing and
  // reports STATUS_RANGE_NOT_LOCKED.
  return Unlock(FileLock, Context, true, [&](const Lock& l) {
    return l.SameOwner(FileObject, ProcessId, Key) && l.Bytes.Start == r.Start && l.Bytes.Length == r.Length;
  });
}

// Leaves the key out of the comparison, and withdraws the owner's waiting requests as well as its
// locks.
NTKERNELAPI NTSTATUS FsRtlFastUnlockAll(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PEPROCESS ProcessId,
                                        PVOID Context) {
  return Unlock(
      FileLock, Context, false, [&](const Lock& l) { return l.File == FileObject && l.Process == ProcessId; },
      true);
}

// Removes granted locks only: requests still waiting under this key stay queued.
NTKERNELAPI NTSTATUS FsRtlFastUnlockAllByKey(PFILE_LOCK FileLock, PFILE_OBJECT FileObject, PEPROCESS ProcessId,
                                             ULONG Key, PVOID Context) {
  return Unlock(FileLock, Context, false, [&](const Lock& l) { return l.SameOwner(FileObject, ProcessId, Key); });
}

NTKERNELAPI NTSTATUS FsRtlProcessFileLock(PFILE_LOCK FileLock, PIRP Irp, PVOID Context) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PEPROCESS process = IoGetRequestorProcess(Irp);
  IO_STATUS_BLOCK iosb = {};
  switch (sp->MinorFunction) {
    case IRP_MN_LOCK:
      FsRtlPrivateLock(FileLock, sp->FileObject, &sp->Parameters.LockControl.ByteOffset,
                       sp->Parameters.LockControl.Length, process, sp->Parameters.LockControl.Key,
                       (sp->Flags & SL_FAIL_IMMEDIATELY) != 0, (sp->Flags & SL_EXCLUSIVE_LOCK) != 0, &iosb, Irp,
                       Context, FALSE);
      // FsRtlPrivateLock has already completed or queued the IRP, so this case must skip the
      // completion at the end. A queued one returns STATUS_PENDING.
      return iosb.Status;
    case IRP_MN_UNLOCK_SINGLE:
      iosb.Status = FsRtlFastUnlockSingle(FileLock, sp->FileObject, &sp->Parameters.LockControl.ByteOffset,
                                          sp->Parameters.LockControl.Length, process,
                                          sp->Parameters.LockControl.Key, Context, FALSE);
      break;
    case IRP_MN_UNLOCK_ALL:
      iosb.Status = FsRtlFastUnlockAll(FileLock, sp->FileObject, process, Context);
      break;
    case IRP_MN_UNLOCK_ALL_BY_KEY:
      iosb.Status =
          FsRtlFastUnlockAllByKey(FileLock, sp->FileObject, process, sp->Parameters.LockControl.Key, Context);
      break;
    default:
      iosb.Status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  Irp->IoStatus.Status = iosb.Status;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_DISK_INCREMENT);
  return iosb.Status;
}

NTKERNELAPI BOOLEAN FsRtlCheckLockForReadAccess(PFILE_LOCK FileLock, PIRP Irp) {
  return TransferOfIrp(FileLock, Irp, false);
}

NTKERNELAPI BOOLEAN FsRtlCheckLockForWriteAccess(PFILE_LOCK FileLock, PIRP Irp) {
  return TransferOfIrp(FileLock, Irp, true);
}

NTKERNELAPI BOOLEAN FsRtlFastCheckLockForRead(PFILE_LOCK FileLock, PLARGE_INTEGER StartingByte,
                                              PLARGE_INTEGER Length, ULONG Key, PFILE_OBJECT FileObject,
                                              PVOID ProcessId) {
  Range r;
  // A negative offset or length is refused rather than passed.
  if (!RangeOf(StartingByte, Length, &r)) return FALSE;
  return TransferAllowed(FileLock, r, Key, FileObject, ProcessId, false);
}

NTKERNELAPI BOOLEAN FsRtlFastCheckLockForWrite(PFILE_LOCK FileLock, PLARGE_INTEGER StartingByte,
                                               PLARGE_INTEGER Length, ULONG Key, PVOID FileObject,
                                               PVOID ProcessId) {
  Range r;
  if (!RangeOf(StartingByte, Length, &r)) return FALSE;
  return TransferAllowed(FileLock, r, Key, static_cast<PFILE_OBJECT>(FileObject), ProcessId, true);
}

NTKERNELAPI BOOLEAN FsRtlAreThereCurrentFileLocks(PFILE_LOCK FileLock) {
  if (!FileLock->LockInformation) return FALSE;
  LockTable& t = TableOf(FileLock);
  std::lock_guard<std::mutex> g(t.Guard);
  // Waiting requests do not count, only granted locks.
  return !t.Granted.empty();
}
