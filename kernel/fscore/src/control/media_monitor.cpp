// The media monitor of each enabled drive. The core does not poll the drive; it watches the
// commands that others (the CD-ROM class polling, the shell, other tools) send it, learns from
// their answers when a medium arrives, becomes ready or goes, and a thread of the monitor turns
// that into the drive's media events. While the system owns the drive, the monitor answers
// foreign commands itself so that they do not disturb it.
#include "control/media_monitor.h"

#include <common/locked_list.h>
#include <fscore/status.h>
#include <nt/loader.h>
#include <nt/scsi.h>

#include "filesystem/fs_request.h"

namespace {

constexpr ULONG MONITOR_TAG = TAG4('M', 'M', 'o', 'n');
constexpr LONG UNKNOWN = -1;
constexpr LONG COUNTDOWN_START = 3;
constexpr ULONG THREAD_END_STEP_MS = 10;
constexpr ULONG THREAD_END_STEPS = 1000;
constexpr WCHAR CDROM_SERVICE_KEY[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\CDRom";
constexpr WCHAR AUTORUN_VALUE[] = u"Autorun";
constexpr WCHAR LETTER_DEVICE_NAME[] = u"\\??\\?:";
constexpr ULONG LETTER_AT = 4;  // where the letter goes in that name
constexpr ULONG PROBE_TIMEOUT_SECONDS = 30;
constexpr ULONG PROBE_CDB_LENGTH = 6;
constexpr UCHAR SENSE_KEY_UNIT_ATTENTION = 6;
constexpr ULONG VPB_LABEL_CHARS = MAXIMUM_VOLUME_LABEL_LENGTH / sizeof(WCHAR);

// SCSI operation codes and answers the monitor reads or writes.
constexpr UCHAR GESN_MEDIA_CLASS_REQUEST = 0x10;  // CDB byte 4
constexpr UCHAR GESN_MEDIA_CLASS = 4;             // answer byte 2, low three bits
constexpr ULONG GESN_ANSWER_NEEDED = 5;           // header and the event code byte
enum : UCHAR { MEDIA_NO_CHANGE = 0, MEDIA_EJECT_REQUEST = 1, MEDIA_NEW = 2, MEDIA_REMOVAL = 3 };
constexpr ULONG SENSE_NEEDED = 18;
constexpr ULONG SENSE_KEY = 2, SENSE_ADDITIONAL_LENGTH = 7, SENSE_ASC = 12, SENSE_ASCQ = 13;
constexpr UCHAR SENSE_CURRENT_FIXED = 0x70;  // response code of fixed-format current errors
constexpr UCHAR SENSE_FIXED_ADDITIONAL_LENGTH = 10;
enum : UCHAR {
  ASC_NONE = 0x00,
  ASC_NOT_READY = 0x04,
  ASC_NOT_READY_TO_READY = 0x28,
  ASC_INCOMPATIBLE_MEDIUM = 0x30,
  ASC_NO_MEDIUM = 0x3A,
  ASC_TOC_RECOVERY = 0x57,
};

}  // namespace

struct MediaMonitor {
  ULONG Tag;
  LONG References;
  SystemContext* Thread;
  LONG WakePending;
  UCHAR ExitMark;
  ULONG Letter;
  Drive* D;  // cleared, under the list lock, when the last reference goes
  LONG AddressKey;
  LONG Port, Path, Target, Lun;
  LONG RemovalCountdown;
  LONG ProbeCountdown;
  PDEVICE_OBJECT Device;
  LONG Intercept;
  LONG Flags;
  ULONG Reported;  // the thread's own
  MediaMonitor* Next;
};

namespace {

constexpr ULONG REPORTED_ARRIVAL = 0x1, REPORTED_READY = 0x2;

// Every monitor; links and the drive pointers change under the spin lock.
MediaMonitor* monitorList = nullptr;
KSPIN_LOCK monitorListLock;
BOOLEAN listLockReady = 0;
// The hook, once registered, stays until teardown. The system lock.
BOOLEAN hookRegistered = 0;
BOOLEAN serviceClaimed = 0;

VOID SetFlags(MediaMonitor* M, LONG Bits) {
  for (LONG old = M->Flags; InterlockedCompareExchange(&M->Flags, old | Bits, old) != old; old = M->Flags) {
  }
}
VOID ClearFlags(MediaMonitor* M, LONG Bits) {
  for (LONG old = M->Flags; InterlockedCompareExchange(&M->Flags, old & ~Bits, old) != old; old = M->Flags) {
  }
}
LONG FlagsOf(MediaMonitor* M) { return InterlockedCompareExchange(&M->Flags, 0, 0); }

VOID Wake(MediaMonitor* M) {
  if (InterlockedCompareExchange(&M->WakePending, 1, 0) == 0 && M->Thread) ThreadUnblock(M->Thread);
}

VOID InitListLock() {
  if (!listLockReady) {
    KeInitializeSpinLock(&monitorListLock);
    listLockReady = 1;
  }
}

BOOLEAN DeviceAtOrAbove(PDEVICE_OBJECT Mine, PDEVICE_OBJECT Hooked) {
  for (PDEVICE_OBJECT d = Hooked; d; d = d->AttachedDevice)
    if (d == Mine) return 1;
  return 0;
}

// The monitor of the hooked command's drive, referenced; with the drive's state the hook needs
// read under the same lock, since the drive may go once the monitor lets it go.
struct Found {
  MediaMonitor* M = nullptr;
  BOOLEAN VolumeLinked = 0;
  BOOLEAN Mounted = 0;
  BOOLEAN SystemBusy = 0;  // mounting or formatting
  BOOLEAN CoreHasMedium = 0;
  LONG References = 0;
};

Found FindMonitor(PDEVICE_OBJECT Device, ULONG Port, ULONG Path, ULONG Target, ULONG Lun) {
  Found f;
  KIRQL irql;
  KeAcquireSpinLock(&monitorListLock, &irql);
  const LONG key = static_cast<LONG>(CdbHookAddressKey(Port, Path, Target, Lun));
  for (MediaMonitor* m = monitorList; m; m = m->Next) {
    if (!m->D || m->ExitMark) continue;
    BOOLEAN match = m->Device ? DeviceAtOrAbove(m->Device, Device)
                              : m->AddressKey == key && m->Port == static_cast<LONG>(Port) &&
                                    m->Path == static_cast<LONG>(Path) && m->Target == static_cast<LONG>(Target) &&
                                    m->Lun == static_cast<LONG>(Lun);
    if (!match) continue;
    f.References = InterlockedIncrement(&m->References);
    f.M = m;
    f.VolumeLinked = m->D->VolumeLinked;
    f.Mounted = m->D->Mounted;
    f.SystemBusy = (m->D->LastStatus3 & (S3_MOUNTING | S3_FORMATTING)) != 0;
    f.CoreHasMedium = (m->D->MediaStateWord & MEDIA_STATE_PRESENT) != 0;
    break;
  }
  KeReleaseSpinLock(&monitorListLock, irql);
  if (f.M && MediaMonitorReferenceSeam) MediaMonitorReferenceSeam(f.References);
  return f;
}

// Unlinks under the list lock, which the last reference holds until it has woken the thread:
// the thread frees the monitor only after that call let go of it.
VOID FreeMonitor(MediaMonitor* M) {
  common::LockedRemove(&monitorListLock, &monitorList, M);
  M->Tag = 0;
  Rtl::free(M);
}

// Drops one reference. The last one forgets the drive and wakes the thread under the list lock,
// so that the thread, which may end as soon as it sees the count at 0, cannot free the monitor
// under this call; without a thread it frees the monitor itself.
VOID Dereference(MediaMonitor* M) {
  KIRQL irql;
  KeAcquireSpinLock(&monitorListLock, &irql);
  const LONG left = InterlockedDecrement(&M->References);
  const BOOLEAN threaded = M->Thread != nullptr;
  if (left == 0) {
    M->D = nullptr;
    if (threaded) Wake(M);
  }
  KeReleaseSpinLock(&monitorListLock, irql);
  if (MediaMonitorReferenceSeam) MediaMonitorReferenceSeam(left);
  if (left == 0 && !threaded) FreeMonitor(M);
}

// A good answer, or one that says the medium became ready.
VOID SawReady(MediaMonitor* M, BOOLEAN WithEvent, BOOLEAN CountDown) {
  if (WithEvent) SetFlags(M, MONITOR_EVENT_SEEN);
  LONG f = FlagsOf(M);
  if (!(f & (MONITOR_PRESENT | MONITOR_READY_AT_START))) SetFlags(M, MONITOR_NOTICED_NOT_READY);
  if (f & (MONITOR_READY | MONITOR_READY_AT_START)) return;
  // After a removal the next good answers may still be the old medium's.
  if (CountDown && InterlockedCompareExchange(&M->RemovalCountdown, 0, 0) > 0) {
    InterlockedDecrement(&M->RemovalCountdown);
    return;
  }
  SetFlags(M, MONITOR_PRESENT | MONITOR_READY);
  ClearFlags(M, MONITOR_READY_AT_START);
  Wake(M);
}

VOID SawRemoval(MediaMonitor* M, LONG Evidence) {
  if (FlagsOf(M) & Evidence) {
    // Only the blocked-I/O mark and what is known of the drive's events survive: they are the
    // core's and the drive's, not the medium's.
    LONG keep = FlagsOf(M) & (MONITOR_IO_BLOCKED | MONITOR_EVENTS_WATCHED);
    InterlockedExchange(&M->Flags, MONITOR_REMOVED | keep);
    Wake(M);
  }
}

// A unit attention "not ready to ready, medium may have changed" while a medium is seen: the
// disc may have been swapped with no empty drive ever reported. The drive says the same when its
// tray opens, so the change counts only once a later answer shows a medium again (a removal's
// answers clear the mark instead).
BOOLEAN IsMediumChange(const UCHAR* Sense) {
  return (Sense[SENSE_KEY] & 0xF) == SENSE_KEY_UNIT_ATTENTION && Sense[SENSE_ASC] == ASC_NOT_READY_TO_READY;
}

VOID SawMediumChange(MediaMonitor* M) {
  if (FlagsOf(M) & (MONITOR_PRESENT | MONITOR_READY | MONITOR_READY_AT_START)) SetFlags(M, MONITOR_MAY_HAVE_CHANGED);
}

// EventToCome: the answer was not the drive's media event, which then still tells of this swap.
VOID SawMediumAfterChange(MediaMonitor* M, BOOLEAN EventToCome) {
  if (!(FlagsOf(M) & MONITOR_MAY_HAVE_CHANGED)) return;
  ClearFlags(M, MONITOR_MAY_HAVE_CHANGED);
  SetFlags(M, MONITOR_SWAPPED | (EventToCome ? MONITOR_EVENT_TO_COME : 0));
  Wake(M);
}

// The drive's "new medium" event while a medium is seen: the disc was swapped, and the unit
// attentions that told of it went to someone the hook does not see (a program's pass-through,
// which the port runs itself). The first event after the start may be the one of the disc
// already seen, and the event of a swap a unit attention told of is that same swap.
VOID SawNewMediumEvent(MediaMonitor* M) {
  const LONG f = FlagsOf(M);
  ClearFlags(M, MONITOR_EVENT_TO_COME);
  if ((f & (MONITOR_EVENT_TO_COME | MONITOR_MAY_HAVE_CHANGED)) || !(f & MONITOR_EVENTS_WATCHED)) return;
  if (!(f & (MONITOR_PRESENT | MONITOR_READY | MONITOR_READY_AT_START))) return;
  SetFlags(M, MONITOR_SWAPPED);
  Wake(M);
}

VOID OnEventStatus(MediaMonitor* M, const UCHAR* Cdb, ULONG CdbLength, UCHAR Status, const UCHAR* Data,
                   ULONG DataLength) {
  constexpr ULONG ALLOCATION_LENGTH_AT = 7;
  if (CdbLength < ALLOCATION_LENGTH_AT + 2 || !(Cdb[4] & GESN_MEDIA_CLASS_REQUEST)) return;
  // Only a completed answer that holds the event is read. What the device transferred bounds
  // it, not the length the foreign CDB asked for: the buffer behind it may be shorter.
  if (Status != SCSISTAT_GOOD || !Data || DataLength < GESN_ANSWER_NEEDED) return;
  if ((Data[2] & 0x7) != GESN_MEDIA_CLASS) return;
  const BOOLEAN blocked = (FlagsOf(M) & MONITOR_IO_BLOCKED) != 0;
  switch (Data[4] & 0xF) {
    case MEDIA_NO_CHANGE:
      // A swap's event someone else took is not waited for.
      ClearFlags(M, MONITOR_EVENT_TO_COME);
      if (blocked) SetFlags(M, MONITOR_CHECK), Wake(M);
      break;
    case MEDIA_EJECT_REQUEST:
      if (blocked) SetFlags(M, MONITOR_EJECT_REQUESTED), Wake(M);
      break;
    case MEDIA_NEW:
      SawNewMediumEvent(M);
      SawMediumAfterChange(M, 0);
      SawReady(M, 1, 0);
      break;
    case MEDIA_REMOVAL:
      SawRemoval(M, MONITOR_PRESENT | MONITOR_EVENT_SEEN | MONITOR_READY_AT_START);
      ClearFlags(M, MONITOR_EVENT_SEEN | MONITOR_READY_AT_START | MONITOR_EVENT_TO_COME);
      break;
    default:
      break;
  }
  SetFlags(M, MONITOR_EVENTS_WATCHED);
}

VOID OnTestUnitReady(MediaMonitor* M, UCHAR Status, const UCHAR* Sense) {
  if (Status == SCSISTAT_GOOD) {
    SawMediumAfterChange(M, 1);
    SawReady(M, 1, 1);
    return;
  }
  if (Status != SCSISTAT_CHECK_CONDITION || !Sense) return;
  const BOOLEAN change = IsMediumChange(Sense);
  switch (Sense[SENSE_ASC]) {
    case ASC_NONE:
    case ASC_NOT_READY_TO_READY:
    case ASC_INCOMPATIBLE_MEDIUM:
    case ASC_TOC_RECOVERY:
      if (!change) SawMediumAfterChange(M, 1);
      SawReady(M, 0, 0);
      break;
    case ASC_NOT_READY:
      SawMediumAfterChange(M, 1);  // a new disc becoming ready
      if (!(FlagsOf(M) & MONITOR_PRESENT)) SetFlags(M, MONITOR_NOTICED_NOT_READY);
      break;
    case ASC_NO_MEDIUM:
      SawRemoval(M, MONITOR_PRESENT | MONITOR_READY | MONITOR_EVENT_SEEN | MONITOR_READY_AT_START);
      ClearFlags(M, MONITOR_EVENT_SEEN);
      break;
    default:
      break;
  }
}

// A layer below may let the medium go on an answer of its own (a read that found the drive not
// ready while it loaded a new disc) without the monitor seeing a removal. A good answer while
// the monitor counts a medium present but the core holds none has it reported again.
VOID SawReadyWithoutCoreMedium(MediaMonitor* M) {
  if (!(FlagsOf(M) & (MONITOR_PRESENT | MONITOR_READY | MONITOR_READY_AT_START))) return;
  SetFlags(M, MONITOR_LOST_BELOW);
  Wake(M);
}

VOID Answer(PUCHAR ScsiStatus, UCHAR* Sense, UCHAR Status, UCHAR Asc) {
  *ScsiStatus = Status;
  for (ULONG i = 0; i < SENSE_NEEDED; ++i) Sense[i] = 0;
  Sense[0] = SENSE_CURRENT_FIXED;
  Sense[SENSE_ADDITIONAL_LENGTH] = SENSE_FIXED_ADDITIONAL_LENGTH;
  Sense[SENSE_KEY] = 0;
  Sense[SENSE_ASC] = Asc;
  Sense[SENSE_ASCQ] = 0;
}

// A foreign command while the system owns the drive: answered here, or let through.
BOOLEAN AnswerCommand(MediaMonitor* M, PUCHAR ScsiStatus, UCHAR* Sense, UCHAR Opcode) {
  switch (Opcode) {
    case scsiop::kTestUnitReady:
    case scsiop::kGetEventStatus: {
      if (FlagsOf(M) & MONITOR_PROBING) {
        if (InterlockedCompareExchange(&M->ProbeCountdown, 0, 0) <= 0 || InterlockedDecrement(&M->ProbeCountdown) <= 0)
          ClearFlags(M, MONITOR_PROBING);
      }
      LONG f = FlagsOf(M);
      if (!(f & MONITOR_IO_BLOCKED) || (f & MONITOR_PROBING)) return 0;
      Answer(ScsiStatus, Sense, SCSISTAT_GOOD, ASC_NONE);
      SetFlags(M, MONITOR_PRESENT | MONITOR_READY | MONITOR_CHECK);
      ClearFlags(M, MONITOR_READY_AT_START);
      Wake(M);
      return 1;
    }
    case scsiop::kInquiry:
      return 0;
    case scsiop::kPreventAllow:
      Answer(ScsiStatus, Sense, SCSISTAT_GOOD, ASC_NONE);
      return 1;
    default:
      Answer(ScsiStatus, Sense, SCSISTAT_CHECK_CONDITION, ASC_INCOMPATIBLE_MEDIUM);
      return 1;
  }
}

VOID ReportPresent(MediaMonitor* M, Drive* D) {
  if (!(M->Reported & REPORTED_ARRIVAL)) D->MediaEvents->MediaArrived(D);
  if (!(M->Reported & REPORTED_READY)) D->MediaEvents->MediaReady(D);
  M->Reported = REPORTED_ARRIVAL | REPORTED_READY;
}

VOID ReportGone(MediaMonitor* M, Drive* D) {
  ClearFlags(M, MONITOR_PRESENT | MONITOR_REMOVED | MONITOR_READY_AT_START);
  if (M->Reported) {
    InterlockedExchange(&M->RemovalCountdown, COUNTDOWN_START);
    D->MediaEvents->MediaGone(D);
  }
  M->Reported = 0;
}

// One pass of the thread over what the hook learnt.
VOID Pass(MediaMonitor* M, Drive* D) {
  LONG f = FlagsOf(M);
  BOOLEAN handled = 0;
  if (f & MONITOR_LOST_BELOW) {
    ClearFlags(M, MONITOR_LOST_BELOW);
    if (!(D->MediaStateWord & MEDIA_STATE_PRESENT)) M->Reported = 0;
  }
  if (f & MONITOR_SWAPPED) {
    // The old medium goes as if the drive had been empty; the new one arrives below. Its own
    // answers count at once: no removal countdown.
    ClearFlags(M, MONITOR_SWAPPED);
    if (!(f & MONITOR_REMOVED)) {
      if (M->Reported) D->MediaEvents->MediaGone(D);
      M->Reported = 0;
    }
  }
  if (f & MONITOR_CHECK) {
    ReportPresent(M, D);
    D->MediaEvents->MediaCheck(D);
    ClearFlags(M, MONITOR_CHECK);
    handled = 1;
  }
  if (f & MONITOR_REMOVED) {
    ReportGone(M, D);
    handled = 1;
  }
  if (handled) return;
  if (f & MONITOR_EJECT_REQUESTED) {
    EjectNeeded(&D->Table);
    ClearFlags(M, MONITOR_EJECT_REQUESTED);
  }
  if (f & (MONITOR_READY | MONITOR_READY_AT_START | MONITOR_PRESENT))
    ReportPresent(M, D);
  else
    ReportGone(M, D);
}

// The system's autorun of CD-ROM drives is off only when its value says 0; a failed read
// leaves it on.
BOOLEAN AutorunEnabled() {
  UNICODE_STRING path, name;
  RtlInitUnicodeString(&path, CDROM_SERVICE_KEY);
  RtlInitUnicodeString(&name, AUTORUN_VALUE);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa))) return 1;
  UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
  ULONG got = 0;
  NTSTATUS s = ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &got);
  ZwClose(key);
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  if (!NT_SUCCESS(s) || info->Type != REG_DWORD || info->DataLength < sizeof(ULONG)) return 1;
  ULONG value;
  RtlCopyMemory(&value, info->Data, sizeof(value));
  return value != 0;
}

