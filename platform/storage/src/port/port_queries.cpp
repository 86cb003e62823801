// Control requests of the port's devices that describe them or carry a command: the storage
// property query and SCSI pass-through.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <nt/caller_memory.h>

#include "port_internal.h"

namespace storage {
namespace {

// Answers the storage property query and SCSI pass-through for the port's devices. A query builds
// its whole descriptor as a byte string and copies out what fits. A pass-through checks the
// caller's header, turns it into an SRB on the stack, runs it synchronously through ExecuteSrb and
// writes the results back. Input and output share one system buffer, so both requests copy their
// header to a local before they write an answer. Both complete the IRP themselves, and callers
// must not touch it afterwards.
NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// An identity string as INQUIRY carries it: printable ASCII, blank-padded to its field width.
std::string InquiryField(const std::string& S, size_t Width) {
  // Starting from blanks gives the padding, and longer strings are cut: "1.0.2" in a field of 4
  // becomes "1.0.".
  std::string out(Width, ' ');
  for (size_t i = 0; i < Width && i < S.size(); ++i)
    out[i] = (S[i] >= 0x20 && S[i] < 0x7F) ? S[i] : ' ';
  return out;
}

// Builds the whole answer; the caller gets as much of it as fits.
std::string DeviceDescriptor(const PortConfig& Config, TargetExtension* T) {
  DeviceIdentity id;
  // The mutex keeps RemoveTarget from deleting the device while Identity runs. For a removed
  // device the result is an empty string, which QueryProperty reports as STATUS_NO_SUCH_DEVICE.
  KeWaitForSingleObject(&T->Lock, Executive, KernelMode, FALSE, nullptr);
  bool present = T->Device != nullptr;
  if (present) id = T->Device->Identity();
  KeReleaseMutex(&T->Lock, FALSE);
  if (!present) return {};
  std::string vendor = InquiryField(id.Vendor, 8), product = InquiryField(id.Product, 16),
              revision = InquiryField(id.Revision, 4);
  STORAGE_DEVICE_DESCRIPTOR d = {};
  ULONG at = sizeof(d);
  // Offsets count from the start of the descriptor, and each string takes one more byte for its
  // terminator. With the strings starting at B, the vendor is at B, the product at B+9, the
  // revision at B+26, and the total size is B+31.
  d.VendorIdOffset = at;
  d.ProductIdOffset = at += static_cast<ULONG>(vendor.size() + 1);
  d.ProductRevisionOffset = at += static_cast<ULONG>(product.size() + 1);
  at += static_cast<ULONG>(revision.size() + 1);
  d.Version = d.Size = at;
  d.DeviceType = id.PeripheralType;
  d.RemovableMedia = id.Removable;
  d.BusType = Config.BusType;
  std::string out(reinterpret_cast<const char*>(&d), sizeof(d));
  // The order and the terminators must match the offsets above, so that the length of the string
  // equals d.Size.
  out += vendor + '\0' + product + '\0' + revision + '\0';
  return out;
}

std::string AdapterDescriptor(const PortConfig& Config) {
  STORAGE_ADAPTER_DESCRIPTOR d = {};
  d.Version = d.Size = sizeof(d);
  d.MaximumTransferLength = Config.MaximumTransferLength;
  // The extra page covers a buffer that does not start on a page boundary: 65536 bytes fill 16
  // pages when aligned but can touch 17.
  d.MaximumPhysicalPages = Config.MaximumTransferLength / 4096 + 1;
  d.AlignmentMask = FILE_BYTE_ALIGNMENT;
  d.BusType = static_cast<UCHAR>(Config.BusType);
  d.BusMajorVersion = 2;
  return std::string(reinterpret_cast<const char*>(&d), sizeof(d));
}

// Subtracting after the first test avoids the wrap that Offset + Length could suffer. With a limit
// of 100, offset 90 and length 10 pass, length 11 fails, and offset 101 fails before the
// subtraction.
bool Within(ULONG_PTR Offset, ULONG Length, ULONG Limit) {
  return Offset <= Limit && Length <= Limit - Offset;
}

}  // namespace

NTSTATUS QueryProperty(const PortConfig& Config, TargetExtension* T, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
  // Only the fixed part of the query is needed; AdditionalParameters may be absent.
  if (inLen < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) || !buffer)
    return Complete(Irp, STATUS_INVALID_PARAMETER);
  STORAGE_PROPERTY_QUERY q;
  std::memcpy(&q, buffer, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
  // The adapter property is answered through a target as well, but the device property needs one:
  // T is null when the adapter itself is asked.
  bool device = q.PropertyId == StorageDeviceProperty && T;
  bool adapter = q.PropertyId == StorageAdapterProperty;
  if (!device && !adapter) return Complete(Irp, STATUS_NOT_SUPPORTED);
  if (q.QueryType == PropertyExistsQuery) return Complete(Irp, STATUS_SUCCESS);
  if (q.QueryType != PropertyStandardQuery) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  // The header is the least that is useful: it holds the full size, so a caller can ask with a
  // small buffer first and then again with one large enough.
  if (outLen < sizeof(STORAGE_DESCRIPTOR_HEADER)) return Complete(Irp, STATUS_INFO_LENGTH_MISMATCH);
  std::string answer = device ? DeviceDescriptor(Config, T) : AdapterDescriptor(Config);
  if (answer.empty()) return Complete(Irp, STATUS_NO_SUCH_DEVICE);
  ULONG n = answer.size() < outLen ? static_cast<ULONG>(answer.size()) : outLen;
  std::memcpy(buffer, answer.data(), n);
  return Complete(Irp, STATUS_SUCCESS, n);
}

// The header, sense and (buffered form) data share the one system buffer; the header goes back
// with the SCSI status, the bytes moved and the sense length.
NTSTATUS PassThrough(TargetExtension* T, PIRP Irp, bool Direct) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG inLen = sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  // The one buffer serves both directions, so its size is the larger of the two lengths.
  ULONG bufLen = inLen > outLen ? inLen : outLen;
  auto* buffer = static_cast<UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
  LAYOUT_32(sizeof(SCSI_PASS_THROUGH) == sizeof(SCSI_PASS_THROUGH_DIRECT));
  if (!buffer || inLen < sizeof(SCSI_PASS_THROUGH)) return Complete(Irp, STATUS_INVALID_PARAMETER);
  // A program's command reaches the device unchecked: only the machine's administrators (and
  // the system) may send one.
  const IO_CALLER* caller = Irp->RequestorMode == KernelMode ? nullptr : Irp->Tail.Overlay.Caller;
  // From here on, a non-null caller means that a program sent the request, and the direct buffer
  // must be copied across processes.
  if (Irp->RequestorMode != KernelMode && (!caller || (!caller->Administrator && !caller->System)))
    return Complete(Irp, STATUS_ACCESS_DENIED);
  SCSI_PASS_THROUGH h;
  std::memcpy(&h, buffer, sizeof(h));
  PVOID directBuffer = nullptr;
  if (Direct) {
    // The same bytes are read again in the direct layout, where a pointer stands in place of the
    // data offset.
    SCSI_PASS_THROUGH_DIRECT d;
    std::memcpy(&d, buffer, sizeof(d));
    directBuffer = d.DataBuffer;
  }
  if (h.Length != sizeof(SCSI_PASS_THROUGH) || h.CdbLength == 0 || h.CdbLength > sizeof(h.Cdb) ||
      h.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED)
    return Complete(Irp, STATUS_INVALID_PARAMETER);
  if (h.DataTransferLength > T->MaximumTransferLength) return Complete(Irp, STATUS_INVALID_PARAMETER);
  bool dataIn = h.DataIn == SCSI_IOCTL_DATA_IN;
  if (h.DataTransferLength && h.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED)
    return Complete(Irp, STATUS_INVALID_PARAMETER);
  // Sense data is written on return, so it must lie behind the header and within the output
  // length.
  if (h.SenseInfoLength && (h.SenseInfoOffset < sizeof(h) || !Within(h.SenseInfoOffset, h.SenseInfoLength, outLen)))
    return Complete(Irp, STATUS_INVALID_PARAMETER);
  PVOID data = nullptr;
  // A program's direct buffer lies in its own process: the command runs on a copy of it.
  std::vector<UCHAR> programData;
  if (h.DataTransferLength) {
    if (Direct) {
      if (!directBuffer) return Complete(Irp, STATUS_INVALID_PARAMETER);
      data = directBuffer;
      if (caller) {
        // The size was limited by the target's maximum above. Only data going out is fetched now;
        // for data coming in, the copy is filled by the device.
        programData.resize(h.DataTransferLength);
        if (!dataIn && !NT_SUCCESS(IoCopyFromCaller(caller, programData.data(),
                                                    reinterpret_cast<ULONG_PTR>(directBuffer), programData.size())))
          return Complete(Irp, STATUS_INVALID_USER_BUFFER);
        data = programData.data();
      }
    } else {
      // Incoming data has to fit the output length, outgoing data must have been supplied within
      // the input length.
      ULONG limit = dataIn ? outLen : inLen;
      if (h.DataBufferOffset < sizeof(h) || !Within(h.DataBufferOffset, h.DataTransferLength, limit))
        return Complete(Irp, STATUS_INVALID_PARAMETER);
      data = buffer + h.DataBufferOffset;
    }
  }

