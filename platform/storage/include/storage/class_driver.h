// The CD-ROM class-driver stand-in ("\Driver\Cdrom"): one class device "\Device\CdRom<N>" per
// drive, at the top of the drive's stack, with the drive letter's link "\??\X:".
//
// A stack is built as the PnP manager builds it: above the port's target device, the lower
// filters of the CD-ROM class (their AddDevice, in the order listed, each attaching to the top
// of the stack), then the class's AddDevice, then IRP_MN_START_DEVICE sent to the top. At start
// the class device claims the device with CLAIM_DEVICE and sends its SRBs to the device the claim
// names (a filter may name itself), so every command it sends passes through the filters.
//
// The class device serves CREATE, CLOSE, CLEANUP; READ and WRITE as READ(10)/WRITE(10) of
// 2048-byte blocks; the exclusive-access request; eject, load, media removal and check verify;
// other control requests and IRP_MJ_SCSI go down the stack. Every PollIntervalMs it sends
// TEST UNIT READY and GET EVENT STATUS NOTIFICATION (media class) from a system thread, except
// while the drive is exclusively locked. Time is the stand-in's one clock.
//
// A started CD-ROM class device enables its device interface (the CD-ROM interface class), so
// that drivers registered for it hear of the drive; the interface goes with the links.
//
// IRP_MN_SURPRISE_REMOVAL (the drive has left) takes the links away and refuses new opens; the
// stack goes with IRP_MN_REMOVE_DEVICE. The disk and tape stand-ins (disk_class.h,
// tape_class.h) share all of this.
#pragma once
#include <ntddk.h>
#include <nt/scsi.h>

#include <string>
#include <vector>

namespace storage {

// The registry key of the CD-ROM device class, where LowerFilters lists the filter services.
inline constexpr char16_t kCdRomClassKey[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    u"{4D36E965-E325-11CE-BFC1-08002BE10318}";

constexpr ULONG kCdRomBlockSize = 2048;
constexpr ULONG kDefaultPollIntervalMs = 1000;

struct CdRomOptions {
  WCHAR DriveLetter = 0;  // 'D' to 'Z'; 0: no letter
  ULONG PollIntervalMs = kDefaultPollIntervalMs;  // 0: no polling
};

// What the class device learned and counts, for the host and for tests.
struct CdRomState {
  ULONG MediaChangeCount = 0;  // media arrivals, removals and unit attentions seen
  ULONG Polls = 0;             // polling rounds sent
  BOOLEAN ExclusivelyLocked = FALSE;
  BOOLEAN MediaPresent = FALSE;  // as of the last TEST UNIT READY
  ULONG MaximumTransferLength = 0;
};

// The loaded filter drivers that a class key's LowerFilters names, in order. Names of services
// that are not loaded go to *Missing (optional) and are left out, as a stack without them still
// works.
DRIVER_EXPORT std::vector<PDRIVER_OBJECT> ClassLowerFilters(const char16_t* ClassKey,
                                                            std::vector<std::u16string>* Missing = nullptr);
// Those of the CD-ROM class.
DRIVER_EXPORT std::vector<PDRIVER_OBJECT> CdRomLowerFilters(std::vector<std::u16string>* Missing = nullptr);

// Builds and starts a drive's stack above TargetDevice (see above) and gives it its letter.
// On failure nothing of the stack is left. STATUS_OBJECT_NAME_COLLISION when the letter is taken.
DRIVER_EXPORT NTSTATUS CdRomAddDrive(PDEVICE_OBJECT TargetDevice,
                                     const std::vector<PDRIVER_OBJECT>& LowerFilters,
                                     const CdRomOptions& Options, PDEVICE_OBJECT* ClassDevice);
// Asks the drivers watching the device (a query remove they may veto, whose failure is
// returned), tells them it has gone, then removes the letter, stops polling, releases the claim
// and sends IRP_MN_REMOVE_DEVICE down the stack (filters detach themselves) and deletes the class
// device.
DRIVER_EXPORT NTSTATUS CdRomRemoveDrive(PDEVICE_OBJECT ClassDevice);
// A drive that left while running, as the PnP manager tells its stack: IRP_MN_SURPRISE_REMOVAL,
// the remove-complete notification to the drivers watching the device, then IRP_MN_REMOVE_DEVICE,
// to the class device of any of the class stand-ins.
DRIVER_EXPORT NTSTATUS ClassDriveLeft(PDEVICE_OBJECT ClassDevice);
// False when ClassDevice is not a CD-ROM class device.
DRIVER_EXPORT bool CdRomQueryState(PDEVICE_OBJECT ClassDevice, CdRomState* State);
// One polling round now, as the poll thread sends it: for a drive whose polling is off, so that
// its caller decides where the polls fall. False when ClassDevice is not a CD-ROM class device.
DRIVER_EXPORT bool CdRomPollNow(PDEVICE_OBJECT ClassDevice);

}  // namespace storage
