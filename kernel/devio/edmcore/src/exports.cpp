// The exports: each checks its handle against the list (taking a reference for as long as it
// works on the record) and answers a bad one without touching anything.
#include "edmcore_data.h"

namespace {

// Gives clients a C interface to the device list: scanning, walking by index, adding and removing,
// opening, requests, and each device's stored settings and properties. Most calls that take a
// handle pass their work to WithDevice; EdmReqIo and EdmGetConfigString acquire and release by
// hand, because a bad handle still leaves them something to do. Scans and EdmAddDevice run under
// the scan lock, while counting and indexing take the list lock alone.
constexpr ULONG kExtendedCapabilities = 8;

// The device's own request slot, or the driver's answer when it has none.
template <typename F>
EDM_STATUS WithDevice(EDM_HANDLE Handle, EDM_STATUS Bad, F Work) {
  edmDevice* d = EdmAcquireDevice(Handle);
  // Work does not run for a bad handle, so each export chooses its own answer: an error status, 0,
  // or the caller's default.
  if (!d) return Bad;
  EDM_STATUS s = Work(d);
  EdmReleaseDevice(d);
  return s;
}

}  // namespace

extern "C" {

ULONG EdmGetVersion() { return EDM_VERSION; }

VOID EdmScanDevices() {
  EdmScanLock();
  EdmFullScan();
  EdmScanUnlock();
}

VOID EdmScanDeviceChange(EDM_HANDLE* Result, BOOLEAN* Removed) {
  BOOLEAN removed = FALSE;
  EdmScanLock();
  edmDevice* d = EdmIncrementalScan(&removed);
  EdmScanUnlock();
  if (Result) *Result = d;
  if (Removed) *Removed = removed;
  // The scan's reference is dropped once the results are stored, so the caller gets a bare handle
  // that later calls check again.
  EdmReleaseDevice(d);
}

ULONG EdmGetNumDevices() {
  ULONG n = 0;
  EdmListLock();
  for (edmDevice* d = g_EdmDevices; d; d = d->Next) n++;
  EdmListUnlock();
  return n;
}

// An index past the end gives null, which is how a caller's walk ends: with two devices, Index 2
// steps twice and runs off the list. The lock is dropped between calls, so positions can shift
// during a walk.
EDM_HANDLE EdmGetDeviceHandle(ULONG Index) {
  EdmListLock();
  edmDevice* d = g_EdmDevices;
  for (ULONG i = 0; d && i < Index; i++) d = d->Next;
  EdmListUnlock();
  return d;
}

EDM_HANDLE EdmFindMatchingDevice(const DRIVER_CONFIG* Config) {
  if (!Config) return nullptr;
  edmDevice* d = EdmMatchingDevice(Config);
  EdmReleaseDevice(d);
  return d;
}

EDM_STATUS EdmGetDeviceConfig(EDM_HANDLE Device, DRIVER_CONFIG* Out) {
  return WithDevice(Device, EDM_BAD_HANDLE, [&](edmDevice* d) {
    // A null Out still succeeds, which makes the call a plain test of the handle.
    if (Out) *Out = d->Block.Config;
    return (EDM_STATUS)EDM_SUCCESS;
  });
}

EDM_STATUS EdmSetDeviceConfig(EDM_HANDLE Device, const DRIVER_CONFIG* Config) {
  return WithDevice(Device, EDM_BAD_HANDLE, [&](edmDevice* d) {
    if (!Config) return (EDM_STATUS)EDM_BAD_HANDLE;
    // The whole configuration is replaced, then saved to the device's section.
    d->Block.Config = *Config;
    EdmWriteSection(d);
    return (EDM_STATUS)EDM_SUCCESS;
  });
}

// Asks the driver whether it accepts the configuration, then updates the matching record, refuses,
// or creates a new one. The scan lock is held throughout, so no scan can add the same device
// between the match and the creation.
EDM_STATUS EdmAddDevice(const DRIVER_CONFIG* Config, ULONG Flags, EDM_HANDLE* Device) {
  if (Device) *Device = nullptr;
  if (!Config) return EDM_NO_DRIVER;
  EdmScanLock();
  EdmCreateDrivers();
  EdmDriverContext* driver = EdmDriverByIdentifier(EdmDriverForConfig(Config));
  BOOLEAN accepted = FALSE;
  BOOLEAN installFailed = FALSE;
  if (driver) {
    // Only a session installed here is uninstalled below; one that was already installed stays as
    // it was.
    BOOLEAN installedHere = driver->SessionState != EDM_SESSION_INSTALLED;
    if (installedHere && EdmDriverInstall(driver) != Q_SUCCESS) installFailed = TRUE;
    if (!installFailed) {
      // The driver works on a copy, since the caller's configuration is const.
      DRIVER_CONFIG check = *Config;
      accepted = EdmDriverRequestWait(driver, QCONFIGFIRST, &check, sizeof(check), 0) == Q_SUCCESS;
      if (installedHere) EdmDriverUninstall(driver);
    }
  }
  EDM_STATUS status = EDM_SUCCESS;
  edmDevice* d = EdmMatchingDevice(Config);
  if (d) {
    if (Flags & EDM_ADD_NEW_ONLY) status = EDM_DEVICE_EXISTS;
    else EdmUpdateDevice(d, Config, EDM_NO_SECTION);
  } else if ((Flags & EDM_ADD_CHECKED) && !accepted) {
    // Without EDM_ADD_CHECKED the device is created even when no driver accepted it.
    status = EDM_NO_DRIVER;
  } else {
    d = EdmDeviceCreate(Config, driver, EDM_NO_SECTION, accepted);
    // A matched device comes with a reference and a created one does not; this evens them out for
    // the single release below.
    if (d) EdmReferenceDevice(d);
    else status = Q_OUT_OF_RESOURCE;
  }
  if (status == EDM_SUCCESS && !installFailed) {
    EdmWriteSection(d);
    if (Device) *Device = d;
  }
  EdmReleaseDevice(d);
  EdmScanUnlock();
  return status;
}

EDM_STATUS EdmRemoveDevice(EDM_HANDLE Device) {
  return WithDevice(Device, EDM_BAD_HANDLE, [](edmDevice* d) {
    if (d->Open) return (EDM_STATUS)EDM_DEVICE_OPEN;
    LONG section = d->Section;
    // A failed unlink is answered like a bad handle, and the section stays unmarked.
    if (!EdmUnlinkDevice(d)) return (EDM_STATUS)EDM_BAD_HANDLE;
    // A device that never had a section has nothing to mark.
    BOOLEAN marked = section < 0 || EdmMarkSectionRemoved(section);
    // Status 1 means the device has left the list but its section could not be marked as removed.
    return marked ? (EDM_STATUS)EDM_SUCCESS : (EDM_STATUS)1;
  });
}

EDM_STATUS EdmOpenDevice(EDM_HANDLE Device, EDM_OPEN_CALLBACK Callback, PVOID Context) {
  return WithDevice(Device, EDM_BAD_HANDLE, [&](edmDevice* d) {
    if (d->Open) return (EDM_STATUS)EDM_DEVICE_OPEN;
    if (!d->Driver) return (EDM_STATUS)EDM_NO_DRIVER;
    return EdmStartOpen(d, Callback, Context);
  });
}

// A bad handle has its own status here, EDM_BAD_CLOSE_HANDLE, unlike in the other calls.
EDM_STATUS EdmCloseDevice(EDM_HANDLE Device, EDM_OPEN_CALLBACK Callback, PVOID Context) {
  return WithDevice(Device, EDM_BAD_CLOSE_HANDLE,
                    [&](edmDevice* d) { return EdmStartClose(d, Callback, Context); });
}

// A request for a handle that is bad or has gone still ends, with an error, so that a caller
// waiting for its completion is never left waiting.
VOID EdmReqIo(EDM_HANDLE Device, IOREQ* Request) {
  if (!Request) return;
  edmDevice* d = EdmAcquireDevice(Device);
  if (!d) {
    EdmFailRequest(Request, Q_DRIVE_UNAVAILABLE);
    return;
  }
  EdmSendRequest(d, Request);
  // The reference covers handing the request over, not the transfer that follows.
  EdmReleaseDevice(d);
}

VOID EdmAbortIo(EDM_HANDLE Device, USHORT AbortType) {
  WithDevice(Device, EDM_BAD_HANDLE, [&](edmDevice* d) {
    EdmSendAbort(d, AbortType);
    return (EDM_STATUS)EDM_SUCCESS;
  });
}

EDM_STATUS EdmGetExtendedCapabilities(EDM_HANDLE, PVOID, PULONG Capability) {
  if (Capability) *Capability = kExtendedCapabilities;
  return EDM_BAD_CLOSE_HANDLE;
}

// The block is tracked as a client's, so EdmClientBlocks can list it while it is not given back.
PVOID EdmBufferAlloc(PVOID, ULONG Size) { return EdmAllocateForClient(Size); }

ULONG EdmBufferFree(PVOID, PVOID Buffer) {
  // Null, or an address that is not in the tracking table, is ignored, and the answer is 0 all the
  // same.
  EdmFree(Buffer);
  return 0;
}

ULONG EdmGetConfigString(EDM_HANDLE Device, const char* Key, const char* Default, char* Buffer, ULONG Size) {
  edmDevice* d = EdmAcquireDevice(Device);
  if (!d || !Key) {
    // Reached with no device, or with a good one and a null Key, whose reference must still be
    // dropped.
    EdmReleaseDevice(d);
    ULONG n = 0;
    if (Buffer && Size) {
      // The default is cut to leave room for the final zero: with Size 4, "AUTO" becomes "AUT".
      for (; Default && Default[n] && n + 1 < Size; n++) Buffer[n] = Default[n];
      Buffer[n] = 0;
    }
    return 0;
  }
  ULONG n = EdmReadString(d->Section, Key, Default, Buffer, Size);
  EdmReleaseDevice(d);
  return n;
}

// Returns 1 when the value was written, and 0 for a bad handle, a null Key or Value, or a failed
// write.
ULONG EdmSetConfigString(EDM_HANDLE Device, const char* Key, const char* Value) {
  return WithDevice(Device, 0, [&](edmDevice* d) {
    return (ULONG)(Key && Value && EdmWriteString(d->Section, Key, Value));
  });
}

ULONG EdmGetConfigValue(EDM_HANDLE Device, const char* Key, ULONG Default) {
  return WithDevice(Device, Default, [&](edmDevice* d) {
    return Key ? EdmReadNumber(d->Section, Key, Default) : Default;
  });
}

ULONG EdmSetConfigValue(EDM_HANDLE Device, const char* Key, ULONG Value) {
  return WithDevice(Device, 0, [&](edmDevice* d) {
    return (ULONG)(Key && EdmWriteNumber(d->Section, Key, Value));
  });
}

// A result of 0 may be the property's value, a bad handle or a null Name; the caller cannot tell
// them apart.
ULONG EdmGetProperty(EDM_HANDLE Device, const char* Name) {
  return WithDevice(Device, 0, [&](edmDevice* d) { return Name ? EdmPropertyGet(d, Name) : 0; });
}

ULONG EdmSetProperty(EDM_HANDLE Device, const char* Name, ULONG Value) {
  return WithDevice(Device, 0, [&](edmDevice* d) {
    return (ULONG)(Name && EdmPropertySet(d, Name, Value));
  });
}

BOOLEAN EdmRegisterPnpCallback(EDM_PNP_CALLBACK Callback) {
  // There is one callback, and a new one replaces the last. While it is null, EdmNotifyClient does
  // nothing and Refresh only counts its requests.
  g_EdmPnpCallback = Callback;
  return TRUE;
}

}  // extern "C"
