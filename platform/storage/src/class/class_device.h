// What the class-driver stand-ins (CD-ROM, disk, tape) share: the data each keeps for its
// class device, the commands they send down the stack, the life of a drive's stack from
// AddDevice to removal, the media requests they serve, and polling.
#pragma once
#include <nt/scsi_codes.h>
#include <storage/class_driver.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace storage {

constexpr ULONG kClassTag = TAG4('C', 'l', 'D', 'v');

enum class ClassKind { CdRom, Disk, Tape };

struct ClassData;

// The device extension holds the tag and the data the class keeps for the device.
struct ClassExtension {
  ULONG Tag;
  ClassData* Data;
};

struct ClassData {
  ClassKind Kind = ClassKind::CdRom;
  PDEVICE_OBJECT Self = nullptr;
  PDEVICE_OBJECT Lower = nullptr;      // the device this one is attached to
  PDEVICE_OBJECT SrbTarget = nullptr;  // where SRBs go: the device the claim named
  PDEVICE_OBJECT Pdo = nullptr;        // the bottom of the stack, which owns the device interface
  ULONG Number = 0;                    // N of the device's name
  bool Claimed = false;
  bool Removable = true;
  WCHAR DriveLetter = 0;  // asked for; the link exists once started
  ULONG PollIntervalMs = 0;
  std::vector<std::u16string> Links;  // symbolic links made at start, deleted at removal
  UNICODE_STRING Interface = {};      // CD-ROM: the device interface enabled at start
  bool GesnSupported = true;  // cleared when the drive refuses GET EVENT STATUS NOTIFICATION

  // Serialises the requests that change the drive's state (prevent/allow, lock/unlock).
  KMUTEX Serial;

  mutable std::mutex Lock;  // guards what follows; never held across a request
  bool Gone = false;        // surprise removal: the device has left
  ULONG MediaChangeCount = 0;
  ULONG Polls = 0;
  BOOLEAN MediaPresent = FALSE;  // as of the last TEST UNIT READY
  ULONG MaximumTransferLength = 0;
  ULONG BlockSize = 0;     // disks: as READ CAPACITY last said, 0 until it did
  ULONGLONG Blocks = 0;
  PFILE_OBJECT ExclusiveOwner = nullptr;
  UCHAR CallerName[CDROM_EXCLUSIVE_CALLER_LENGTH] = {};
  std::map<PFILE_OBJECT, ULONG> PreventCounts;  // media removal prevention per file object

  // The polling thread.
  KEVENT StopPolling;
  PVOID PollThread = nullptr;  // referenced thread object

  // Requests being served (guarded by the holds' own lock, see ClassHold).
  ULONG Holds = 0;
  bool Removing = false;
};

// The class data of a class device of that kind, or null.
ClassData* AsClass(PDEVICE_OBJECT Device, ClassKind Kind);

// Keeps a device's class data for one request. Removal marks the data going, waits until every
// request that found it has let go and only then frees it, so a request that was already inside
// (a handle's cleanup while the machine's drives go) never reads freed memory. Null data: the
// device is not of that kind or is being removed.
class ClassHold {
 public:
  ClassHold(PDEVICE_OBJECT Device, ClassKind Kind);
  explicit ClassHold(PDEVICE_OBJECT Device);  // any kind
  ~ClassHold();
  ClassHold(const ClassHold&) = delete;
  ClassHold& operator=(const ClassHold&) = delete;
  ClassData* Data() const { return data_; }

 private:
  void Take(PDEVICE_OBJECT Device, const ClassKind* Kind);
  ClassData* data_ = nullptr;
};

// ---- commands down the stack (class_srb.cpp) ----

// The outcome of one command sent down the stack.
struct CdbOutcome {
  NTSTATUS Status = STATUS_SUCCESS;  // already mapped from SRB status and sense data
  UCHAR SrbStatus = 0;
  UCHAR ScsiStatus = 0;
  UCHAR Sense[18] = {};
  bool SenseValid = false;
  ULONG Transferred = 0;
  bool MediaChanged = false;  // a unit attention on the way was noted as a media change
  UCHAR SenseKey() const { return SenseValid ? Sense[2] & 0x0F : 0; }
  UCHAR Asc() const { return SenseValid ? Sense[12] : 0; }
};

