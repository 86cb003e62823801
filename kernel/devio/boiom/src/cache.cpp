// The per-drive object: made when the core configures a drive, destroyed with the drive; and
// the driver's start, which registers the layer and tells the core the I/O layers are up.
#include <runtime/memory.h>
#include <common/locked_list.h>

#include <new>

#include <initializer_list>

#include "boiom_data.h"

namespace {

VOID Link(BoioCache* C) { common::LockedPush(&g_BoioListLock, &g_BoioCaches, C); }

VOID Unlink(BoioCache* C) { common::LockedRemove(&g_BoioListLock, &g_BoioCaches, C); }

// The drive goes: the object goes first, then whatever the drive's own Destroy does.
VOID BoioDestroy(DRIVE Drive) {
  BoioCache* c = BoioFromDrive(Drive);
  if (!c) return;
  BoioUnbind(c);
  SetMediaHandle(Drive, 0);
  VOID (*saved)(DRIVE) = c->SavedDestroy;
  Drive->Destroy = saved;
  BoioDestroyCache(c);
  delete c;
  if (saved) saved(Drive);
}

VOID BoioUnload(PDRIVER_OBJECT) { BoioShutdown(); }

}  // namespace

VOID BoioCreate(DRIVE Drive) {
  // A second configuration of the same drive (a rescan) keeps its object.
  if (BoioFromDrive(Drive)) return;
  auto* c = new (std::nothrow) BoioCache();
  if (!c) {
    SetMediaHandle(Drive, 0);
    return;
  }
  c->Tag = BLOCK_IO_TAG;
  c->Drive = Drive;
  BoioFillTable(&c->Table);
  c->SavedDestroy = Drive->Destroy;
  Drive->Destroy = BoioDestroy;
  Link(c);
  c->WrittenLimit = NO_ADDRESS;
  c->FormatSpeed = NO_ADDRESS;
  c->NextWriteAddress = NO_ADDRESS;
  c->WorkerLock = SemAlloc();
  c->EntryLock = SemAlloc();
  c->CompletionLock = SemAlloc();
  if (c->WorkerLock && c->EntryLock && c->CompletionLock) {
    c->Scratch = Rtl::malloc(SCRATCH_SIZE);
    if (c->Scratch) {
      RtlZeroMemory(c->Scratch, SCRATCH_SIZE);
      // The worker answers through the checkpoint before this thread goes on; only its answer
      // ends the wait (a wake-up kept from an earlier wait does not).
      c->CheckpointWaiter = ThreadActive();
      if (ThreadStart(BoioWorker, reinterpret_cast<ULONG_PTR>(c))) {
        while (c->CheckpointWaiter) ThreadBlock(0);
      } else {
        c->CheckpointWaiter = nullptr;
      }
    }
  }
  if (c->Worker && c->Scratch) {
    SetMediaHandle(Drive, reinterpret_cast<ULONG_PTR>(c));
    return;
  }
  Drive->Destroy = c->SavedDestroy;
  BoioDestroyCache(c);
  delete c;
  SetMediaHandle(Drive, 0);
}

VOID BoioDestroyCache(BoioCache* C) {
  if (C->Worker) {
    // The pass ends first: the worker's last answer must find this thread waiting for it and
    // nowhere else (a wake-up meant for it would end another wait too early).
    BoioDrain(C);
    C->Stop = 1;
    C->CheckpointWaiter = ThreadActive();
    BoioWakeWorker(C);
    while (C->Worker) ThreadBlock(0);
  }
  // Callers still waiting for the format go before the object does.
  C->Stop = 1;
  BoioWakeYielders(C);
  while (C->ActiveYielders) ThreadSleep(1);
  // Whatever is still queued can no longer be written: its callers learn so.
  BoioFailQueuedWrites(C);
  for (Semaphore** s : {&C->WorkerLock, &C->EntryLock, &C->CompletionLock}) {
    if (*s) SemFree(*s);
    *s = nullptr;
  }
  PoolUnregisterClient(C->Client);
  C->Client = nullptr;
  if (C->Scratch) Rtl::free(C->Scratch);
  C->Scratch = nullptr;
  if (C->OpticalContext) C->Optical->Close(C->OpticalContext);
  C->OpticalContext = nullptr;
  while (ReadAheadFilterNode* f = C->Filters) {
    C->Filters = f->Next;
    f->Tag = 0;
    Rtl::free(f);
  }
  Unlink(C);
  C->Tag = 0;
}

// Stops the driver as a shutdown does: every object goes, its drive keeps its own slots.
VOID BoioShutdown() {
  SystemLockScope scope;
  while (BoioCache* c = g_BoioCaches) {
    DRIVE d = c->Drive;
    if (d && BoioFromDrive(d) == c) {
      BoioUnbind(c);
      d->Destroy = c->SavedDestroy;
      SetMediaHandle(d, 0);
    }
    BoioDestroyCache(c);
    delete c;
  }
}

extern "C" NTSTATUS BoioDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  SystemLockScope scope;
  if (DriverObject) DriverObject->DriverUnload = BoioUnload;
  KeInitializeSpinLock(&g_BoioListLock);
  if (!RegisterFormatter(&g_BoioFormatter)) return STATUS_INSUFFICIENT_RESOURCES;
  NotifyIfsStarted();
  RegisterDriverNotifyInfo(&g_BoioNotify);
  return STATUS_SUCCESS;
}
