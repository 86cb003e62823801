// Volume information: label and serial, size, device and the file system's attributes, as
// the volume and its formatter report them.
#include "filesystem/fs_request.h"

namespace {

constexpr ULONG FORMAT_NAME_CHARS = 32;
constexpr ULONG LABEL_CHARS = 32;
// A buffer shorter than this gets no part of the attribute record.
constexpr ULONG ATTRIBUTE_MINIMUM = 16;
constexpr ULONG FILE_NAMED_STREAMS_ATTRIBUTE = 0x00040000;
// Formats whose volumes carry named streams.
const char* const NAMED_STREAM_FORMATS[] = {"UDF2.00", "UDF2.01", "UDF2.50", "UDF2.60"};

// What an answer may take of the caller's buffer.
struct VolumeAnswer {
  PUCHAR Buffer;
  ULONG Length;
  ULONG Used;
  NTSTATUS Status;
};

// The fixed part, then as much of the text as fits (an even number of bytes).
template <typename Record>
Record* Fixed(VolumeAnswer& A, ULONG FixedBytes) {
  if (A.Length < FixedBytes) {
    A.Status = STATUS_BUFFER_OVERFLOW;
    return nullptr;
  }
  RtlZeroMemory(A.Buffer, FixedBytes);
  A.Used = FixedBytes;
  return reinterpret_cast<Record*>(A.Buffer);
}
VOID Text(VolumeAnswer& A, const WCHAR* Source, ULONG Bytes) {
  ULONG room = (A.Length - A.Used) & ~1u;
  if (Bytes > room) {
    Bytes = room;
    A.Status = STATUS_BUFFER_OVERFLOW;
  }
  RtlCopyMemory(A.Buffer + A.Used, Source, Bytes);
  A.Used += Bytes;
}

BOOLEAN SameTextIgnoringCase(const char* A, const char* B) {
  for (; *A && *B; ++A, ++B) {
    char a = (*A >= 'a' && *A <= 'z') ? static_cast<char>(*A - 32) : *A;
    char b = (*B >= 'a' && *B <= 'z') ? static_cast<char>(*B - 32) : *B;
    if (a != b) return FALSE;
  }
  return *A == *B;
}

VOID VolumeLabelAndSerial(Vcb* V, VolumeAnswer& A) {
  constexpr ULONG FIXED = offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel);
  auto* r = Fixed<FILE_FS_VOLUME_INFORMATION>(A, FIXED);
  if (!r) return;
  r->VolumeCreationTime.QuadPart = V->VolumeDasdFcb ? V->VolumeDasdFcb->CreationTime : 0;
  r->VolumeSerialNumber = V->Vpb->SerialNumber;
  r->VolumeLabelLength = V->Vpb->VolumeLabelLength;
  Text(A, V->Vpb->VolumeLabel, V->Vpb->VolumeLabelLength);
}

// Total and free units as the formatter counts them: free is what files can still take, the
// formatter's own reserve left out (0 on a read-only volume).
VOID VolumeUnits(Vcb* V, LONGLONG* Total, LONGLONG* Available) {
  MediaStats stats{};
  DriveGetMediaStats(V->Drive, &stats);
  *Total = static_cast<LONGLONG>(stats.Capacity / BLOCK_SIZE);
  *Available = (V->VcbState & VCB_STATE_READ_ONLY) ? 0 : static_cast<LONGLONG>(stats.Remaining / BLOCK_SIZE);
}

VOID VolumeSize(Vcb* V, VolumeAnswer& A) {
  auto* r = Fixed<FILE_FS_SIZE_INFORMATION>(A, sizeof(FILE_FS_SIZE_INFORMATION));
  if (!r) return;
  VolumeUnits(V, &r->TotalAllocationUnits.QuadPart, &r->AvailableAllocationUnits.QuadPart);
  r->SectorsPerAllocationUnit = 1;
  r->BytesPerSector = BLOCK_SIZE;
}

