// The device list and its records' lifetime. Clients walk the list while PnP work adds and removes
// records, so every walk holds the list lock and a record handed out carries a reference: a
// removed record is unlinked at once and freed only when its last holder lets go.
#include "edmcore_data.h"

VOID EdmListLock() { ExAcquireFastMutex(&g_EdmListLock); }
VOID EdmListUnlock() { ExReleaseFastMutex(&g_EdmListLock); }

edmDevice* EdmAcquireDevice(EDM_HANDLE Handle) {
  if (!Handle) return nullptr;
  edmDevice* found = nullptr;
  EdmListLock();
  for (edmDevice* d = g_EdmDevices; d; d = d->Next) {
    if (d != Handle || d->Valid != EDM_DEVICE_VALID) continue;
    d->References++;
    found = d;
    break;
  }
  EdmListUnlock();
  return found;
}

VOID EdmReferenceDevice(edmDevice* Device) {
  EdmListLock();
  Device->References++;
  EdmListUnlock();
}

static VOID FreeDevice(edmDevice* Device) {
  if (Device->Transport.Thread) ObDereferenceObject(Device->Transport.Thread);
  if (Device->Transport.ThreadHandle) ZwClose(Device->Transport.ThreadHandle);
  EdmFree(Device->Transport.Semaphore);
  for (EdmProperty* p = Device->Properties; p;) {
    EdmProperty* next = p->Next;
    EdmFree(p);
    p = next;
  }
  EdmFree(Device->Block.Context);
  Device->Valid = 0;
  EdmFree(Device);
}

VOID EdmReleaseDevice(edmDevice* Device) {
  if (!Device) return;
  EdmListLock();
  LONG left = --Device->References;
  EdmListUnlock();
  if (left == 0) FreeDevice(Device);
}

edmDevice* EdmDeviceCreate(const DRIVER_CONFIG* Config, EdmDriverContext* Driver, LONG Section,
                           ULONG Present) {
  auto* d = (edmDevice*)EdmAllocate(sizeof(edmDevice));
  if (!d) return nullptr;
  d->Block.Config = *Config;
  d->Driver = Driver;
  d->Section = Section;
  d->SessionState = EDM_SESSION_NONE;
  d->Valid = EDM_DEVICE_VALID;
  d->References = 1;  // the list's
  KeInitializeEvent(&d->Event, NotificationEvent, FALSE);
  if (Driver && Driver->Bound) {
    d->Transport.Device = Driver->Transport.Device;
    // The thread holds its own reference until it ends.
    d->References++;
    if (NT_SUCCESS(EdmStartTransport(&d->Transport, EdmDeviceCompletionThread, d))) {
      d->ThreadReady = TRUE;
    } else {
      d->References--;
    }
  }
  EdmPropertySet(d, "DevicePresent", Present);
  EdmPropertySet(d, "DriveLetter", 0);
  EdmListLock();
  d->Next = g_EdmDevices;
  g_EdmDevices = d;
  EdmListUnlock();
  return d;
}

// Takes the record out of the list and stops its thread; the list's reference goes with it.
BOOLEAN EdmUnlinkDevice(edmDevice* Device) {
  BOOLEAN unlinked = FALSE;
  EdmListLock();
  for (edmDevice** p = &g_EdmDevices; *p; p = &(*p)->Next) {
    if (*p != Device) continue;
    *p = Device->Next;
    Device->Next = nullptr;
    Device->Valid = 0;
    unlinked = TRUE;
    break;
  }
  EdmListUnlock();
  if (!unlinked) return FALSE;
  EdmEndSession(Device);
  if (Device->ThreadReady) EdmStopTransport(&Device->Transport);
  EdmReleaseDevice(Device);
  return TRUE;
}

VOID EdmForEachDevice(VOID (*Visit)(edmDevice*, PVOID), PVOID Context) {
  EdmListLock();
  ULONG n = 0;
  for (edmDevice* d = g_EdmDevices; d; d = d->Next) n++;
  auto** all = (edmDevice**)EdmAllocate((n ? n : 1) * sizeof(edmDevice*));
  ULONG taken = 0;
  for (edmDevice* d = g_EdmDevices; d && all; d = d->Next) {
    d->References++;
    all[taken++] = d;
  }
  EdmListUnlock();
  for (ULONG i = 0; i < taken; i++) {
    Visit(all[i], Context);
    EdmReleaseDevice(all[i]);
  }
  EdmFree(all);
}

VOID EdmDestroyAllDevices() {
  for (;;) {
    EdmListLock();
    edmDevice* d = g_EdmDevices;
    if (d) d->References++;
    EdmListUnlock();
    if (!d) return;
    EdmUnlinkDevice(d);
    EdmReleaseDevice(d);
  }
}

// Properties are read and written under the list lock so that a reader never sees a half-added
// node.
static EdmProperty* FindProperty(edmDevice* Device, const char* Name, ULONG Length) {
  for (EdmProperty* p = Device->Properties; p; p = p->Next)
    if (p->NameLength == Length && RtlEqualMemory(p->Name, Name, Length)) return p;
  return nullptr;
}

ULONG EdmPropertyGet(edmDevice* Device, const char* Name) {
  ULONG length = (ULONG)strlen(Name);
  EdmListLock();
  EdmProperty* p = FindProperty(Device, Name, length);
  ULONG v = p ? p->Value : 0;
  EdmListUnlock();
  return v;
}

BOOLEAN EdmPropertySet(edmDevice* Device, const char* Name, ULONG Value) {
  ULONG length = (ULONG)strlen(Name);
  EdmListLock();
  EdmProperty* p = FindProperty(Device, Name, length);
  if (p) p->Value = Value;
  EdmListUnlock();
  if (p) return TRUE;
  auto* node = (EdmProperty*)EdmAllocate(offsetof(EdmProperty, Name) + length + 1);
  if (!node) return FALSE;
  node->Value = Value;
  node->NameLength = length;
  RtlCopyMemory(node->Name, Name, length);
  EdmListLock();
  node->Next = Device->Properties;
  Device->Properties = node;
  EdmListUnlock();
  return TRUE;
}