// The device behind the drive letter, referenced, or null. Opened for its attributes only, so
// that the open mounts nothing.
PDEVICE_OBJECT GetDriveLetterDevice(ULONG Letter, PFILE_OBJECT* File) {
  WCHAR path[sizeof(LETTER_DEVICE_NAME) / sizeof(WCHAR)];
  for (ULONG i = 0; i < sizeof(path) / sizeof(WCHAR); ++i) path[i] = LETTER_DEVICE_NAME[i];
  path[LETTER_AT] = static_cast<WCHAR>(Letter);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  PDEVICE_OBJECT device = nullptr;
  *File = nullptr;
  if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, File, &device))) return nullptr;
  return device;
}

// One TEST UNIT READY straight to the device: ready when it answers GOOD, or reports the
// change from not ready to ready.
BOOLEAN TestUnitReady(PDEVICE_OBJECT Device) {
  UCHAR sense[SENSE_NEEDED] = {};
  SCSI_REQUEST_BLOCK srb = {};
  srb.Length = sizeof(srb);
  srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb.CdbLength = PROBE_CDB_LENGTH;
  srb.SenseInfoBuffer = sense;
  srb.SenseInfoBufferLength = sizeof(sense);
  srb.SrbFlags = SRB_FLAGS_NO_QUEUE_FREEZE;
  srb.TimeOutValue = PROBE_TIMEOUT_SECONDS;
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(Device->StackSize + 1), FALSE);
  if (!irp) return 0;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_SCSI;
  sp->Parameters.Scsi.Srb = &srb;
  srb.OriginalRequest = irp;
  NTSTATUS s = NtCallDriverAndWait(Device, irp, nullptr);
  if (!NT_SUCCESS(s) && s != STATUS_DATA_OVERRUN) return 0;
  if (SRB_STATUS(srb.SrbStatus) == SRB_STATUS_SUCCESS && srb.ScsiStatus == SCSISTAT_GOOD) return 1;
  return srb.ScsiStatus == SCSISTAT_CHECK_CONDITION && srb.SenseInfoBufferLength > SENSE_ASC &&
         (sense[SENSE_KEY] & 0xF) == SENSE_KEY_UNIT_ATTENTION && sense[SENSE_ASC] == ASC_NOT_READY_TO_READY;
}

