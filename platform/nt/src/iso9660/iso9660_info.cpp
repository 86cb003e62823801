// Volume and root-directory records of the stand-in CD file system. Its volumes are read-only:
// full, with nothing free, whatever the disc below could still take.
#include "iso9660/iso9660_info.h"

#include <nt/fileinfo.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace nt {
namespace {

// Answers volume and root-directory queries from the IsoVolume filled at mount, without reading
// the disc again. Each query switches on the information class, builds a zeroed record, flattens
// it to bytes with WithName or Whole, and hands them to Answer, which copies what fits into the
// request's system buffer. Every path ends in Complete, so the request is finished when either
// query returns and the caller may only pass the status on.
constexpr char16_t kFileSystemName[] = u"CDFS";
constexpr LONG kMaxComponentChars = 110;  // a Joliet name's limit; plain ISO 9660 names are shorter

// The status is returned from the argument, since the request may be gone once IoCompleteRequest
// has run.
NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_CD_ROM_INCREMENT);
  return Status;
}

// A fixed record's leading bytes followed by a name of Bytes bytes.
template <typename Record>
std::vector<UCHAR> WithName(const Record& Fixed, size_t FixedBytes, const void* Name, size_t Bytes) {
  // FixedBytes is the name member's offset, not sizeof the record, whose placeholder and padding
  // would otherwise end up between the fields and the name.
  std::vector<UCHAR> out(FixedBytes + Bytes);
  memcpy(out.data(), &Fixed, FixedBytes);
  memcpy(out.data() + FixedBytes, Name, Bytes);
  return out;
}

template <typename Record>
std::vector<UCHAR> Whole(const Record& R) {
  const auto* b = reinterpret_cast<const UCHAR*>(&R);
  return std::vector<UCHAR>(b, b + sizeof(R));
}

// Copies Record into the caller's buffer: a record with a name is cut short (and says so), a
// fixed record needs room for all of it.
NTSTATUS Answer(PIRP Irp, ULONG Length, const std::vector<UCHAR>& Record, bool Named) {
  // A refused fixed record copies nothing and reports zero bytes.
  if (!Named && Length < Record.size()) return Complete(Irp, STATUS_INFO_LENGTH_MISMATCH);
  const ULONG n = static_cast<ULONG>(std::min<size_t>(Length, Record.size()));
  memcpy(Irp->AssociatedIrp.SystemBuffer, Record.data(), n);
  // The length field inside a cut record still gives the whole name's size, provided the buffer
  // reaches that field: a 4-character label says 8 even when fewer bytes of it fit.
  return Complete(Irp, n < Record.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS, n);
}

}  // namespace

NTSTATUS CompleteIsoVolumeQuery(const IsoVolume& Volume, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  const ULONG length = sp->Parameters.QueryVolume.Length;
  switch (sp->Parameters.QueryVolume.FsInformationClass) {
    case FileFsVolumeInformation: {
      FILE_FS_VOLUME_INFORMATION v = {};
      v.VolumeCreationTime.QuadPart = Volume.Recorded;
      v.VolumeSerialNumber = Volume.Serial;
      v.VolumeLabelLength = Volume.LabelChars * sizeof(WCHAR);
      return Answer(Irp, length,
                    WithName(v, offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel), Volume.Label, v.VolumeLabelLength),
                    true);
    }
    case FileFsAttributeInformation: {
      FILE_FS_ATTRIBUTE_INFORMATION a = {};
      a.FileSystemAttributes = FILE_CASE_SENSITIVE_SEARCH | FILE_UNICODE_ON_DISK | FILE_READ_ONLY_VOLUME;
      a.MaximumComponentNameLength = kMaxComponentChars;
      // In bytes and without the terminator: 5 * 2 - 2 = 8 for the four letters.
      a.FileSystemNameLength = sizeof(kFileSystemName) - sizeof(char16_t);
      return Answer(Irp, length,
                    WithName(a, offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName), kFileSystemName,
                             a.FileSystemNameLength),
                    true);
    }
    case FileFsSizeInformation:
    case FileFsFullSizeInformation: {
      // The free counts stay zero from the initializer. With one sector per unit, Blocks is the
      // unit count as it stands: 1000 blocks make 1000 * 1 * 2048 = 2048000 bytes.
      FILE_FS_FULL_SIZE_INFORMATION f = {};
      f.TotalAllocationUnits.QuadPart = Volume.Blocks;
      f.SectorsPerAllocationUnit = 1;
      f.BytesPerSector = kIsoSectorSize;
      if (sp->Parameters.QueryVolume.FsInformationClass == FileFsFullSizeInformation)
        return Answer(Irp, length, Whole(f), false);
      const FILE_FS_SIZE_INFORMATION size = {f.TotalAllocationUnits, f.ActualAvailableAllocationUnits,
                                             f.SectorsPerAllocationUnit, f.BytesPerSector};
      return Answer(Irp, length, Whole(size), false);
    }
    default:
      return Complete(Irp, STATUS_INVALID_INFO_CLASS);
  }
}

NTSTATUS CompleteIsoRootQuery(const IsoVolume& Volume, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  const ULONG length = sp->Parameters.QueryFile.Length;
  switch (sp->Parameters.QueryFile.FileInformationClass) {
    case FileBasicInformation: {
      FILE_BASIC_INFORMATION b = {};
      // One recorded time serves for all four, and a 0 for an unknown time passes through
      // unchanged.
      b.CreationTime.QuadPart = b.LastAccessTime.QuadPart = b.LastWriteTime.QuadPart = b.ChangeTime.QuadPart =
          Volume.Recorded;
      b.FileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
      return Answer(Irp, length, Whole(b), false);
    }
    case FileStandardInformation: {
      FILE_STANDARD_INFORMATION st = {};
      st.NumberOfLinks = 1;
      st.Directory = TRUE;
      return Answer(Irp, length, Whole(st), false);
    }
    default:
      return Complete(Irp, STATUS_INVALID_INFO_CLASS);
  }
}

}  // namespace nt
