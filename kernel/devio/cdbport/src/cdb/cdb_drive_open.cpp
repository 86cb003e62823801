// Finding and opening a drive: walk the engine's drives, identify each by INQUIRY, claim the
// one asked for.
#include "cdb/quirks.h"
#include "cdb/scsi_commands.h"

namespace {

// Case matters, and null equals only null. The last comparison tells a prefix from a full match:
// "DVD" and "DVD-R" part at index 3.
bool SameString(const char* A, const char* B) {
  if (A == nullptr || B == nullptr) return A == B;
  ULONG i = 0;
  for (; A[i] != '\0' && B[i] != '\0'; ++i) {
    if (A[i] != B[i]) return false;
  }
  return A[i] == B[i];
}

// Inquiry may be null. The ANSI version is kept in State because CdbModeSense10 builds its CDB
// from it; a failed INQUIRY leaves the old value.
QRESULT Identify(CdbCommandState* State, CdbInquiryData* Inquiry) {
  CdbInquiryData local;
  CdbInquiryData* q = Inquiry ? Inquiry : &local;
  QRESULT result = CdbInquiry(State, q);
  if (result == 0) State->AnsiVersion = q->RemovableVersion & 7;
  return result;
}

// State is pointed at the drive before the INQUIRY runs. If the address lookup fails, Drive and
// Attached keep their former values; if only the INQUIRY fails, they name the new drive.
QRESULT AtIndex(CdbCommandState* State, CdbInquiryData* Inquiry) {
  CdbDriveAddress a;
  QRESULT result = CdbFilterAddress(State->Platform.EnumIndex, &a);
  if (result != 0) return result;
  State->Platform.Drive = a;
  State->Platform.Attached = TRUE;
  return Identify(State, Inquiry);
}

}  // namespace

QRESULT CdbPlatformFirstDrive(CdbCommandState* State, CdbInquiryData* Inquiry) {
  State->Platform.EnumIndex = 0;
  return AtIndex(State, Inquiry);
}

// Continues from the index CdbPlatformFirstDrive set, and advances even if the drive then fails,
// so a walk gets past it.
QRESULT CdbPlatformNextDrive(CdbCommandState* State, CdbInquiryData* Inquiry) {
  ++State->Platform.EnumIndex;
  return AtIndex(State, Inquiry);
}

QRESULT CdbPlatformOpenDrive(CdbCommandState* State, const char* Vendor, const char* Product,
                             const CdbDriveLocation& Where, USHORT CallerKind, CdbInquiryData* Inquiry) {
  CdbPlatformCloseDrive(State);
  CdbInquiryData q;
  QRESULT result = CdbPlatformFirstDrive(State, &q);
  // A drive that cannot be reached is passed over, not taken for the end of the table.
  for (; result != CDB_PAST_LAST_DRIVE; result = CdbPlatformNextDrive(State, &q)) {
    const CdbDriveAddress& a = State->Platform.Drive;
    // Address and both names must match, so another model now at the same address is not opened.
    if (result == 0 && a.Port == Where.Port && a.Path == Where.Path && a.Target == Where.Target &&
        a.Lun == Where.Lun && SameString(q.Vendor, Vendor) && SameString(q.Product, Product))
      break;
  }
  // The loop breaks only with result 0, so a nonzero result means the walk ran out of drives.
  if (result != 0) {
    State->Platform.Attached = FALSE;
    return Q_NO_DRIVE;
  }
  const CdbDriveAddress a = State->Platform.Drive;
  PDEVICE_OBJECT lower = CdbClaimDevice(CallerKind, a.Port, a.Path, a.Target, a.Lun);
  if (lower == nullptr) {
    // Without a claim Attached must be cleared, or the next close would call CdbReleaseDevice.
    State->Platform.Attached = FALSE;
    return CDB_DRIVE_GONE;
  }
  ObDereferenceObject(lower);  // each SRB pins the device on its own
  State->Platform.CdRom = q.PeripheralType == 5;
  // The command builders choose CDB variants by these quirks, so they are loaded before the caller
  // sends its own commands.
  State->Quirks = CdbLookupDeviceFlags(q.Vendor, q.Product, q.Revision);
  State->RecorderClass = CdbRecorderClassOf(State->Quirks);
  STORAGE_PROPERTY_QUERY query = {StorageAdapterProperty, PropertyStandardQuery, {0}};
  STORAGE_ADAPTER_DESCRIPTOR adapter = {};
  // A failed query does not fail the open; ScsiBus then keeps its earlier value.
  if (CdbDeviceControl(&State->Platform, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &adapter,
                       sizeof(adapter)) == 0)
    State->Platform.ScsiBus = adapter.BusType == BusTypeScsi;
  if (Inquiry) *Inquiry = q;
  return 0;
}

// A second close releases nothing, since Attached is cleared here. Drive and Quirks keep their
// values.
VOID CdbPlatformCloseDrive(CdbCommandState* State) {
  if (State->Platform.Attached) CdbReleaseDevice();
  State->Platform.Attached = FALSE;
  State->Platform.Frozen = FALSE;
}