// Whether the drive is ready now, asked once when the monitor starts.
BOOLEAN ProbeDrive(ULONG Letter) {
  PFILE_OBJECT file;
  PDEVICE_OBJECT device = GetDriveLetterDevice(Letter, &file);
  if (!device) return 0;
  BOOLEAN ready = TestUnitReady(device);
  ObDereferenceObject(file);
  return ready;
}

// Whether the VPB holds one of the core's volumes that its user has locked: that volume is
// left as it is. Under the VPB spin lock.
BOOLEAN HeldByLockedVolume(PVPB Vpb) {
  PDEVICE_OBJECT volume = Vpb->DeviceObject;
  if (!(Vpb->Flags & VPB_MOUNTED) || !volume || !FsData.DriverObject || volume->DriverObject != FsData.DriverObject)
    return 0;
  return (static_cast<VolumeDeviceObject*>(volume->DeviceExtension)->Vcb.VcbState & VCB_STATE_LOCKED) != 0;
}

VOID InitialiseVpb(PVPB Vpb, PDEVICE_OBJECT Device) {
  const ULONG references = Vpb->ReferenceCount;
  RtlZeroMemory(Vpb, sizeof(VPB));
  Vpb->Type = IO_TYPE_VPB;
  Vpb->Size = sizeof(VPB);
  Vpb->RealDevice = Device;
  Vpb->ReferenceCount = references;
}