// The same units for callers that ask for the full class: no quotas, so what the caller may
// use is all that is free.
VOID VolumeFullSize(Vcb* V, VolumeAnswer& A) {
  auto* r = Fixed<FILE_FS_FULL_SIZE_INFORMATION>(A, sizeof(FILE_FS_FULL_SIZE_INFORMATION));
  if (!r) return;
  VolumeUnits(V, &r->TotalAllocationUnits.QuadPart, &r->ActualAvailableAllocationUnits.QuadPart);
  r->CallerAvailableAllocationUnits = r->ActualAvailableAllocationUnits;
  r->SectorsPerAllocationUnit = 1;
  r->BytesPerSector = BLOCK_SIZE;
}

VOID VolumeDevice(Vcb* V, VolumeAnswer& A) {
  auto* r = Fixed<FILE_FS_DEVICE_INFORMATION>(A, sizeof(FILE_FS_DEVICE_INFORMATION));
  if (!r) return;
  r->DeviceType = FILE_DEVICE_CD_ROM;
  r->Characteristics = V->Vpb->RealDevice->Characteristics;
}

VOID VolumeAttributes(Vcb* V, VolumeAnswer& A) {
  if (A.Length < ATTRIBUTE_MINIMUM) {
    A.Status = STATUS_BUFFER_OVERFLOW;
    return;
  }
  constexpr ULONG FIXED = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
  auto* r = Fixed<FILE_FS_ATTRIBUTE_INFORMATION>(A, FIXED);
  ULONG serial = 0;
  WCHAR label[LABEL_CHARS + 1] = {};
  CHAR format[FORMAT_NAME_CHARS + 1] = {};
  DriveGetMediaInfo(V->Drive, &serial, label, LABEL_CHARS + 1, format, sizeof(format));
  format[FORMAT_NAME_CHARS] = 0;
  r->FileSystemAttributes = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
  for (const char* named : NAMED_STREAM_FORMATS)
    if (SameTextIgnoringCase(format, named)) r->FileSystemAttributes |= FILE_NAMED_STREAMS_ATTRIBUTE;
  if (V->VcbState & VCB_STATE_READ_ONLY) r->FileSystemAttributes |= FILE_READ_ONLY_VOLUME;
  r->MaximumComponentNameLength = LONG_NAME_CHARS;
  WCHAR name[FORMAT_NAME_CHARS];
  ULONG chars = 0;
  while (chars < FORMAT_NAME_CHARS && format[chars]) {
    name[chars] = static_cast<UCHAR>(format[chars]);
    ++chars;
  }
  ULONG before = A.Used;
  Text(A, name, chars * sizeof(WCHAR));
  r->FileSystemNameLength = A.Used - before;
}

}  // namespace

NTSTATUS FsQueryVolumeInformation(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Vcb* v = C->Vcb;
  if (!v) FS_RAISE(C, STATUS_INVALID_PARAMETER, FS_FILE_INFORMATION);
  VolumeAnswer a{static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer), sp->Parameters.QueryVolume.Length, 0,
                 STATUS_SUCCESS};
  if (!a.Buffer && a.Length) FS_RAISE(C, STATUS_INVALID_USER_BUFFER, FS_FILE_INFORMATION);
  AcquireResource(C, &v->VcbResource, FALSE, AcquireShared);
  try {
    VerifyVcb(C, v);
    switch (sp->Parameters.QueryVolume.FsInformationClass) {
      case FileFsVolumeInformation: VolumeLabelAndSerial(v, a); break;
      case FileFsSizeInformation: VolumeSize(v, a); break;
      case FileFsFullSizeInformation: VolumeFullSize(v, a); break;
      case FileFsDeviceInformation: VolumeDevice(v, a); break;
      case FileFsAttributeInformation: VolumeAttributes(v, a); break;
      default: a.Status = STATUS_INVALID_PARAMETER; break;
    }
  } catch (...) {
    ExReleaseResourceLite(&v->VcbResource);
    throw;
  }
  ExReleaseResourceLite(&v->VcbResource);
  Irp->IoStatus.Information = NT_ERROR(a.Status) ? 0 : a.Used;
  CompleteRequest(C, Irp, a.Status);
  return a.Status;
}
