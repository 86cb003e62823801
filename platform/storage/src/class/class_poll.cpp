// Polling of removable media, as the system does: TEST UNIT READY every interval, with GET
// EVENT STATUS NOTIFICATION (media class) on drives that answer it, so that media changes are
// seen and the filters below see the traffic.
#include <nt/ps.h>

#include "class_device.h"

namespace storage {
namespace {

void PollThread(PVOID Context) {
  auto* d = static_cast<ClassData*>(Context);
  LARGE_INTEGER interval;
  interval.QuadPart = -static_cast<LONGLONG>(d->PollIntervalMs) * 10000;
  for (;;) {
    NTSTATUS s = KeWaitForSingleObject(&d->StopPolling, Executive, KernelMode, FALSE, &interval);
    if (s != STATUS_TIMEOUT) return;
    bool locked;
    {
      std::lock_guard<std::mutex> g(d->Lock);
      locked = d->ExclusiveOwner != nullptr;
    }
    // The holder of the drive owns its traffic.
    if (!locked) PollOnce(d);
  }
}

}  // namespace

void PollOnce(ClassData* D) {
  UCHAR tur[6] = {0x00};
  CdbOutcome o = SendCdb(D, tur, sizeof(tur), nullptr, 0, DataWay::None);
  bool present = NT_SUCCESS(o.Status) || o.Status == STATUS_DEVICE_NOT_READY;
  bool changed;
  {
    std::lock_guard<std::mutex> g(D->Lock);
    changed = D->Polls && D->MediaPresent != present;  // the first round only learns
    D->Polls++;
    D->MediaPresent = present;
  }
  if (D->GesnSupported) {
    // Polled, media class, 8 bytes: the header and one media event.
    UCHAR cdb[10] = {scsiop::kGetEventStatus, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
    UCHAR event[8] = {};
    CdbOutcome e = SendCdb(D, cdb, sizeof(cdb), event, sizeof(event), DataWay::In);
    if (e.SenseKey() == 0x05) {
      D->GesnSupported = false;
    } else if (NT_SUCCESS(e.Status) && e.Transferred >= 6 && !(event[2] & 0x80) && (event[2] & 0x07) == 4) {
      UCHAR code = event[4] & 0x0F;
      if (code == 2 || code == 3 || code == 4) NoteMediaChange(D);  // new, removed, changed
    }
  } else if (changed && !o.MediaChanged) {
    NoteMediaChange(D);
  }
}

NTSTATUS StartPolling(ClassData* D) {
  if (D->PollIntervalMs == 0) return STATUS_SUCCESS;
  KeClearEvent(&D->StopPolling);
  HANDLE h;
  NTSTATUS s = PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, PollThread, D);
  if (!NT_SUCCESS(s)) return s;
  s = ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &D->PollThread, nullptr);
  ZwClose(h);
  if (!NT_SUCCESS(s)) {
    // Without the thread object there is nothing to wait for: the thread must not outlive D.
    KeSetEvent(&D->StopPolling, 0, FALSE);
    D->PollThread = nullptr;
  }
  return s;
}

void StopPolling(ClassData* D) {
  if (!D->PollThread) return;
  KeSetEvent(&D->StopPolling, 0, FALSE);
  KeWaitForSingleObject(D->PollThread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(D->PollThread);
  D->PollThread = nullptr;
}

}  // namespace storage