// Has Windows look at the volume of the device again. Forced: the device gets an empty VPB at
// once (a mounted one stays with the file system that holds it, which frees it when it lets the
// volume go), so that the next open mounts afresh; otherwise the device is marked for verify.
VOID RemountDevice(PDEVICE_OBJECT Device, BOOLEAN Force) {
  PVPB fresh = Force ? static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VPB), TAG_SPARE_VPB)) : nullptr;
  if (fresh) RtlZeroMemory(fresh, sizeof(VPB));
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  PVPB current = Device->Vpb;
  if (current && !HeldByLockedVolume(current)) {
    if (!Force) {
      Device->Flags |= DO_VERIFY_VOLUME;
    } else if (fresh && (current->Flags & VPB_MOUNTED)) {
      InitialiseVpb(fresh, Device);
      Device->Vpb = fresh;
      fresh = nullptr;
    } else if (fresh && !current->DeviceObject) {
      // (One with a volume device but not yet mounted is being filled in by a mount: it keeps it.)
      InitialiseVpb(current, Device);
    }
  }
  IoReleaseVpbSpinLock(irql);
  if (fresh) ExFreePool(fresh);
}

// The wake-up mark is taken before each pass and looked at after it: a pass that waits for a
// lock or a request may spend a wake-up meant for this loop on that wait, and the mark then
// still says that a pass is due. A wake-up that is not spent only makes one pass more.
VOID MonitorThread(ULONG_PTR Argument) {
  auto* m = reinterpret_cast<MediaMonitor*>(Argument);
  for (;;) {
    if (InterlockedCompareExchange(&m->References, 0, 0) == 0) break;
    InterlockedExchange(&m->WakePending, 0);
    if (Drive* d = m->D) Pass(m, d);
    if (InterlockedCompareExchange(&m->WakePending, 0, 0) == 0) ThreadBlock(0);
  }
  m->ExitMark = 1;
  FreeMonitor(m);
}

}  // namespace

