// The disk class-driver stand-in ("\Driver\Disk"): one class device "\Device\Harddisk<N>\DR<N>"
// per disk, with the link "\Device\Harddisk<N>\Partition0" and, for a removable disk, its drive
// letter "\??\X:". Its stack is built as the CD-ROM class's is (class_driver.h), under the lower
// filters of the disk class.
//
// The class device serves CREATE, CLOSE, CLEANUP and FLUSH; READ and WRITE as
// READ(10)/WRITE(10) of the medium's blocks (the block size from READ CAPACITY, read again after
// a media change); the drive geometry and length queries; eject, load, media removal and check
// verify; other control requests and IRP_MJ_SCSI go down the stack. A removable disk is polled
// with TEST UNIT READY every PollIntervalMs.
#pragma once
#include "class_driver.h"

namespace storage {

inline constexpr char16_t kDiskClassKey[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    u"{4D36E967-E325-11CE-BFC1-08002BE10318}";

struct DiskOptions {
  WCHAR DriveLetter = 0;  // 'D' to 'Z', removable disks only; 0: no letter
  ULONG PollIntervalMs = kDefaultPollIntervalMs;  // removable disks; 0: no polling
};

struct DiskClassState {
  ULONG Number = 0;  // N of \Device\Harddisk<N>
  BOOLEAN Removable = FALSE;
  ULONG MediaChangeCount = 0;
  ULONG Polls = 0;
  BOOLEAN MediaPresent = FALSE;
  ULONG BlockSize = 0;  // 0 until READ CAPACITY answered
  ULONGLONG Blocks = 0;
  ULONG MaximumTransferLength = 0;
};

// Builds and starts a disk's stack above TargetDevice. STATUS_INVALID_PARAMETER for a letter on
// a fixed disk; STATUS_OBJECT_NAME_COLLISION when the letter is taken. On failure nothing stays.
DRIVER_EXPORT NTSTATUS DiskAddDrive(PDEVICE_OBJECT TargetDevice, const std::vector<PDRIVER_OBJECT>& LowerFilters,
                                    const DiskOptions& Options, PDEVICE_OBJECT* ClassDevice);
DRIVER_EXPORT NTSTATUS DiskRemoveDrive(PDEVICE_OBJECT ClassDevice);
DRIVER_EXPORT bool DiskQueryState(PDEVICE_OBJECT ClassDevice, DiskClassState* State);

}  // namespace storage