  UCHAR sense[32] = {};
  SCSI_REQUEST_BLOCK srb = {};
  srb.Length = sizeof(srb);
  srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  srb.PathId = T->PathId;
  srb.TargetId = T->TargetId;
  srb.Lun = T->Lun;
  srb.CdbLength = h.CdbLength;
  std::memcpy(srb.Cdb, h.Cdb, h.CdbLength);
  srb.SenseInfoBuffer = sense;
  // The local array bounds the sense length: a caller asking for 64 bytes gets at most 32, one
  // asking for 18 gets 18.
  srb.SenseInfoBufferLength = h.SenseInfoLength < sizeof(sense) ? h.SenseInfoLength : sizeof(sense);
  // Without the no-freeze flag, a failed command would leave the target frozen, and nothing here
  // sends the RELEASE_QUEUE to undo it.
  srb.SrbFlags = SRB_FLAGS_NO_QUEUE_FREEZE |
                 (h.DataTransferLength ? (dataIn ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT) : 0);
  srb.DataTransferLength = h.DataTransferLength;
  srb.DataBuffer = data;
  srb.TimeOutValue = h.TimeOutValue;
  srb.OriginalRequest = Irp;
  ExecuteSrb(T, &srb);

  // SRB_STATUS masks off the autosense and frozen flags, leaving the bare code. The three codes
  // below mean that the command did not run; a busy device is not among them and shows in the SCSI
  // status.
  UCHAR status = SRB_STATUS(srb.SrbStatus);
  if (status == SRB_STATUS_SELECTION_TIMEOUT) return Complete(Irp, STATUS_NO_SUCH_DEVICE);
  if (status == SRB_STATUS_INVALID_REQUEST) return Complete(Irp, STATUS_INVALID_PARAMETER);
  if (status == SRB_STATUS_REQUEST_FLUSHED) return Complete(Irp, STATUS_UNSUCCESSFUL);
  // A command that ran, well or not, is a pass-through that succeeded: the caller reads the
  // SCSI status and the sense from the header.
  h.ScsiStatus = srb.ScsiStatus;
  h.DataTransferLength = std::min(srb.DataTransferLength, h.DataTransferLength);
  if (caller && Direct && dataIn && h.DataTransferLength &&
      !NT_SUCCESS(IoCopyToCaller(caller, reinterpret_cast<ULONG_PTR>(directBuffer), programData.data(),
                                 h.DataTransferLength)))
    return Complete(Irp, STATUS_INVALID_USER_BUFFER);
  // The SRB still holds the length offered, not the device's own count; ExecuteScsi has filled the
  // rest with zeros.
  h.SenseInfoLength = (srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) ? srb.SenseInfoBufferLength : 0;
  if (h.SenseInfoLength) std::memcpy(buffer + h.SenseInfoOffset, sense, h.SenseInfoLength);
  // The I/O manager returns this many bytes, so it must reach the end of the last part written.
  // Sense of 18 bytes at 48 ends at 66 and data of 512 bytes at 80 ends at 592, which gives 592.
  ULONG_PTR info = sizeof(h);
  if (h.SenseInfoLength) info = std::max<ULONG_PTR>(info, h.SenseInfoOffset + h.SenseInfoLength);
  if (!Direct && dataIn && h.DataTransferLength)
    info = std::max<ULONG_PTR>(info, h.DataBufferOffset + h.DataTransferLength);
  if (info > outLen) info = outLen;
  if (Direct) {
    // The header goes back with the caller's own pointer, not the address of the local copy.
    SCSI_PASS_THROUGH_DIRECT d;
    std::memcpy(&d, &h, sizeof(d));
    d.DataBuffer = directBuffer;
    std::memcpy(buffer, &d, sizeof(d) < bufLen ? sizeof(d) : bufLen);
  } else {
    std::memcpy(buffer, &h, sizeof(h) < bufLen ? sizeof(h) : bufLen);
  }
  return Complete(Irp, STATUS_SUCCESS, info);
}

}  // namespace storage
