// Reserving the drive for this system: through the recorder driver's reservation device when
// it is installed, else through the CD-ROM class driver's exclusive access; and the unmount
// that can eject.
#include <fscore/config_values.h>
#include <shared/recorder_reservation.h>
#include <nt/scsi.h>

#include "opiom_data.h"

namespace {

// Two exclusive ways of holding a drive share one Reserved flag: g_RecorderPresent picks the
// recorder driver, and otherwise a CD-ROM exclusive lock is taken through a file kept open in
// LockFile. OpioProbeRecorderDriver must run first for a drive, as it sets the letter that the
// recorder requests carry. Device opens, closes and control requests run between
// ThreadBeginPreemptive and ThreadEndPreemptive, so other work under the system lock can run
// meanwhile.
const CHAR kOwnerName[] = "Tovanel";
constexpr ACCESS_MASK kOpenAccess = 0x80;  // FILE_READ_ATTRIBUTES
constexpr USHORT kEjectClose = EJECT_MEDIA | ASYNC_CLOSEMEDIA;
constexpr ULONG kUnmountEject = 0x1;

// The client identity the recorder driver tells its clients apart by; only compared, never
// followed, so its low half is enough.
ULONG ClientIdentity() { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&g_OpioDrives)); }

// Copies a name into a fixed field, always terminated.
VOID CopyName(CHAR* To, ULONG Size, const CHAR* From) {
  ULONG n = 0;
  // A null name gives an empty field, and the tail is zeroed so no stack bytes travel with a
  // record. With Size 4, "Tovanel" becomes "Tov" and a zero.
  for (; From && From[n] && n + 1 < Size; ++n) To[n] = From[n];
  for (; n < Size; ++n) To[n] = 0;
}

// Sends a buffered control request and waits for it with the system lock given up.
NTSTATUS Control(PDEVICE_OBJECT Device, PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLength,
                 PVOID Out, ULONG OutLength) {
  // The event and status block are on this stack and the I/O manager writes to them at completion,
  // so a pending request must be waited for before returning.
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK io{};
  PIRP irp = IoBuildDeviceIoControlRequest(Code, Device, In, InLength, Out, OutLength, FALSE, &done, &io);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // The open file must travel with the request, because the class driver ties an exclusive lock to
  // the file object it came through.
  if (File) IoGetNextIrpStackLocation(irp)->FileObject = File;
  SystemContext* token = ThreadBeginPreemptive();
  NTSTATUS s = IoCallDriver(Device, irp);
  if (s == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // IoCallDriver's own answer was only STATUS_PENDING; the final result is in the status block.
    s = io.Status;
  }
  ThreadEndPreemptive(token);
  return s;
}

NTSTATUS RecorderRequest(ULONG Code, PVOID Buffer, ULONG Length) {
  // One buffer serves as input and output, so the driver's reply overwrites the record sent.
  return Control(g_RecorderDevice, nullptr, Code, Buffer, Length, Buffer, Length);
}

NTSTATUS OpenDevice(const WCHAR* Name, PFILE_OBJECT* File, PDEVICE_OBJECT* Device) {
  UNICODE_STRING n;
  RtlInitUnicodeString(&n, Name);
  SystemContext* token = ThreadBeginPreemptive();
  // On success the caller owns a reference to the file object and must give it back through
  // CloseFile; the device object gets no reference of its own.
  NTSTATUS s = IoGetDeviceObjectPointer(&n, kOpenAccess, File, Device);
  ThreadEndPreemptive(token);
  return s;
}

VOID CloseFile(PFILE_OBJECT File) {
  SystemContext* token = ThreadBeginPreemptive();
  ObDereferenceObject(File);
  ThreadEndPreemptive(token);
}

// Opens the drive letter's DOS device.
NTSTATUS OpenLetter(ULONG Letter, PFILE_OBJECT* File, PDEVICE_OBJECT* Device) {
  WCHAR name[] = u"\\??\\A:";
  name[4] = static_cast<WCHAR>(Letter);
  return OpenDevice(name, File, Device);
}

VOID PrepareRecord(RecorderReservation* R, const OpioDrive* O) {
  RtlZeroMemory(R, sizeof(*R));
  R->Letter = O->ReserveLetter;
  R->Client = ClientIdentity();
}