enum class DataWay { None, In, Out };

// Sends one CDB to the device the claim named and waits. A frozen queue is released at once;
// a UNIT ATTENTION is noted as a media change and the command tried again.
CdbOutcome SendCdb(ClassData* D, const UCHAR* Cdb, UCHAR CdbLength, PVOID Data, ULONG Length, DataWay Way);
// Sends an SRB of another function (CLAIM_DEVICE, RELEASE_DEVICE, RELEASE_QUEUE) to Target.
NTSTATUS SendSrbFunction(PDEVICE_OBJECT Target, UCHAR Function, PVOID* DataBuffer = nullptr);
// Sends a control request to Device and waits.
NTSTATUS SendControl(PDEVICE_OBJECT Device, ULONG Code, PVOID In, ULONG InLen, PVOID Out, ULONG OutLen,
                     ULONG_PTR* Returned);
void NoteMediaChange(ClassData* D);
NTSTATUS CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0);
inline void PutBigEndian32(UCHAR* P, ULONG V) {
  P[0] = UCHAR(V >> 24), P[1] = UCHAR(V >> 16), P[2] = UCHAR(V >> 8), P[3] = UCHAR(V);
}

// ---- the stack (class_stack.cpp) ----

// What a class gives the shared stack code.
struct ClassDriverInfo {
  ClassKind Kind;
  const char16_t* DriverName;  // "\Driver\Cdrom"
  PDRIVER_DISPATCH Dispatch;   // everything but PnP
};

// Creates the class driver object once; its AddDevice makes the class device.
NTSTATUS ClassDriver(const ClassDriverInfo& Info, PDRIVER_OBJECT* Driver);
// Builds and starts a drive's stack above TargetDevice: the lower filters' AddDevice in order,
// the class's AddDevice, then IRP_MN_START_DEVICE to the top (the class device claims the
// device and makes its links). On failure nothing of the stack is left. The new class device's
// data gets Letter and PollIntervalMs before the start.
NTSTATUS AddClassDrive(const ClassDriverInfo& Info, PDEVICE_OBJECT TargetDevice,
                       const std::vector<PDRIVER_OBJECT>& LowerFilters, WCHAR Letter, ULONG PollIntervalMs,
                       PDEVICE_OBJECT* ClassDevice);
// Sends a PnP request to the top of the stack Device belongs to and waits.
NTSTATUS SendPnp(PDEVICE_OBJECT Device, UCHAR Minor);
// The request is refused when the device has left.
bool DeviceGone(ClassData* D);

// ---- media requests (class_media.cpp) ----

// The control requests every class serves: media removal (counted per file object, only the
// first prevention and the last allow reach the drive), eject and load, check verify; the
// others go down the stack.
NTSTATUS ClassDeviceControl(ClassData* D, PIRP Irp);
// A file object is going away: its exclusive lock and its removal preventions go with it.
void ClassFileCleanup(ClassData* D, PFILE_OBJECT File);
// True when another file object holds the exclusive lock (CD-ROM).
bool LockedByOther(ClassData* D, PFILE_OBJECT File);
// Passes the current request down unchanged.
NTSTATUS PassDown(ClassData* D, PIRP Irp);
// Serves the requests every class answers alike (CREATE, CLOSE, CLEANUP, SHUTDOWN; SCSI, power
// and WMI requests go down); false for the others, which the class serves itself.
bool ServeCommon(ClassData* D, PIRP Irp, NTSTATUS* Status);
// READ and WRITE as READ(10)/WRITE(10) of whole blocks, split at the adapter's maximum
// transfer.
NTSTATUS BlockReadWrite(ClassData* D, PIRP Irp, ULONG BlockSize);

// ---- polling (class_poll.cpp) ----

NTSTATUS StartPolling(ClassData* D);
void StopPolling(ClassData* D);
void PollOnce(ClassData* D);

// CD-ROM exclusive access (cdrom_exclusive.cpp).
NTSTATUS CdRomExclusiveAccess(ClassData* D, PIRP Irp);

}  // namespace storage
