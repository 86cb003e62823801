// Directory change notification: watches of directory handles, the IRPs that wait on them,
// and the change records they receive.
#include <nt/fsrtl.h>
#include <nt/mm.h>
#include <nt/rtl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ke/dispatcher.h"

namespace nt {
// Records directory changes and hands them to the IRPs that wait for them.
// FsRtlNotifyFullChangeDirectory keeps one watch per FsContext and either answers the IRP from
// what is already buffered or queues it; FsRtlNotifyFullReportChange adds a record to the watches
// whose filter and directory fit and passes it to the oldest waiting IRP. Records that do not fit
// are dropped, and the IRP is told to enumerate the directory again. The sync's lock guards
// watches, buffers and queues; a watch stays on the volume's list and in the sync until
// FsRtlNotifyCleanup.
struct Watch;
}

struct NOTIFY_SYNC {
  std::recursive_mutex Lock;
  std::vector<nt::Watch*> Watches;  // every watch made under this sync, for cancel routines
};

namespace nt {
namespace {

constexpr size_t kRecordAlignment = 4;
constexpr size_t kRecordHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);

}  // namespace

struct WaitingIrp {
  PIRP Irp;
  ULONG Length;  // room in its buffer
};

struct Watch {
  LIST_ENTRY Links;  // on the volume's notify list; first, so the list entry is the watch
  PVOID FsContext;
  std::u16string Directory;
  bool WatchTree;
  ULONG Filter;
  ULONG BufferLimit;  // what the last IRP could take; 0: keep nothing
  std::deque<WaitingIrp> Irps;
  std::vector<UCHAR> Buffered;  // records not yet delivered
  bool Overflowed;               // changes were lost: the next IRP says "enumerate again"
  PNOTIFY_SYNC Sync;
};

namespace {

std::u16string Text(PCUNICODE_STRING S, size_t Bytes) {
  return S && S->Buffer ? std::u16string(S->Buffer, Bytes / sizeof(WCHAR)) : std::u16string();
}

bool SameName(const std::u16string& A, const std::u16string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (RtlUpcaseUnicodeChar(A[i]) != RtlUpcaseUnicodeChar(B[i])) return false;
  return true;
}

Watch* FindWatch(PLIST_ENTRY List, PVOID FsContext) {
  for (PLIST_ENTRY e = List->Flink; e != List; e = e->Flink) {
    auto* w = reinterpret_cast<Watch*>(e);
    if (w->FsContext == FsContext) return w;
  }
  return nullptr;
}

// Can return null, for one when the MDL cannot be mapped; Deliver then reports the changes as lost
// instead of copying.
PVOID BufferOf(PIRP Irp) {
  if (Irp->MdlAddress) return MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority);
  if ((Irp->Flags & IRP_BUFFERED_IO) && Irp->AssociatedIrp.SystemBuffer) return Irp->AssociatedIrp.SystemBuffer;
  return Irp->UserBuffer;
}

void Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  IoSetCancelRoutine(Irp, nullptr);
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_DISK_INCREMENT);
}

// Hands the buffered records (or the overflow) to a waiting IRP.
void Deliver(Watch* W, const WaitingIrp& Waiting) {
  // The records may have been gathered under another length than this IRP's, so the size is
  // checked again. Flag and records are cleared before the completion, so the watch starts afresh
  // either way.
  if (W->Overflowed || W->Buffered.size() > Waiting.Length || !BufferOf(Waiting.Irp)) {
    W->Overflowed = false;
    W->Buffered.clear();
    Complete(Waiting.Irp, STATUS_NOTIFY_ENUM_DIR, 0);
    return;
  }
  memcpy(BufferOf(Waiting.Irp), W->Buffered.data(), W->Buffered.size());
  ULONG_PTR n = W->Buffered.size();
  W->Buffered.clear();
  Complete(Waiting.Irp, STATUS_SUCCESS, n);
}

