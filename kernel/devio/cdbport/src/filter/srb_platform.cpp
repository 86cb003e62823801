// SCSI request blocks on the lower device: building, sending with a bounded wait, releasing a
// frozen queue, unit attentions, and the mapping of the outcome to a Q result word.
#include "filter/srb_platform.h"

#include "cdb/sense.h"

namespace {

constexpr QRESULT Q(UCHAR Class, UCHAR Error) { return QResult(Error, Class, CDB_DETAIL_SRB); }

constexpr ULONG kDefaultSrbTimeoutSec = 120;
constexpr ULONG kCancelGraceMs = 5000;
constexpr ULONG kReleaseWaitMs = 10000;
constexpr ULONG kUnitReadyLimitMs = 60000;
constexpr ULONG kControlWaitMs = 30000;

ULONGLONG NowMs() { return KeQueryInterruptTime() / 10000; }

VOID SleepMs(ULONG Ms) {
  LARGE_INTEGER t;
  t.QuadPart = -static_cast<LONGLONG>(Ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &t);
}

// What every request the engine sends to a lower device carries. It lives in pool, not on the
// stack, and has two holders: the sender and the request's completion. Whichever lets go last
// frees it with its IRP, so a lower driver that answers late, or never, writes into nothing that
// has gone, and an answer that does come late leaves nothing behind.
struct InFlight {
  KEVENT Done;
  IO_STATUS_BLOCK Iosb;
  PIRP Irp;
  LONG Holders;
  PDEVICE_OBJECT Pinned;  // a device reference dropped with the packet, or null
};

// A zeroed packet of Size bytes that begins with InFlight, held by the sender alone.
InFlight* NewInFlight(SIZE_T Size) {
  auto* f = static_cast<InFlight*>(ExAllocatePoolWithTag(NonPagedPool, Size, CDB_POOL_TAG));
  if (f == nullptr) return nullptr;
  RtlZeroMemory(f, Size);
  KeInitializeEvent(&f->Done, NotificationEvent, FALSE);
  f->Holders = 1;
  return f;
}

// Lets go of one hold; true when it was the last, the IRP and pin gone and the memory left to
// the caller.
bool LetGo(InFlight* F) {
  if (InterlockedDecrement(&F->Holders) != 0) return false;
  if (F->Irp) IoFreeIrp(F->Irp);
  if (F->Pinned) ObDereferenceObject(F->Pinned);
  return true;
}

VOID Release(InFlight* F) {
  if (LetGo(F)) ExFreePoolWithTag(F, CDB_POOL_TAG);
}

// Successes and warnings carry an answer; errors do not.
bool Answered(NTSTATUS Status) { return NT_SUCCESS(Status) || (ULONG(Status) >> 30) == 1; }

// The completion of every request sent: the I/O manager's own completion does not run, so a
// buffered answer is copied into the packet here.
NTSTATUS OnDone(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* f = static_cast<InFlight*>(Context);
  f->Iosb = Irp->IoStatus;
  if (Answered(Irp->IoStatus.Status) && (Irp->Flags & IRP_BUFFERED_IO) && (Irp->Flags & IRP_INPUT_OPERATION) && Irp->UserBuffer &&
      Irp->AssociatedIrp.SystemBuffer) {
    ULONG_PTR n = Irp->IoStatus.Information;
    if (n > Irp->Tail.Overlay.UserBufferLength) n = Irp->Tail.Overlay.UserBufferLength;
    RtlCopyMemory(Irp->UserBuffer, Irp->AssociatedIrp.SystemBuffer, n);
  }
  KeSetEvent(&f->Done, 0, FALSE);
  Release(f);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The lower driver kept the packet past its time: the packet takes over the caller's reference
// on Lower until it comes back, and the drive is sent nothing more.
VOID GiveUp(InFlight* F, PDEVICE_OBJECT Lower) {
  F->Pinned = Lower;
  Release(F);
  CdbMarkDriveStuck(Lower);
}

// Sends Irp for the packet and waits at most LimitMs, then cancels and waits a grace period.
// FALSE: the lower driver still holds the request. The sender releases the packet either way.
bool SendAndWait(PDEVICE_OBJECT Lower, InFlight* F, PIRP Irp, ULONG LimitMs) {
  F->Irp = Irp;
  InterlockedIncrement(&F->Holders);
  IoSetCompletionRoutine(Irp, OnDone, F, TRUE, TRUE, TRUE);
  IoCallDriver(Lower, Irp);
  LARGE_INTEGER t;
  t.QuadPart = -static_cast<LONGLONG>(LimitMs) * 10000;
  if (KeWaitForSingleObject(&F->Done, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS) return true;
  IoCancelIrp(Irp);
  t.QuadPart = -static_cast<LONGLONG>(kCancelGraceMs) * 10000;
  return KeWaitForSingleObject(&F->Done, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS;
}

// One SRB in flight, followed by its data buffer. The drive moves data only through the
// packet's own buffer, so that an answer that comes after the sender gave up lands in memory
// that lives until that answer, never in a caller's buffer that may be gone by then.
struct SrbPacket {
  InFlight Flight;  // first: the packet is freed through it
  SCSI_REQUEST_BLOCK Srb;
  UCHAR Sense[CDB_SENSE_LENGTH];
  ULONG Capacity;  // bytes of data room after the packet
};

PUCHAR PacketData(SrbPacket* P) { return reinterpret_cast<PUCHAR>(P + 1); }

VOID InitPacket(SrbPacket* P, ULONG Capacity) {
  P->Srb.Length = sizeof(SCSI_REQUEST_BLOCK);
  P->Srb.SenseInfoBuffer = P->Sense;
  P->Srb.SenseInfoBufferLength = CDB_SENSE_LENGTH;
  P->Capacity = Capacity;
}

SrbPacket* NewPacket(ULONG DataLength = 0) {
  if (DataLength > SIZE_T(-1) - sizeof(SrbPacket)) return nullptr;  // 32-bit builds
  auto* p = reinterpret_cast<SrbPacket*>(NewInFlight(sizeof(SrbPacket) + DataLength));
  if (p == nullptr) return nullptr;
  InitPacket(p, DataLength);
  return p;
}

// A packet for one command of the drive: the one its last command left when it is big enough,
// zeroed as a new one is, so that a stream of transfers does not allocate (and fault in) a
// transfer-sized block for each.
SrbPacket* TakePacket(CdbPlatformState* State, ULONG DataLength) {
  auto* spare = static_cast<SrbPacket*>(__atomic_exchange_n(&State->SparePacket, nullptr, __ATOMIC_ACQ_REL));
  if (spare == nullptr) return NewPacket(DataLength);
  if (spare->Capacity < DataLength) {
    ExFreePoolWithTag(spare, CDB_POOL_TAG);
    return NewPacket(DataLength);
  }
  const ULONG capacity = spare->Capacity;
  RtlZeroMemory(spare, sizeof(SrbPacket) + DataLength);
  KeInitializeEvent(&spare->Flight.Done, NotificationEvent, FALSE);
  spare->Flight.Holders = 1;
  InitPacket(spare, capacity);
  return spare;
}

// The sender's release: a packet nobody else holds is kept for the drive's next command.
VOID ReturnPacket(CdbPlatformState* State, SrbPacket* P) {
  if (!LetGo(&P->Flight)) return;
  PVOID none = nullptr;
  if (!__atomic_compare_exchange_n(&State->SparePacket, &none, static_cast<PVOID>(P), false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    ExFreePoolWithTag(P, CDB_POOL_TAG);
}

enum class SendOutcome { Completed, NoIrp, Stuck };

// Sends the packet's SRB with IRP_MJ_SCSI. Stuck: the lower driver still holds the packet.
SendOutcome Send(PDEVICE_OBJECT Lower, SrbPacket* P, ULONG LimitMs) {
  PIRP irp = IoAllocateIrp(Lower->StackSize, FALSE);
  if (irp == nullptr) return SendOutcome::NoIrp;
  P->Srb.OriginalRequest = irp;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_SCSI;
  sp->Parameters.Scsi.Srb = &P->Srb;
  return SendAndWait(Lower, &P->Flight, irp, LimitMs) ? SendOutcome::Completed : SendOutcome::Stuck;
}

// A frozen queue takes no more requests until released with an SRB of its own.
VOID ReleaseQueue(const CdbDriveAddress& Drive) {
  SrbPacket* p = NewPacket();
  if (p == nullptr) return;
  p->Srb.Function = SRB_FUNCTION_RELEASE_QUEUE;
  p->Srb.PathId = Drive.Path;
  p->Srb.TargetId = Drive.Target;
  p->Srb.Lun = Drive.Lun;
  p->Srb.SenseInfoBuffer = nullptr;
  p->Srb.SenseInfoBufferLength = 0;
  Send(Drive.LowerDevice, p, kReleaseWaitMs);
  Release(&p->Flight);
}

}  // namespace

QRESULT CdbMapNtStatus(UCHAR Detail, NTSTATUS Status) {
  struct Row {
    NTSTATUS Status;
    UCHAR Error, Class;
  };
  static const Row kRows[] = {
      {STATUS_UNSUCCESSFUL, Q_NOT_READY, 0},
      {STATUS_DISK_FULL, Q_END_OF_MEDIA, 0},
      {STATUS_END_OF_MEDIA, Q_END_OF_MEDIA, 1},
      {STATUS_UNRECOGNIZED_MEDIA, Q_INVALID_MEDIA, 0},
      {STATUS_UNABLE_TO_UNLOAD_MEDIA, Q_INVALID_MEDIA, 1},
      {STATUS_NONEXISTENT_SECTOR, Q_SEEK_ERROR, 0},
      {STATUS_DEVICE_BUSY, Q_DRIVE_UNAVAILABLE, 0},
      {STATUS_NO_MEMORY, Q_OUT_OF_RESOURCE, 0},
      {STATUS_INSUFFICIENT_RESOURCES, Q_OUT_OF_RESOURCE, 1},
      {STATUS_REQUEST_ABORTED, Q_ABORTED, 0},
      {STATUS_NO_MEDIA, Q_NO_MEDIA, 1},
      {STATUS_NO_MEDIA_IN_DEVICE, Q_NO_MEDIA, 2},
      {STATUS_BUS_RESET, Q_CTLR_ERROR, 0},
      {STATUS_MEDIA_WRITE_PROTECTED, Q_WRITE_PROTECT, 0},
      {STATUS_DEVICE_NOT_READY, Q_NOT_READY, 0},
      {STATUS_OBJECT_NAME_NOT_FOUND, Q_NO_DRIVE, 0},
      {STATUS_IO_DEVICE_ERROR, Q_TIMEOUT, 1},
      {STATUS_BUFFER_TOO_SMALL, Q_DATA_COMM_ERROR, 1},
  };
  for (const Row& r : kRows) {
    if (r.Status == Status) return QResult(r.Error, r.Class, Detail);
  }
  return QResult(Q_DRIVE_COMM_ERROR, 3, Detail);
}

QRESULT CdbPlatformOpen(CdbPlatformState* State) {
  if (State == nullptr) return Q(0, Q_BAD_REQUEST);
  RtlZeroMemory(State, sizeof(*State));
  State->Work = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, CDB_WORK_LENGTH, CDB_POOL_TAG));
  State->SrbTimeoutSec = kDefaultSrbTimeoutSec;
  if (State->Work == nullptr) {
    CdbPlatformClose(State);
    return Q_OUT_OF_RESOURCE;
  }
  return 0;
}

VOID CdbPlatformClose(CdbPlatformState* State) {
  if (State == nullptr) return;
  if (PVOID spare = __atomic_exchange_n(&State->SparePacket, nullptr, __ATOMIC_ACQ_REL))
    ExFreePoolWithTag(spare, CDB_POOL_TAG);
  if (State->Work) ExFreePoolWithTag(State->Work, CDB_POOL_TAG);
  State->Work = nullptr;
  State->Attached = FALSE;
  State->Frozen = FALSE;
}

NTSTATUS CdbWaitUnitReady(PDEVICE_OBJECT Lower, ULONG LimitMs) {
  if (Lower == nullptr) return STATUS_INVALID_PARAMETER;
  const ULONGLONG deadline = NowMs() + LimitMs;
  for (;;) {
    SrbPacket* p = NewPacket();
    if (p == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    p->Srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    p->Srb.CdbLength = 6;
    p->Srb.TimeOutValue = 30;
    p->Srb.SrbFlags = SRB_FLAGS_NO_QUEUE_FREEZE;
    SendOutcome sent = Send(Lower, p, 35000);
    if (sent == SendOutcome::Stuck) {
      // The packet is the drive's now: nothing of it is read here.
      ObReferenceObject(Lower);
      GiveUp(&p->Flight, Lower);
      return STATUS_IO_TIMEOUT;
    }
    // Settling means another unit attention or "becoming ready"; a drive that answers "no
    // medium" (or anything else) has settled, and waiting on would only hold the caller up.
    const bool sensed = (p->Srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) &&
                        p->Srb.ScsiStatus == SCSISTAT_CHECK_CONDITION && p->Srb.SenseInfoBufferLength > 12;
    const UCHAR key = p->Sense[2] & 0x0F, asc = p->Sense[12];
    bool again = sensed && (key == 6 || (key == 2 && asc == 0x04));
    NTSTATUS status = p->Flight.Iosb.Status;
    Release(&p->Flight);
    if (sent == SendOutcome::NoIrp) return STATUS_INSUFFICIENT_RESOURCES;
    if (!again) return status;
    if (NowMs() >= deadline) return STATUS_IO_TIMEOUT;
    SleepMs(200);
  }
}

QRESULT CdbExecuteSrb(CdbPlatformState* State, const UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length,
                      UCHAR Direction, CdbSrbReply* Reply) {
  CdbSrbReply local;
  CdbSrbReply* r = Reply ? Reply : &local;
  RtlZeroMemory(r, sizeof(*r));
  if (State == nullptr || Cdb == nullptr || CdbLength == 0 || CdbLength > 16 || Direction > CDB_DATA_OUT ||
      (Length != 0 && (Data == nullptr || Direction == CDB_DATA_NONE)))
    return Q(0, Q_BAD_REQUEST);
  if (Direction == CDB_DATA_NONE) Length = 0;
  if (Length > State->Drive.MaxTransfer) return Q(1, Q_NO_DMA_BUFFER);
  PDEVICE_OBJECT lower = State->Drive.LowerDevice;
  // The medium the request was meant for has left the drive: nothing goes to the one there now
  // but the questions that find out whether there is one.
  const BOOLEAN asksOnly = Cdb[0] == scsiop::kTestUnitReady || Cdb[0] == scsiop::kRequestSense;
  if (State->GuardMedium && !asksOnly && CdbMediumChangeCount(lower) != State->MediumChanges) return Q(0, Q_NEW_MEDIA);
  // The reference keeps the device while the SRB is out, even if PnP removes the drive meanwhile.
  if (!CdbReferenceOurDevice(lower)) return Q(0, Q_NO_DRIVE);

  SrbPacket* p = TakePacket(State, Length);
  if (p == nullptr) {
    ObDereferenceObject(lower);
    return Q(0, Q_OUT_OF_RESOURCE);
  }
  if (Direction == CDB_DATA_OUT) RtlCopyMemory(PacketData(p), Data, Length);
  SCSI_REQUEST_BLOCK& srb = p->Srb;
  srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb.PathId = State->Drive.Path;
  srb.TargetId = State->Drive.Target;
  srb.Lun = State->Drive.Lun;
  srb.CdbLength = CdbLength;
  RtlCopyMemory(srb.Cdb, Cdb, CdbLength);
  srb.Cdb[1] = static_cast<UCHAR>((srb.Cdb[1] & 0x1F) | (State->Drive.Lun << 5));
  srb.SrbFlags = Direction == CDB_DATA_IN ? SRB_FLAGS_DATA_IN : Direction == CDB_DATA_OUT ? SRB_FLAGS_DATA_OUT : 0;
  srb.DataTransferLength = Length;
  srb.DataBuffer = Length ? PacketData(p) : nullptr;
  srb.TimeOutValue = State->SrbTimeoutSec ? State->SrbTimeoutSec : kDefaultSrbTimeoutSec;

  SendOutcome sent = Send(lower, p, srb.TimeOutValue * 1000 + 1000);
  if (sent == SendOutcome::Stuck) {
    GiveUp(&p->Flight, lower);
    return Q(1, Q_TIMEOUT);
  }
  if (sent == SendOutcome::NoIrp) {
    ReturnPacket(State, p);
    ObDereferenceObject(lower);
    return Q(0, Q_OUT_OF_RESOURCE);
  }

  r->SrbStatus = srb.SrbStatus;
  r->ScsiStatus = srb.ScsiStatus;
  r->SenseValid = (srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0;
  r->Transferred = srb.DataTransferLength <= Length ? srb.DataTransferLength : Length;
  if (r->SenseValid) RtlCopyMemory(r->Sense, p->Sense, CDB_SENSE_LENGTH);
  if (Direction == CDB_DATA_IN) RtlCopyMemory(Data, PacketData(p), r->Transferred);
  const NTSTATUS irpStatus = p->Flight.Iosb.Status;
  const UCHAR srbStatus = SRB_STATUS(srb.SrbStatus);
  const bool frozen = (srb.SrbStatus & SRB_STATUS_QUEUE_FROZEN) != 0;
  ReturnPacket(State, p);

  QRESULT result = 0;
  bool settled = false;  // a result that later steps keep
  if (srbStatus == SRB_STATUS_DATA_OVERRUN) {
    result = QResult(Q_CTLR_ERROR, 2, CDB_DETAIL_SENSE);
  } else if (srbStatus == SRB_STATUS_SUCCESS && r->ScsiStatus == SCSISTAT_GOOD) {
    result = 0;
  } else if (!NT_SUCCESS(irpStatus) && !r->SenseValid) {
    result = CdbMapNtStatus(CDB_DETAIL_SRB, irpStatus);
  }
  if (frozen) {
    State->Frozen = TRUE;
    ReleaseQueue(State->Drive);
    State->Frozen = FALSE;
    // A failed TEST UNIT READY that left no sense: treat as not ready. Busy and conflict
    // answers keep their own meaning.
    if (Cdb[0] == scsiop::kTestUnitReady && !r->SenseValid && (r->ScsiStatus == SCSISTAT_GOOD || r->ScsiStatus == SCSISTAT_CHECK_CONDITION))
      result = Q(0, Q_NOT_READY);
  }
  if (QCode(result) == Q_NOT_READY) {
    r->ScsiStatus = SCSISTAT_BUSY;
    result = Q(1, Q_DRIVE_ERROR);
  } else if (QCode(result) == Q_DRIVE_COMM_ERROR && Length > 4096) {
    result = Q(1, Q_NO_DMA_BUFFER);
  } else if (QCode(result) == Q_DATA_COMM_ERROR && State->TapeOneBlockPerSegment) {
    result = Q_BAD_BLOCK;
  }
  const UCHAR key = r->Sense[2] & 0x0F, asc = r->Sense[12];
  if (!settled && r->ScsiStatus == SCSISTAT_CHECK_CONDITION && r->SenseValid && key == 6 &&
      (asc == 0x28 || asc == 0x29)) {
    // Medium changed, power on or reset: let the drive settle, and tell the class driver above.
    if (asc == 0x28) CdbNoteMediumChange(lower);
    if (State->CdRom && asc == 0x28)
      CdbMarkUnitAttention(State->Drive.Port, State->Drive.Path, State->Drive.Target, State->Drive.Lun);
    CdbWaitUnitReady(lower, kUnitReadyLimitMs);
    result = Q(0, Q_NOT_READY);
    settled = true;
  }
  ObDereferenceObject(lower);
  if (!settled) {
    const UCHAR s = r->ScsiStatus;
    if (s == SCSISTAT_CHECK_CONDITION && !r->SenseValid) {
      result = Q(3, Q_DRIVE_ERROR);  // class 3: the sense data still has to be fetched
    } else if (s != 0 && s != 4 && s != 0x10 && s != 0x14) {
      result = Q(1, Q_DRIVE_ERROR);
    }
  }
  return result;
}

QRESULT CdbDeviceControl(CdbPlatformState* State, ULONG Code, PVOID In, ULONG InLength, PVOID Out,
                         ULONG OutLength) {
  if (State == nullptr || !CdbReferenceOurDevice(State->Drive.LowerDevice)) return Q(0, Q_NO_DRIVE);
  PDEVICE_OBJECT lower = State->Drive.LowerDevice;
  // The answer lands in the packet and is copied out once the request is back: a request that
  // comes back after the wait has ended must not write into the caller's buffer.
  InFlight* f = NewInFlight(sizeof(InFlight) + OutLength);
  if (f == nullptr) {
    ObDereferenceObject(lower);
    return Q_OUT_OF_RESOURCE;
  }
  PUCHAR answer = OutLength ? reinterpret_cast<PUCHAR>(f + 1) : nullptr;
  PIRP irp = IoBuildDeviceIoControlRequest(Code, lower, In, InLength, answer, OutLength, FALSE, nullptr, nullptr);
  if (irp == nullptr) {
    Release(f);
    ObDereferenceObject(lower);
    return Q_OUT_OF_RESOURCE;
  }
  if (!SendAndWait(lower, f, irp, kControlWaitMs)) {
    GiveUp(f, lower);
    return Q(1, Q_TIMEOUT);
  }
  const NTSTATUS status = f->Iosb.Status;
  ULONG_PTR n = f->Iosb.Information < OutLength ? f->Iosb.Information : OutLength;
  if (Answered(status) && n) RtlCopyMemory(Out, answer, n);
  Release(f);
  ObDereferenceObject(lower);
  return NT_SUCCESS(status) ? 0 : CdbMapNtStatus(CDB_DETAIL_SRB, status);
}
