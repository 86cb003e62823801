// Finding a module's resources through its handle: the table the resource compiler exported
// from the module, checked to be the module's own and not one a library it uses exports.
#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <cstdlib>

#include "resource_table.h"
#include "win32/error_codes.h"

namespace win32 {

namespace {

constexpr char kNumberMark = '#';  // "#123" names resource 123

const resource_directory::Entry* EntryOf(HMODULE Module, HRSRC Resource) {
  const resource_directory::Directory* directory = ResourceDirectoryOf(Module);
  if (!directory) return nullptr;
  // One of the table's entries, not an address inside or beside one.
  const uintptr_t first = reinterpret_cast<uintptr_t>(directory->Entries);
  const uintptr_t at = reinterpret_cast<uintptr_t>(Resource);
  if (at < first || (at - first) % sizeof(resource_directory::Entry) != 0 ||
      (at - first) / sizeof(resource_directory::Entry) >= directory->Count)
    return nullptr;
  return &directory->Entries[(at - first) / sizeof(resource_directory::Entry)];
}

// Whether a resource's type or name (Text, or Number when Text is null) is the one asked for.
bool Matches(const char* Text, uint16_t Number, LPCSTR Wanted) {
  if (IS_INTRESOURCE(Wanted)) return !Text && Number == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(Wanted));
  if (Wanted[0] == kNumberMark) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(Wanted + 1, &end, 10);
    return !Text && end != Wanted + 1 && !*end && number == Number;
  }
  return Text && strcasecmp(Text, Wanted) == 0;
}

const resource_directory::Entry* Find(HMODULE Module, LPCSTR Name, LPCSTR Type) {
  const resource_directory::Directory* directory = ResourceDirectoryOf(Module);
  if (!directory) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  bool typeSeen = false;
  for (uint32_t i = 0; i < directory->Count; ++i) {
    const resource_directory::Entry& entry = directory->Entries[i];
    if (!Matches(entry.TypeName, entry.TypeId, Type)) continue;
    typeSeen = true;
    if (Matches(entry.Name, entry.NameId, Name)) return &entry;
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

}  // namespace

const resource_directory::Directory* ResourceDirectoryOf(HMODULE Module) {
  void* handle = Module ? Module : dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  link_map* module = nullptr;
  if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0 || !module) return nullptr;
  void* symbol = dlsym(handle, resource_directory::kSymbol);
  Dl_info info = {};
  link_map* owner = nullptr;
  if (!symbol || !dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != module)
    return nullptr;
  const auto* directory = static_cast<const resource_directory::Directory*>(symbol);
  if (directory->Magic != resource_directory::kMagic || directory->Version != resource_directory::kVersion)
    return nullptr;
  return directory;
}

bool FindResourceBytes(HMODULE Module, LPCSTR Name, LPCSTR Type, const uint8_t** Data, size_t* Size) {
  const resource_directory::Entry* entry = Find(Module, Name, Type);
  if (!entry) return false;
  *Data = static_cast<const uint8_t*>(entry->Data);
  *Size = entry->Size;
  return true;
}

}  // namespace win32

WINBASEAPI HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  return reinterpret_cast<HRSRC>(const_cast<resource_directory::Entry*>(win32::Find(hModule, lpName, lpType)));
}

WINBASEAPI HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const resource_directory::Entry* entry = win32::EntryOf(hModule, hResInfo);
  if (!entry) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<void*>(entry->Data);
}

WINBASEAPI LPVOID LockResource(HGLOBAL hResData) { return hResData; }

WINBASEAPI DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const resource_directory::Entry* entry = win32::EntryOf(hModule, hResInfo);
  if (!entry) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return entry->Size;
}

// Resources live as long as their module; there is nothing to free.
WINBASEAPI BOOL FreeResource(HGLOBAL) { return FALSE; }