// Appends a record to the watch's buffer, chaining it to the one before.
void AddRecord(Watch* W, ULONG Action, const std::u16string& Name) {
  size_t nameBytes = Name.size() * sizeof(WCHAR);
  size_t size = kRecordHeader + nameBytes;
  size_t start = W->Buffered.size();
  // Rounds up to a multiple of 4: a first record with a 6-byte name takes 12 + 6 = 18 bytes, so
  // the next starts at 20, and 20 goes into the first one's link.
  size_t aligned = (start + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
  // The oldest waiting IRP sets the limit; BufferLimit applies only when none waits. With a limit
  // of 0 the change becomes an overflow.
  ULONG limit = W->Irps.empty() ? W->BufferLimit : W->Irps.front().Length;
  if (W->Overflowed || aligned + size > limit) {
    // Stays set until Deliver clears it, and records arriving meanwhile are dropped: a partial
    // list would hide that changes are missing.
    W->Overflowed = true;
    W->Buffered.clear();
    return;
  }
  // Link the previous record (found by walking the chain) to this one.
  if (start) {
    size_t last = 0;
    for (;;) {
      ULONG next;
      memcpy(&next, &W->Buffered[last], sizeof(next));
      if (!next) break;
      last += next;
    }
    ULONG offset = static_cast<ULONG>(aligned - last);
    memcpy(&W->Buffered[last], &offset, sizeof(offset));
  }
  W->Buffered.resize(aligned + size, 0);
  // The link of a new record is 0, which marks the end of the chain and stops the walk above.
  FILE_NOTIFY_INFORMATION head = {0, Action, static_cast<ULONG>(nameBytes), {0}};
  memcpy(&W->Buffered[aligned], &head, kRecordHeader);
  memcpy(&W->Buffered[aligned + kRecordHeader], Name.data(), nameBytes);
}

VOID CancelNotify(PDEVICE_OBJECT, PIRP Irp) {
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  auto* sync = static_cast<PNOTIFY_SYNC>(Irp->Tail.Overlay.DriverContext[0]);
  bool found = false;
  {
    // The watch may be gone (cleaned up) by now; look for the IRP in the ones that remain.
    std::lock_guard<std::recursive_mutex> g(sync->Lock);
    for (Watch* w : sync->Watches) {
      for (auto it = w->Irps.begin(); it != w->Irps.end() && !found; ++it) {
        if (it->Irp != Irp) continue;
        w->Irps.erase(it);
        found = true;
      }
      if (found) break;
    }
  }
  if (found) {
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
  }
}

// The name of the target relative to the watched directory, or false when the watch does not
// cover it.
bool RelativeName(const Watch& W, const std::u16string& Parent, const std::u16string& Full,
                  const std::u16string& Last, std::u16string* Out) {
  if (SameName(W.Directory, Parent)) {
    *Out = Last;
    return true;
  }
  if (!W.WatchTree) return false;
  // The separator keeps a watch on \dir from covering \directory; the root already ends in one.
  // For \dir and \dir\sub\f the name is sub\f.
  std::u16string prefix = W.Directory == u"\\" ? W.Directory : W.Directory + u"\\";
  if (Full.size() <= prefix.size() || !SameName(Full.substr(0, prefix.size()), prefix)) return false;
  *Out = Full.substr(prefix.size());
  return true;
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI VOID FsRtlNotifyInitializeSync(PNOTIFY_SYNC* NotifySync) { *NotifySync = new NOTIFY_SYNC; }

// Frees the sync but not the watches it lists, so they must have gone through FsRtlNotifyCleanup
// first.
NTKERNELAPI VOID FsRtlNotifyUninitializeSync(PNOTIFY_SYNC* NotifySync) {
  delete *NotifySync;
  *NotifySync = nullptr;
}

NTKERNELAPI VOID FsRtlNotifyFullChangeDirectory(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext,
                                                PUNICODE_STRING FullDirectoryName, BOOLEAN WatchTree,
                                                BOOLEAN IgnoreBuffer, ULONG CompletionFilter, PIRP NotifyIrp,
                                                PCHECK_FOR_TRAVERSE_ACCESS, SECURITY_SUBJECT_CONTEXT*) {
  if (!NotifyIrp) return;
  std::lock_guard<std::recursive_mutex> g(NotifySync->Lock);
  ULONG length = IoGetCurrentIrpStackLocation(NotifyIrp)->Parameters.NotifyDirectory.Length;
  Watch* w = FindWatch(NotifyList, FsContext);
  // Directory, tree flag and filter are fixed by the first call for an FsContext; later calls
  // change only BufferLimit and bring their IRP.
  if (!w) {
    w = new Watch{};
    w->FsContext = FsContext;
    w->Directory = Text(FullDirectoryName, FullDirectoryName ? FullDirectoryName->Length : 0);
    w->WatchTree = WatchTree != FALSE;
    w->Filter = CompletionFilter;
    w->Sync = NotifySync;
    InsertTailList(NotifyList, &w->Links);
    NotifySync->Watches.push_back(w);
  }
  w->BufferLimit = IgnoreBuffer ? 0 : length;
  // Has to precede both ways on from here, since the IRP may be completed, and gone, as soon as it
  // is delivered or queued.
  IoMarkIrpPending(NotifyIrp);
  if (!w->Buffered.empty() || w->Overflowed) {
    Deliver(w, {NotifyIrp, length});
    return;
  }
  NotifyIrp->Tail.Overlay.DriverContext[0] = NotifySync;
  w->Irps.push_back({NotifyIrp, length});
  IoSetCancelRoutine(NotifyIrp, CancelNotify);
  // An IRP cancelled before its routine was set would never call it, hence the second look.
  // Getting the routine back means CancelNotify will not run, so the IRP is completed here; null
  // means CancelNotify has it. The lock is still held, so the last entry is this IRP.
  if (NotifyIrp->Cancel && IoSetCancelRoutine(NotifyIrp, nullptr)) {
    w->Irps.pop_back();
    Complete(NotifyIrp, STATUS_CANCELLED, 0);
  }
}

NTKERNELAPI VOID FsRtlNotifyFullReportChange(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList,
                                             PUNICODE_STRING FullTargetName, USHORT TargetNameOffset,
                                             PUNICODE_STRING, PUNICODE_STRING, ULONG FilterMatch, ULONG Action,
                                             PVOID) {
  if (!FullTargetName || TargetNameOffset > FullTargetName->Length) return;
  std::u16string full = Text(FullTargetName, FullTargetName->Length);
  std::u16string parent = Text(FullTargetName, TargetNameOffset);
  std::u16string last = full.substr(parent.size());
  if (parent.size() > 1 && parent.back() == u'\\') parent.pop_back();
  std::lock_guard<std::recursive_mutex> g(NotifySync->Lock);
  for (PLIST_ENTRY e = NotifyList->Flink; e != NotifyList; e = e->Flink) {
    auto* w = reinterpret_cast<Watch*>(e);
    std::u16string name;
    if (!(w->Filter & FilterMatch) || !RelativeName(*w, parent, full, last, &name)) continue;
    AddRecord(w, Action, name);
    if (w->Irps.empty()) continue;
    WaitingIrp first = w->Irps.front();
    // CancelNotify takes this IRP from the queue itself; the record stays buffered for a later
    // one.
    if (!IoSetCancelRoutine(first.Irp, nullptr)) continue;  // being cancelled
    w->Irps.pop_front();
    Deliver(w, first);
  }
}

NTKERNELAPI VOID FsRtlNotifyCleanup(PNOTIFY_SYNC NotifySync, PLIST_ENTRY NotifyList, PVOID FsContext) {
  // Holds the IRPs beyond the life of the watch, so they can be completed after it is deleted and
  // the lock released.
  std::deque<WaitingIrp> irps;
  {
    std::lock_guard<std::recursive_mutex> g(NotifySync->Lock);
    Watch* w = FindWatch(NotifyList, FsContext);
    if (!w) return;
    for (WaitingIrp& i : w->Irps)
      if (IoSetCancelRoutine(i.Irp, nullptr)) irps.push_back(i);
    RemoveEntryList(&w->Links);
    auto& all = NotifySync->Watches;
    // The find must succeed: a watch joins the notify list and its sync together, so cleanup has
    // to be given the same pair.
    all.erase(std::find(all.begin(), all.end(), w));
    delete w;
  }
  for (WaitingIrp& i : irps) Complete(i.Irp, STATUS_NOTIFY_CLEANUP, 0);
}