BOOLEAN OnHookedCdbComplete(PVOID, ULONG Phase, PDEVICE_OBJECT Device, ULONG Port, ULONG Path, ULONG Target,
                            ULONG Lun, PUCHAR Cdb, ULONG CdbLength, PUCHAR ScsiStatus, PVOID SenseBuffer,
                            ULONG SenseLength, PVOID Data, ULONG DataLength) {
  if (!Cdb || !CdbLength || !ScsiStatus) return 0;
  Found f = FindMonitor(Device, Port, Path, Target, Lun);
  MediaMonitor* m = f.M;
  if (!m) return 0;
  auto* sense = SenseLength >= SENSE_NEEDED ? static_cast<UCHAR*>(SenseBuffer) : nullptr;
  BOOLEAN claim = 0;
  if (Phase & kCdbHookAfter) {
    // Any command may be the one the drive tells of a new medium.
    if (sense && *ScsiStatus == SCSISTAT_CHECK_CONDITION && IsMediumChange(sense)) SawMediumChange(m);
    if (Cdb[0] == scsiop::kGetEventStatus)
      OnEventStatus(m, Cdb, CdbLength, *ScsiStatus, static_cast<UCHAR*>(Data), DataLength);
    if (Cdb[0] == scsiop::kTestUnitReady) {
      OnTestUnitReady(m, *ScsiStatus, sense);
      if (*ScsiStatus == SCSISTAT_GOOD && !f.CoreHasMedium) SawReadyWithoutCoreMedium(m);
    }
  } else if (InterlockedCompareExchange(&m->Intercept, 0, 0) && (f.VolumeLinked || f.SystemBusy)) {
    if (sense) claim = AnswerCommand(m, ScsiStatus, sense, Cdb[0]);
  } else if (!f.VolumeLinked && f.Mounted) {
    SetFlags(m, MONITOR_CHECK);
    Wake(m);
  }
  Dereference(m);
  return claim;
}

