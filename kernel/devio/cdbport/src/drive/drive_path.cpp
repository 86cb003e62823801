// The drive letter of a client's drive: the letters D: to Z: are opened in turn and the
// storage address below each is compared with the drive's.
#include "requests/dispatcher.h"
#include "filter/filter_device.h"

namespace {

// The address of the storage below a drive letter; FALSE when the letter names no local
// storage device.
BOOLEAN LetterAddress(WCHAR Letter, CdbStorageInfo* Info) {
  WCHAR name[] = u"\\??\\X:";
  name[4] = Letter;
  UNICODE_STRING us;
  RtlInitUnicodeString(&us, name);
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT top = nullptr;
  if (!NT_SUCCESS(IoGetDeviceObjectPointer(&us, FILE_READ_ATTRIBUTES, &file, &top))) return FALSE;
  // Network drives have no storage stack to ask.
  BOOLEAN ok = file->DeviceObject->DeviceType != FILE_DEVICE_NETWORK_FILE_SYSTEM &&
               NT_SUCCESS(CdbQueryStorageDevice(top, Info)) && Info->Addressable;
  ObDereferenceObject(file);
  return ok;
}

}  // namespace

QRESULT CdbDrivePath(CdbClient* Client, USHORT Index, PVOID Buffer, ULONG Length) {
  if (Buffer == nullptr || Length == 0) return Q_SUCCESS;
  auto* out = static_cast<char*>(Buffer);
  out[0] = '\0';
  const CdbCommandState& s = Client->Context.Command;
  const UCHAR cls = s.DeviceClass;
  if (cls == DEVCLASS_TAPE) return Q_SUCCESS;
  if ((cls == DEVCLASS_WORM || cls == DEVCLASS_CDROM) && Index != 0) return Q_SUCCESS;
  const CdbDriveAddress& d = s.Platform.Drive;
  USHORT seen = 0;
  for (WCHAR letter = u'D'; letter <= u'Z'; ++letter) {
    CdbStorageInfo info;
    if (!LetterAddress(letter, &info)) continue;
    const CdbDriveAddress& a = info.Address;
    if (a.Port != d.Port || a.Path != d.Path || a.Target != d.Target || a.Lun != d.Lun) continue;
    if (seen++ != Index) continue;
    const char path[4] = {static_cast<char>(letter), ':', '\\', '\0'};
    // A path cut short would name another place.
    if (Length < sizeof(path)) return Q_BAD_REQUEST;
    RtlCopyMemory(out, path, sizeof(path));
    break;
  }
  return Q_SUCCESS;
}