VOID ExclusiveRequest(CDROM_EXCLUSIVE_LOCK* L, EXCLUSIVE_ACCESS_REQUEST_TYPE Type, ULONG Flags) {
  RtlZeroMemory(L, sizeof(*L));
  L->Access.RequestType = Type;
  L->Access.Flags = Flags;
  CopyName(reinterpret_cast<CHAR*>(L->CallerName), sizeof(L->CallerName), kOwnerName);
}

}  // namespace

VOID OpioProbeRecorderDriver(OpioDrive* O) {
  O->ReserveLetter = O->Letter;
  if (!g_RecorderProbed) {
    // Set before the search, so a search that finds nothing, or is skipped by the setting, is not
    // repeated for the next drive.
    g_RecorderProbed = 1;
    ULONG useOther = 0;
    GetPCLongValue(PC_USEIMAPI2, &useOther);
    if (!useOther) {
      for (const WCHAR* name : kRecorderReservationDevices) {
        PFILE_OBJECT file = nullptr;
        PDEVICE_OBJECT device = nullptr;
        if (!NT_SUCCESS(OpenDevice(name, &file, &device))) continue;
        g_RecorderDevice = device;
        g_RecorderPresent = 1;
        CloseFile(file);
        break;
      }
    }
  }
  if (!g_RecorderPresent) return;
  ULONG letter = O->ReserveLetter;
  if (!NT_SUCCESS(RecorderRequest(KWR4_IOCTL_ATTACH, &letter, sizeof(letter)))) {
    // Both globals are shared, so one refused attach moves every drive to the CD-ROM exclusive
    // lock.
    g_RecorderPresent = 0;
    g_RecorderDevice = nullptr;
  }
}

VOID OpioForgetRecorderDriver(OpioDrive* O) {
  // LockFile is set only by the exclusive-lock path, so a reservation made through the recorder
  // driver has no file to close.
  if (O->Reserved && O->LockFile) CloseFile(O->LockFile);
  O->LockFile = nullptr;
  O->LockDevice = nullptr;
  if (g_RecorderPresent && O->Registered) {
    ULONG letter = O->ReserveLetter;
    RecorderRequest(KWR4_IOCTL_UNREGISTER, &letter, sizeof(letter));
  }
  // Cleared whatever the driver answered, unlike in OpioReleaseDevice, where a refusal keeps the
  // flag.
  O->Reserved = O->Registered = 0;
}

BOOLEAN OpioIsDeviceReserved(DRIVE Drive, CHAR* Owner) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return 0;
  // This drive's own reservation is answered from the flag, with no request sent.
  if (o->Reserved) {
    if (Owner) CopyName(Owner, RESERVATION_OWNER_SIZE, kOwnerName);
    return 1;
  }
  if (g_RecorderPresent) {
    RecorderReservation r;
    PrepareRecord(&r, o);
    // For a query a zero reply means nobody holds the drive, while for a reserve request zero
    // means success. A failed query also counts as not reserved.
    if (!NT_SUCCESS(RecorderRequest(KWR4_IOCTL_QUERY, &r, sizeof(r))) || ReservationReply(r) == 0) return 0;
    // The holder's name as the recorder driver tells it, terminated here whatever it sent.
    if (Owner) CopyName(Owner, RESERVATION_OWNER_SIZE, r.Owner);
    return 1;
  }
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(OpenLetter(o->Letter, &file, &device))) return 0;
  CDROM_EXCLUSIVE_LOCK query;
  ExclusiveRequest(&query, ExclusiveAccessQueryState, 0);
  CDROM_EXCLUSIVE_LOCK_STATE state;
  RtlZeroMemory(&state, sizeof(state));
  NTSTATUS s = Control(device, file, IOCTL_CDROM_EXCLUSIVE_ACCESS, &query, sizeof(query), &state, sizeof(state));
  CloseFile(file);
  if (!NT_SUCCESS(s) || !state.LockState) return 0;
  if (Owner) {
    // The caller name is a fixed-length field that may fill its whole width, so it gets one extra
    // byte for a terminator before CopyName looks for the end.
    CHAR name[CDROM_EXCLUSIVE_CALLER_LENGTH + 1];
    RtlCopyMemory(name, state.CallerName, CDROM_EXCLUSIVE_CALLER_LENGTH);
    name[CDROM_EXCLUSIVE_CALLER_LENGTH] = 0;
    CopyName(Owner, RESERVATION_OWNER_SIZE, name);
  }
  return 1;
}

