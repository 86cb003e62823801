/*
 * Finds the extension classes registered for an item's types in the registry and creates them.
 * ItemTypes picks the registry type, RegisteredClasses reads the class ids below it, and the
 * constructor creates each class once and keeps those that accept the items. COM has to be
 * initialised on the calling thread beforehand.
 */
#include "registered_extensions.h"

#include <com/com_api.h>
#include <com/guid_text.h>

#include "item_paths.h"

namespace shell {
namespace {

// A key's default text; empty when it has none.
std::string DefaultText(HKEY Key) {
  // Zeroed and offered one byte short, so the text stays terminated even if the stored value is
  // not. A value over 63 bytes fails the query and counts as none; a braced class id takes 38
  // characters.
  char text[64] = {};
  DWORD size = sizeof text - 1, type = 0;
  if (RegQueryValueExA(Key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return "";
  return text;
}

// The class ids under the type's shellex\Kind: a key's name when it is one, else its default.
std::vector<CLSID> RegisteredClasses(const std::string& Type, const char* Kind) {
  std::vector<CLSID> classes;
  HKEY handlers = nullptr;
  const std::string path = Type + "\\shellex\\" + Kind;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &handlers) != ERROR_SUCCESS) return classes;
  char name[256];
  for (DWORD index = 0;; ++index) {
    // Reset each round, since the call overwrites it with the length of the name it returned.
    DWORD length = sizeof name;
    if (RegEnumKeyExA(handlers, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    GUID id;
    if (com::ParseGuid(name, &id)) {
      classes.push_back(id);
      continue;
    }
    HKEY handler = nullptr;
    if (RegOpenKeyExA(handlers, name, 0, KEY_READ, &handler) != ERROR_SUCCESS) continue;
    if (com::ParseGuid(DefaultText(handler), &id)) classes.push_back(id);
    RegCloseKey(handler);
  }
  RegCloseKey(handlers);
  return classes;
}

}  // namespace

std::vector<std::string> ItemTypes(const std::string& Path) {
  if (IsDriveRoot(Path)) return {"Drive"};
  // A path that does not exist also ends up as "*", as IsFolderItem is false for it.
  return IsFolderItem(Path) ? std::vector<std::string>{"Directory"} : std::vector<std::string>{"*"};
}

Extensions::Extensions(const std::vector<std::string>& Types, const char* Kind, LPCITEMIDLIST Folder,
                       IDataObject* Items) {
  std::vector<CLSID> made;
  for (const std::string& type : Types) {
    HKEY typeKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, type.c_str(), 0, KEY_READ, &typeKey) != ERROR_SUCCESS) continue;
    for (const CLSID& id : RegisteredClasses(type, Kind)) {
      bool again = false;
      for (const CLSID& m : made) again |= IsEqualCLSID(m, id);
      if (again) continue;
      // Noted before creation, so a class that fails or declines is not tried again under a later
      // type.
      made.push_back(id);
      IShellExtInit* init = nullptr;
      if (FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, reinterpret_cast<void**>(&init))) ||
          !init)
        continue;
      // On success the reference from CoCreateInstance passes to Objects_; otherwise it is
      // released here. The type's key stays open until all its classes have been initialised with
      // it.
      if (SUCCEEDED(init->Initialize(Folder, Items, typeKey)))
        Objects_.push_back(init);
      else
        init->Release();
    }
    RegCloseKey(typeKey);
  }
}

Extensions::~Extensions() {
  ReleaseAll(Objects_);
  // Has to follow the releases, since COM unloads only libraries that report no objects in use.
  CoFreeUnusedLibraries();
}

}  // namespace shell
