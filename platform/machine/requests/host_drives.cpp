// Which drive letters the machine has, as the object namespace's "\??\X:" links show them.
#include <cstring>

#include "ob/object.h"
#include "requests/host_files.h"

hostlink::FileDrivesReply MachineDrives() {
  hostlink::FileDrivesReply reply = {};
  reply.Status = STATUS_SUCCESS;
  for (uint32_t i = 0; i < hostlink::kDriveLetters; ++i) {
    const char16_t letter = static_cast<char16_t>(u'A' + i);
    if (letter == u'C') {
      reply.Kinds[i] = static_cast<uint8_t>(hostlink::DriveKind::Fixed);
      continue;
    }
    PVOID body = nullptr;
    std::u16string rest;
    if (!NT_SUCCESS(nt::ObLookupPath(std::u16string(u"\\??\\") + letter + u":", &body, &rest))) continue;
    // Only the object manager knows the device type; its name says which it is.
    if (std::strcmp(nt::ObGetObjectType(body)->Name, "Device") == 0 && rest.empty()) {
      auto* dev = static_cast<PDEVICE_OBJECT>(body);
      hostlink::DriveKind kind = hostlink::DriveKind::Fixed;
      if (dev->DeviceType == FILE_DEVICE_CD_ROM || dev->DeviceType == FILE_DEVICE_DVD)
        kind = hostlink::DriveKind::CdRom;
      else if (dev->Characteristics & FILE_REMOVABLE_MEDIA)
        kind = hostlink::DriveKind::Removable;
      reply.Kinds[i] = static_cast<uint8_t>(kind);
    }
    ObDereferenceObject(body);
  }
  return reply;
}
