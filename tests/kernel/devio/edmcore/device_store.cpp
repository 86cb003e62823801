/*
 * Resets the manager's part of the registry by deleting keys by full path, children before their
 * parent; a key that cannot be opened is skipped.
 */
#include "device_store.h"

#include <ntddk.h>

#include <string>

namespace {

HANDLE OpenKey(const std::u16string& Path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, (PCWSTR)Path.c_str());
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE h = nullptr;
  return NT_SUCCESS(ZwOpenKey(&h, KEY_ALL_ACCESS, &oa)) ? h : nullptr;
}

void DeleteKey(const std::u16string& Path) {
  if (HANDLE h = OpenKey(Path)) {
    ZwDeleteKey(h);
    ZwClose(h);
  }
}

}  // namespace

void ClearDeviceStore() {
  const std::u16string root = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DDM";
  for (int n = 0; n < 32; n++) {
    // The digits are plain ASCII, so widening them char by char gives valid UTF-16.
    std::string number = std::to_string(n);
    DeleteKey(root + u"\\Device." + std::u16string(number.begin(), number.end()));
  }
  DeleteKey(root + u"\\DEBUG");
  // Comes last because ZwDeleteKey refuses a key that still has subkeys.
  DeleteKey(root);
}
