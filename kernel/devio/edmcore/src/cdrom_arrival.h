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

// An arrived drive whose device notifications are registered, so that a stop can let them go.
struct EdmWatch {
  EdmWatch* Next;
  EdmArrivalContext* Context;
};

enum EDM_TARGET_CHANGE { EdmQueryRemove, EdmRemoveComplete, EdmRemoveCancelled };

// An arrival of the CD-ROM interface with this symbolic link name.
NTSTATUS EdmCdromArrival(PCUNICODE_STRING SymbolicLinkName);
// A notification on an arrived drive's device; frees the context at remove complete and cancel.
NTSTATUS EdmTargetDeviceChange(EdmArrivalContext* Context, EDM_TARGET_CHANGE Change);
// Lets the drive's device go: its notification, the device found and the file object.
VOID EdmFreeArrivalContext(EdmArrivalContext* Context);

// Registration of the notifications (pnp_registration.cpp): for CD-ROM interface arrivals at
// start (those already there included), and for changes of one arrived drive's device. The
// unregistration at stop also lets every watched device go.
NTSTATUS EdmRegisterCdromArrivals();
VOID EdmUnregisterCdromArrivals();
NTSTATUS EdmRegisterTargetChange(EdmArrivalContext* Context);
VOID EdmUnregisterTargetChange(EdmArrivalContext* Context);