MediaMonitor* CreateMediaMonitor(Drive* D, BOOLEAN* AutorunOn) {
  *AutorunOn = 1;
  InitListLock();
  const CdbHookTable* service = HookService();
  if (!serviceClaimed) serviceClaimed = service->ClaimHookService();
  if (!hookRegistered) hookRegistered = service->RegisterHook(OnHookedCdbComplete);
  auto* m = static_cast<MediaMonitor*>(Rtl::malloc(sizeof(MediaMonitor)));
  if (!m) return nullptr;
  *m = {};
  m->Tag = MONITOR_TAG;
  m->References = 1;
  m->Letter = D->Letter;
  m->D = D;
  m->AddressKey = m->Port = m->Path = m->Target = m->Lun = UNKNOWN;
  m->ProbeCountdown = COUNTDOWN_START;
  m->Flags = MONITOR_PROBING;
  // Only a drive that will be watched is asked (a drive without the service gets no monitor).
  if (hookRegistered && ProbeDrive(D->Letter)) m->Flags |= MONITOR_READY_AT_START;

  const UCHAR letter = static_cast<UCHAR>(D->Letter);
  PDEVICE_OBJECT device = nullptr;
  ULONG port, path, target, lun;
  BOOLEAN found = 0;
  if (hookRegistered) {
    if (service->FindDevice(letter, &device)) {
      m->Device = device;
      found = 1;
    } else if (service->GetScsiAddress(letter, &port, &path, &target, &lun)) {
      m->Port = static_cast<LONG>(port);
      m->Path = static_cast<LONG>(path);
      m->Target = static_cast<LONG>(target);
      m->Lun = static_cast<LONG>(lun);
      found = 1;
    }
  }
  // The thread needs the lock this caller holds, so its first pass comes after the monitor is
  // in the list; the hook finds the monitor only there, after its thread is known.
  if (found) m->Thread = ThreadStart(MonitorThread, reinterpret_cast<ULONG_PTR>(m));
  if (m->Thread && !m->Device) m->AddressKey = static_cast<LONG>(CdbHookAddressKey(port, path, target, lun));
  common::LockedPush(&monitorListLock, &monitorList, m);
  if (!m->Thread) {
    // Without the hook service or an address the drive has no monitor.
    Dereference(m);
    return nullptr;
  }
  *AutorunOn = AutorunEnabled();
  return m;
}

