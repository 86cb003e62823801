// Volumes and drive letters: what a drive's volume says of itself, its free space, and which
// letters the machine has.
#include <nt/fileinfo.h>

#include <cctype>
#include <cstring>

#include "ansi_text.h"
#include "drive_file.h"
#include "win32/error_codes.h"
#include "win32/file_system_api.h"

namespace {

using win32::DriveFile;

// Room for a volume record with its label or file-system name.
constexpr ULONG kVolumeRecord = 512;

// The volume's root directory opened for a query, closed again when it goes.
struct OpenRoot {
  // Failure shows as an empty File with the reason in the last error, so callers must test File
  // before using it. The path may be any directory on the volume, as GetDiskFreeSpaceExA passes.
  explicit OpenRoot(const char* Root) {
    std::u16string path;
    DWORD error;
    if (!Root || !win32::DrivePathToNt(Root, &path, &error)) {
      SetLastError(Root ? error : ERROR_INVALID_PARAMETER);
      return;
    }
    // Asks only for attribute access and shares everything, so the open does not get in the way of
    // others using the directory. FILE_DIRECTORY_FILE makes a path to a plain file fail.
    uint32_t s = win32::OpenDriveFile(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, &File, nullptr);
    // For kNoHost the last error is left as the open call left it.
    if (static_cast<int32_t>(s) < 0 && s != win32::kNoHost) SetLastError(win32::ErrorOfStatus(s));
  }
  ~OpenRoot() {
    if (!File) return;
    // Closing may change the last error, and this runs after the caller's own SetLastError on the
    // way out. Saving it lets that error, such as ERROR_BAD_LENGTH, reach the program.
    DWORD error = GetLastError();
    File->Closed();
    SetLastError(error);
  }
  std::shared_ptr<DriveFile> File;
};

// UTF-16 bytes of a record as text of the machine's ANSI code page into a caller's buffer of
// Size bytes, terminated.
bool CopyName(const uint8_t* Chars, size_t Bytes, LPSTR Out, DWORD Size) {
  // A null buffer means the caller does not want this text, which is no failure.
  if (!Out) return true;
  // The length is in bytes, so it is halved; an odd last byte is dropped, and 7 bytes give 3
  // characters.
  std::u16string wide(Bytes / sizeof(char16_t), u'\0');
  std::memcpy(wide.data(), Chars, wide.size() * sizeof(char16_t));
  const std::string text = win32::WideToAnsi(wide.data(), wide.size());
  // Checked after the conversion, since the ANSI text may differ in length from the UTF-16 one.
  // Five bytes of text need a Size of 6; when it does not fit, nothing is written.
  if (text.size() + 1 > Size) return false;
  std::memcpy(Out, text.data(), text.size());
  Out[text.size()] = 0;
  return true;
}

// Fetches the table of drive kinds, one entry for each letter; Drives is filled only on success.
bool MachineDrives(hostlink::FileDrivesReply* Drives) {
  std::vector<uint8_t> reply;
  uint32_t s = win32::FileRequest(hostlink::Request::FileDrives, {}, sizeof(*Drives), &reply);
  if (!win32::Outcome(s)) return false;
  std::memcpy(Drives, reply.data(), sizeof(*Drives));
  return true;
}

}  // namespace

WINBASEAPI BOOL SetVolumeLabelA(LPCSTR lpRootPathName, LPCSTR lpVolumeName) {
  // The root of a drive, "X:\\", and nothing else.
  const char* r = lpRootPathName;
  // The tests run left to right and stop at the first mismatch, so a short string is not read past
  // its terminator: "C:" fails at r[2].
  if (!r || !std::isalpha(static_cast<unsigned char>(r[0])) || r[1] != ':' || r[2] != '\\' || r[3]) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  // The host opens the volume itself, for writing, with this program as the caller.
  OpenRoot root(r);
  if (!root.File) return FALSE;
  const std::u16string label = win32::AnsiToWide(lpVolumeName ? lpVolumeName : "");
  // The record is the label's length in bytes followed by its UTF-16 characters without a
  // terminator. A label of 4 characters makes 4 + 8 = 12 bytes.
  std::vector<uint8_t> record(sizeof(ULONG) + label.size() * sizeof(char16_t));
  const ULONG bytes = static_cast<ULONG>(label.size() * sizeof(char16_t));
  std::memcpy(record.data(), &bytes, sizeof bytes);
  std::memcpy(record.data() + sizeof bytes, label.data(), bytes);
  return win32::Outcome(
      win32::SetVolume(*root.File, FileFsLabelInformation, record.data(), static_cast<ULONG>(record.size())));
}