// A reservation that fails answers false and leaves nothing taken: callers go on only when it
// answers true.
BOOLEAN OpioReserveDevice(DRIVE Drive, ULONG Register, ULONG Mode) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return 0;
  // A repeated call succeeds at once; it is not counted, and a different Mode has no effect.
  if (o->Reserved) return 1;
  if (g_RecorderPresent) {
    if (Register && !o->Registered) {
      ULONG letter = o->ReserveLetter;
      RecorderRequest(KWR4_IOCTL_REGISTER, &letter, sizeof(letter));
      o->Registered = 1;
    }
    RecorderReservation r;
    PrepareRecord(&r, o);
    CopyName(r.Owner, sizeof(r.Owner), kOwnerName);
    r.Mode = Mode ? RESERVATION_MODE_EXCLUSIVE : RESERVATION_MODE_SHARED;
    if (!NT_SUCCESS(RecorderRequest(KWR4_IOCTL_RESERVE, &r, sizeof(r))) || ReservationReply(r) != 0) return 0;
    o->Reserved = 1;
    return 1;
  }
  // Another holder is looked for first, and nothing has been opened yet if one is found.
  if (OpioIsDeviceReserved(Drive, nullptr)) return 0;
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(OpenLetter(o->Letter, &file, &device))) return 0;
  CDROM_EXCLUSIVE_LOCK lock;
  // The flag lets the lock succeed even when a file system is mounted on the drive.
  ExclusiveRequest(&lock, ExclusiveAccessLockDevice, CDROM_LOCK_IGNORE_VOLUME);
  if (!NT_SUCCESS(Control(device, file, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, sizeof(lock), nullptr, 0))) {
    CloseFile(file);
    return 0;
  }
  // The file stays open as long as the lock is held, and OpioReleaseDevice sends its unlock
  // through this same file.
  o->LockDevice = device;
  o->LockFile = file;
  o->Reserved = 1;
  return 1;
}

VOID OpioReleaseDevice(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o || !o->Reserved) return;
  if (g_RecorderPresent) {
    RecorderReservation r;
    PrepareRecord(&r, o);
    CopyName(r.Owner, sizeof(r.Owner), kOwnerName);
    // A refused release keeps Reserved set, so the caller can try again.
    if (NT_SUCCESS(RecorderRequest(KWR4_IOCTL_RELEASE, &r, sizeof(r)))) o->Reserved = 0;
    if (o->Registered) {
      ULONG letter = o->ReserveLetter;
      if (NT_SUCCESS(RecorderRequest(KWR4_IOCTL_UNREGISTER, &letter, sizeof(letter)))) o->Registered = 0;
    }
    return;
  }
  if (!o->LockFile) return;
  CDROM_EXCLUSIVE_LOCK unlock;
  ExclusiveRequest(&unlock, ExclusiveAccessUnlockDevice, 0);
  // A failed unlock keeps the file and the flag, leaving the lock still recorded as held.
  if (!NT_SUCCESS(Control(o->LockDevice, o->LockFile, IOCTL_CDROM_EXCLUSIVE_ACCESS, &unlock, sizeof(unlock), nullptr, 0)))
    return;
  CloseFile(o->LockFile);
  o->LockFile = nullptr;
  o->LockDevice = nullptr;
  o->Reserved = 0;
}

ULONG OpioUnmount(DRIVE Drive, ULONG Flags) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return 0;
  NotifyUser(Drive, NOTIFY_UNMOUNTED);
  OpioEndBackgroundFormat(o);
  // Held from here to the end so no other request slips in between the eject and the closing; the
  // calls below may take it again because it nests.
  SemLock(o->Lock);
  if (Flags & kUnmountEject) {
    ULONG out = 0;
    // Asks the core's saved status function, not this layer's replacement for it.
    ULONGLONG core = o->SavedGetDriveStatus ? o->SavedGetDriveStatus(Drive, &out) : 0;
    if (!(core & S1_AUTOINSERTDISABLED)) MediaRemoved(Drive);
    o->MediaCheckRequested = 1;
    // The medium is opened first, and the eject goes out only if that worked.
    if (OpioOpenMedia(o)) OpioMediaGone(o, kEjectClose);
  }
  // The medium is closed before the device, since requests cannot be sent once OpenedDevice is
  // null.
  OpioCloseMedia(o, 0);
  OpioCloseDevice(o);
  SemUnlock(o->Lock);
  return 0;
}
