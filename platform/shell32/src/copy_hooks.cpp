/*
 * Loads the copy hooks named in the registry and puts folder operations to them. The constructor
 * walks the handler keys, turns each default value into a class id and keeps the interface pointer
 * of each object it could create. Ask then consults those pointers in the order the keys were
 * enumerated, and the destructor releases them. With no hooks loaded, Ask answers IDYES, so the
 * operation goes ahead.
 */
#include "copy_hooks.h"

#include <com/com_api.h>
#include <com/guid_text.h>

namespace shell {
namespace {

constexpr char kHandlersKey[] = "Directory\\shellex\\CopyHookHandlers";

// A path whose attributes can't be read, such as a destination not yet made, is reported as 0
// rather than as the all-ones error value, which would look like every attribute set.
DWORD AttributesOf(const std::string& Path) {
  const DWORD attributes = GetFileAttributesA(Path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

}  // namespace

CopyHooks::CopyHooks() {
  HKEY handlers = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kHandlersKey, 0, KEY_READ, &handlers) != ERROR_SUCCESS) return;
  char name[256];
  for (DWORD index = 0;; ++index) {
    // Reset on each pass, because RegEnumKeyExA replaces it with the length of the name it
    // returned.
    DWORD length = sizeof name;
    if (RegEnumKeyExA(handlers, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY handler = nullptr;
    if (RegOpenKeyExA(handlers, name, 0, KEY_READ, &handler) != ERROR_SUCCESS) continue;
    char text[64] = {};
    // One byte is held back so that the zeroed buffer still ends the text when the stored value
    // has no terminator. A value over 63 bytes fails the read and its key is skipped.
    DWORD size = sizeof text - 1, type = 0;
    const LSTATUS read = RegQueryValueExA(handler, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(handler);
    GUID id;
    if (read != ERROR_SUCCESS || type != REG_SZ || !com::ParseGuid(text, &id)) continue;
    ICopyHookA* hook = nullptr;
    if (SUCCEEDED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IShellCopyHookA,
                                   reinterpret_cast<void**>(&hook))) && hook)
      Hooks_.push_back(hook);
  }
  RegCloseKey(handlers);
}

CopyHooks::~CopyHooks() {
  for (ICopyHookA* hook : Hooks_) hook->Release();
}

UINT CopyHooks::Ask(HWND Owner, UINT Operation, UINT Flags, const std::string& Source,
                    const std::string& Destination) const {
  const DWORD sourceAttributes = AttributesOf(Source);
  const DWORD destinationAttributes = Destination.empty() ? 0 : AttributesOf(Destination);
  for (ICopyHookA* hook : Hooks_) {
    // An empty destination, as in a delete, reaches the hook as null.
    const UINT answer = hook->CopyCallback(Owner, Operation, Flags, Source.c_str(), sourceAttributes,
                                           Destination.empty() ? nullptr : Destination.c_str(), destinationAttributes);
    if (answer != IDYES) return answer;
  }
  return IDYES;
}

}  // namespace shell