WINBASEAPI BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                      LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                      LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                      DWORD nFileSystemNameSize) {
  OpenRoot root(lpRootPathName ? lpRootPathName : "C:\\");
  if (!root.File) return FALSE;
  std::vector<uint8_t> volume, attributes;
  // Both records are fetched before any output is written, so a failed query leaves the caller's
  // buffers alone.
  if (!win32::Outcome(win32::QueryVolume(*root.File, FileFsVolumeInformation, &volume, kVolumeRecord)) ||
      !win32::Outcome(win32::QueryVolume(*root.File, FileFsAttributeInformation, &attributes, kVolumeRecord)))
    return FALSE;
  FILE_FS_VOLUME_INFORMATION v;
  FILE_FS_ATTRIBUTE_INFORMATION a;
  // The names start at these offsets, inside the structures' declared size, so the fixed parts are
  // copied by offset and not by sizeof.
  constexpr size_t kVolumeFixed = offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel);
  constexpr size_t kAttributeFixed = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
  std::memcpy(&v, volume.data(), kVolumeFixed);
  std::memcpy(&a, attributes.data(), kAttributeFixed);
  // The stated length is held to the room a record has after its fixed part, whatever the volume
  // reports.
  const size_t labelBytes = std::min<size_t>(v.VolumeLabelLength, kVolumeRecord - kVolumeFixed);
  const size_t nameBytes = std::min<size_t>(a.FileSystemNameLength, kVolumeRecord - kAttributeFixed);
  // The label is copied first, so it may already be in the caller's buffer when the file-system
  // name turns out too long. The numeric outputs are still untouched then.
  if (!CopyName(volume.data() + kVolumeFixed, labelBytes, lpVolumeNameBuffer, nVolumeNameSize) ||
      !CopyName(attributes.data() + kAttributeFixed, nameBytes, lpFileSystemNameBuffer, nFileSystemNameSize)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = v.VolumeSerialNumber;
  if (lpMaximumComponentLength) *lpMaximumComponentLength = static_cast<DWORD>(a.MaximumComponentNameLength);
  if (lpFileSystemFlags) *lpFileSystemFlags = a.FileSystemAttributes;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

// The volume's sizes in allocation units, of the volume holding Path (its root when null).
bool VolumeSizes(LPCSTR Path, FILE_FS_FULL_SIZE_INFORMATION* Sizes) {
  OpenRoot root(Path ? Path : "C:\\");
  if (!root.File) return false;
  std::vector<uint8_t> record;
  if (!win32::Outcome(win32::QueryVolume(*root.File, FileFsFullSizeInformation, &record,
                                         sizeof(FILE_FS_FULL_SIZE_INFORMATION))))
    return false;
  std::memcpy(Sizes, record.data(), sizeof(*Sizes));
  return true;
}

// The older call has 32-bit counts. A count of 5,000,000,000 becomes 0xFFFFFFFF here, where a
// plain cast would wrap it to 705,032,704.
DWORD ClampedCount(LONGLONG Units) { return Units > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<DWORD>(Units); }

}  // namespace

WINBASEAPI BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                    PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  FILE_FS_FULL_SIZE_INFORMATION s;
  if (!VolumeSizes(lpDirectoryName, &s)) return FALSE;
  // Widened before multiplying so that the byte counts are 64-bit throughout. With 8 sectors of
  // 512 bytes a unit is 4096, and 1000 units are 4,096,000 bytes.
  const ULONGLONG unit = ULONGLONG(s.SectorsPerAllocationUnit) * s.BytesPerSector;
  // What the caller may use can be less than what is free on the volume, for instance under a
  // quota, so the two come from different fields.
  if (lpFreeBytesAvailableToCaller)
    lpFreeBytesAvailableToCaller->QuadPart = ULONGLONG(s.CallerAvailableAllocationUnits.QuadPart) * unit;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = ULONGLONG(s.TotalAllocationUnits.QuadPart) * unit;
  if (lpTotalNumberOfFreeBytes)
    lpTotalNumberOfFreeBytes->QuadPart = ULONGLONG(s.ActualAvailableAllocationUnits.QuadPart) * unit;
  return TRUE;
}

WINBASEAPI BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                                  LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
  FILE_FS_FULL_SIZE_INFORMATION s;
  if (!VolumeSizes(lpRootPathName, &s)) return FALSE;
  if (lpSectorsPerCluster) *lpSectorsPerCluster = s.SectorsPerAllocationUnit;
  if (lpBytesPerSector) *lpBytesPerSector = s.BytesPerSector;
  // The free count is the caller's share, not the volume's whole free space.
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = ClampedCount(s.CallerAvailableAllocationUnits.QuadPart);
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = ClampedCount(s.TotalAllocationUnits.QuadPart);
  return TRUE;
}

WINBASEAPI UINT GetDriveTypeA(LPCSTR lpRootPathName) {
  const char* root = lpRootPathName ? lpRootPathName : "C:\\";
  char letter = root[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // Accepts "C:" and "C:\" and nothing longer, and settles a malformed root without asking the
  // host. It also guarantees that the index into Kinds below is 0 to 25.
  if (letter < 'A' || letter > 'Z' || root[1] != ':' || (root[2] && !(root[2] == '\\' && !root[3])))
    return DRIVE_NO_ROOT_DIR;
  hostlink::FileDrivesReply drives;
  // A failed request says nothing about the drive, so it is kept apart from a letter that has
  // none.
  if (!MachineDrives(&drives)) return DRIVE_UNKNOWN;
  switch (static_cast<hostlink::DriveKind>(drives.Kinds[letter - 'A'])) {
    case hostlink::DriveKind::Fixed: return DRIVE_FIXED;
    case hostlink::DriveKind::Removable: return DRIVE_REMOVABLE;
    case hostlink::DriveKind::CdRom: return DRIVE_CDROM;
    default: return DRIVE_NO_ROOT_DIR;
  }
}

WINBASEAPI DWORD GetLogicalDrives() {
  hostlink::FileDrivesReply drives;
  if (!MachineDrives(&drives)) return 0;
  DWORD mask = 0;
  // Bit 0 stands for A, so drives A and C give 1 + 4 = 5.
  for (uint32_t i = 0; i < hostlink::kDriveLetters; ++i)
    if (drives.Kinds[i] != static_cast<uint8_t>(hostlink::DriveKind::None)) mask |= 1u << i;
  // A result of 0 is also what failure returns; the cleared error marks this one as a real answer.
  SetLastError(ERROR_SUCCESS);
  return mask;
}