VOID ReleaseMediaMonitor(MediaMonitor* M) {
  if (!M) return;
  // The drive may go as soon as it has let go: a hook call still holding the monitor must no
  // longer reach it.
  KIRQL irql;
  KeAcquireSpinLock(&monitorListLock, &irql);
  M->D = nullptr;
  KeReleaseSpinLock(&monitorListLock, irql);
  Dereference(M);
}

VOID MediaMonitorSetIntercept(MediaMonitor* M, ULONG Value) {
  if (M) InterlockedExchange(&M->Intercept, Value ? 1 : 0);
}

VOID MediaMonitorRemount(MediaMonitor* M, BOOLEAN Force) {
  if (!M) return;
  PFILE_OBJECT file;
  if (GetDriveLetterDevice(M->Letter, &file)) {
    RemountDevice(file->DeviceObject, Force);
    ObDereferenceObject(file);
  }
  // Until the volume has been looked at again the polls may still tell of the old state.
  InterlockedExchange(&M->ProbeCountdown, COUNTDOWN_START);
  SetFlags(M, MONITOR_PROBING);
}

BOOLEAN MediaMonitorGetLabel(MediaMonitor* M, WCHAR* Label, ULONG LabelSize) {
  if (!M || !Label || !LabelSize) return 0;
  PFILE_OBJECT file;
  if (!GetDriveLetterDevice(M->Letter, &file)) return 0;
  ULONG chars = 0;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  PVPB vpb = file->DeviceObject->Vpb;
  if (vpb && (vpb->Flags & VPB_MOUNTED)) {
    chars = vpb->VolumeLabelLength / sizeof(WCHAR);
    if (chars > VPB_LABEL_CHARS) chars = VPB_LABEL_CHARS;
    if (chars > LabelSize - 1) chars = LabelSize - 1;
    for (ULONG i = 0; i < chars; ++i) Label[i] = vpb->VolumeLabel[i];
  }
  IoReleaseVpbSpinLock(irql);
  ObDereferenceObject(file);
  // A volume without a label tells the user less than the placeholder of the drive's state.
  if (!chars) return 0;
  Label[chars] = 0;
  return 1;
}

