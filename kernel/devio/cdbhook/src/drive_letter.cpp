// The table's questions about a drive letter: where the drive sits on the SCSI side, and which
// device serves it when it sits on a bus without SCSI addresses.
#include "cdbhook_data.h"

namespace {

// The device behind "\??\X:" with the file object that holds it open; the caller dereferences
// the file object.
NTSTATUS OpenLetter(UCHAR DriveLetter, PFILE_OBJECT* File, PDEVICE_OBJECT* Device) {
  WCHAR path[] = u"\\??\\?:";
  path[4] = DriveLetter;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  return IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, File, Device);
}

// Only this major version of an ATAPI bus counts as having no SCSI addresses.
constexpr USHORT kAddresslessAtapiMajor = 2;

BOOLEAN BusWithoutScsiAddresses(const STORAGE_ADAPTER_DESCRIPTOR& A) {
  if (A.BusType == BusTypeScsi || A.BusType == BusTypeAta) return FALSE;
  return A.BusType != BusTypeAtapi || A.BusMajorVersion == kAddresslessAtapiMajor;
}

}  // namespace

BOOLEAN HookGetScsiAddress(UCHAR DriveLetter, PULONG Port, PULONG Path, PULONG Target, PULONG Lun) {
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(OpenLetter(DriveLetter, &file, &device))) return FALSE;
  SCSI_ADDRESS a = {};
  NTSTATUS s = SendControl(device, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof(a));
  ObDereferenceObject(file);
  if (!NT_SUCCESS(s)) return FALSE;
  if (Port) *Port = a.PortNumber;
  if (Path) *Path = a.PathId;
  if (Target) *Target = a.TargetId;
  if (Lun) *Lun = a.Lun;
  return TRUE;
}

BOOLEAN HookFindDevice(UCHAR DriveLetter, PDEVICE_OBJECT* Device) {
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  if (Device == nullptr || !NT_SUCCESS(OpenLetter(DriveLetter, &file, &device))) return FALSE;
  STORAGE_PROPERTY_QUERY q = {StorageAdapterProperty, PropertyStandardQuery, {0}};
  STORAGE_ADAPTER_DESCRIPTOR adapter = {};
  NTSTATUS s = SendControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), &adapter, sizeof(adapter));
  ObDereferenceObject(file);
  if (!NT_SUCCESS(s) || !BusWithoutScsiAddresses(adapter)) return FALSE;
  *Device = device;
  return TRUE;
}
