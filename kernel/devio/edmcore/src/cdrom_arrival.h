// CD-ROM drives that arrive while the system runs, and the notifications of their device that
// follow: query remove, remove complete and remove cancelled.
#pragma once
#include "edm_records.h"

// What the manager keeps about an arrived drive until its device has gone (36 bytes on a 32-bit
// build).
struct EdmArrivalContext {
  KEVENT Ready;  // signalled when the arrival work has finished with the context
  PFILE_OBJECT File;
  PDEVICE_OBJECT Device;
  edmDevice* Found;  // the device the arrival added, referenced; null when none
  LONG QueryRemoved;
  PVOID Registration;  // the target-device-change registration
};

enum EDM_TARGET_CHANGE { EdmQueryRemove, EdmRemoveComplete, EdmRemoveCancelled };

// An arrival of the CD-ROM interface with this symbolic link name.
NTSTATUS EdmCdromArrival(PCUNICODE_STRING SymbolicLinkName);
// A notification on an arrived drive's device; frees the context at remove complete and cancel.
NTSTATUS EdmTargetDeviceChange(EdmArrivalContext* Context, EDM_TARGET_CHANGE Change);

// Registration of the notifications (pnp_registration_missing.cpp until the kernel offers them):
// for CD-ROM interface arrivals at start, and for changes of one arrived drive's device.
NTSTATUS EdmRegisterCdromArrivals();
VOID EdmUnregisterCdromArrivals();
NTSTATUS EdmRegisterTargetChange(EdmArrivalContext* Context);
VOID EdmUnregisterTargetChange(EdmArrivalContext* Context);