VOID MediaMonitorSystemIo(MediaMonitor* M, BOOLEAN Blocked) {
  if (!M) return;
  if (Blocked)
    SetFlags(M, MONITOR_IO_BLOCKED);
  else
    ClearFlags(M, MONITOR_IO_BLOCKED);
}

BOOLEAN MediaMonitorIsAsleep(MediaMonitor* M) {
  return M && M->AddressKey != UNKNOWN && HookService()->IsDeviceAsleep(static_cast<ULONG>(M->AddressKey));
}

LONG MediaMonitorFlags(MediaMonitor* M) { return M ? FlagsOf(M) : 0; }

ULONG MediaMonitorCount() {
  InitListLock();
  ULONG n = 0;
  KIRQL irql;
  KeAcquireSpinLock(&monitorListLock, &irql);
  for (MediaMonitor* m = monitorList; m; m = m->Next) ++n;
  KeReleaseSpinLock(&monitorListLock, irql);
  return n;
}

VOID (*MediaMonitorReferenceSeam)(LONG References) = nullptr;

VOID StopMediaMonitors() {
  const CdbHookTable* service = HookService();
  // No hook call runs once the hook is off, so the monitors can go.
  if (hookRegistered) service->UnregisterHook(OnHookedCdbComplete);
  hookRegistered = 0;
  if (serviceClaimed) service->ReleaseHookService();
  serviceClaimed = 0;
  InitListLock();
  // Drives torn down without a release still hold their monitor's reference.
  for (MediaMonitor* m = monitorList; m; m = m->Next)
    if (m->D) InterlockedExchange(&m->References, 1);
  for (;;) {
    MediaMonitor* live = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&monitorListLock, &irql);
    for (MediaMonitor* m = monitorList; m && !live; m = m->Next)
      if (m->D) live = m;
    KeReleaseSpinLock(&monitorListLock, irql);
    if (!live) break;
    live->D->Monitor = nullptr;
    Dereference(live);
  }
  for (ULONG i = 0; i < THREAD_END_STEPS && MediaMonitorCount(); ++i) ThreadSleep(THREAD_END_STEP_MS);
  ForgetHookService();
}
