// What the parts of the CD-ROM class stand-in share: the per-device data and the SRB sender.
#pragma once
#include <storage/class_driver.h>

#include <map>
#include <mutex>

namespace storage {

constexpr ULONG kCdRomTag = TAG4('C', 'd', 'R', 'm');

struct CdRomData;

// The device extension holds the tag and the data the class keeps for the device.
struct CdRomExtension {
  ULONG Tag;
  CdRomData* Data;
};

struct CdRomData {
  PDEVICE_OBJECT Self = nullptr;
  PDEVICE_OBJECT Lower = nullptr;      // the device this one is attached to
  PDEVICE_OBJECT SrbTarget = nullptr;  // where SRBs go: the device the claim named
  ULONG Number = 0;                    // N of \Device\CdRomN
  CdRomOptions Options;
  bool Claimed = false;
  bool GesnSupported = true;  // cleared when the drive refuses GET EVENT STATUS NOTIFICATION

  // Serialises the requests that change the drive's state (prevent/allow, lock/unlock).
  KMUTEX Serial;

  mutable std::mutex Lock;  // guards what follows; never held across a request
  CdRomState State;
  PFILE_OBJECT ExclusiveOwner = nullptr;
  UCHAR CallerName[CDROM_EXCLUSIVE_CALLER_LENGTH] = {};
  std::map<PFILE_OBJECT, ULONG> PreventCounts;  // media removal prevention per file object

  // The polling thread.
  KEVENT StopPolling;
  PVOID PollThread = nullptr;  // referenced thread object
};

inline CdRomData* AsCdRom(PDEVICE_OBJECT Device) {
  if (!Device) return nullptr;
  auto* e = static_cast<CdRomExtension*>(Device->DeviceExtension);
  return e && e->Tag == kCdRomTag ? e->Data : nullptr;
}

// The outcome of one command sent down the stack.
struct CdbOutcome {
  NTSTATUS Status = STATUS_SUCCESS;  // already mapped from SRB status and sense data
  UCHAR SrbStatus = 0;
  UCHAR ScsiStatus = 0;
  UCHAR Sense[18] = {};
  bool SenseValid = false;
  ULONG Transferred = 0;
  UCHAR SenseKey() const { return SenseValid ? Sense[2] & 0x0F : 0; }
  UCHAR Asc() const { return SenseValid ? Sense[12] : 0; }
};

enum class DataWay { None, In, Out };

// Sends one CDB to the device the claim named and waits. A frozen queue is released at once;
// a UNIT ATTENTION is noted as a media change and the command tried once more.
CdbOutcome SendCdb(CdRomData* D, const UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length,
                   DataWay Way);
// Sends an SRB of another function (CLAIM_DEVICE, RELEASE_DEVICE, RELEASE_QUEUE) to Target.
NTSTATUS SendSrbFunction(PDEVICE_OBJECT Target, UCHAR Function, PVOID* DataBuffer = nullptr);
// Sends a control request to Device and waits.
NTSTATUS SendControl(PDEVICE_OBJECT Device, ULONG Code, PVOID In, ULONG InLen, PVOID Out,
                     ULONG OutLen, ULONG_PTR* Returned);

void NoteMediaChange(CdRomData* D);

// The control requests the class serves itself (others go down the stack).
NTSTATUS CdRomDeviceControl(CdRomData* D, PIRP Irp);
NTSTATUS CdRomExclusiveAccess(CdRomData* D, PIRP Irp);
// True when another file object holds the exclusive lock.
bool LockedByOther(CdRomData* D, PFILE_OBJECT File);
// A file object is going away: its lock and its removal preventions go with it.
void CdRomFileCleanup(CdRomData* D, PFILE_OBJECT File);

NTSTATUS StartPolling(CdRomData* D);
void StopPolling(CdRomData* D);
void PollOnce(CdRomData* D);

NTSTATUS CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0);

}  // namespace storage
