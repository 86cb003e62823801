// The tape class-driver stand-in ("\Driver\Tape"): one class device "\Device\Tape<N>" per tape
// drive, with the link "\??\Tape<N>". Its stack is built as the CD-ROM class's is
// (class_driver.h), under the lower filters of the tape class. The system's engine talks to
// tapes through its own filter; the class serves what other callers need.
//
// The class device serves CREATE, CLOSE, CLEANUP and FLUSH (WRITE FILEMARKS of none, which
// writes out the drive's buffer); READ and WRITE as READ(6)/WRITE(6) in the drive's block mode
// (whole fixed blocks, or one variable block per request), with filemarks, the end of data and
// the end of the medium reported as the tape statuses; eject and load (LOAD UNLOAD), media
// removal and check verify; other control requests and IRP_MJ_SCSI go down the stack.
#pragma once
#include "class_driver.h"

namespace storage {

inline constexpr char16_t kTapeClassKey[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    u"{6D807884-7D21-11CF-801C-08002BE10318}";

struct TapeClassState {
  ULONG Number = 0;  // N of \Device\Tape<N>
  ULONG MediaChangeCount = 0;
  ULONG MaximumTransferLength = 0;
};

DRIVER_EXPORT NTSTATUS TapeAddDrive(PDEVICE_OBJECT TargetDevice, const std::vector<PDRIVER_OBJECT>& LowerFilters,
                                    PDEVICE_OBJECT* ClassDevice);
DRIVER_EXPORT NTSTATUS TapeRemoveDrive(PDEVICE_OBJECT ClassDevice);
DRIVER_EXPORT bool TapeQueryState(PDEVICE_OBJECT ClassDevice, TapeClassState* State);

}  // namespace storage
