// The library's four exports: its class object, whether it may be unloaded, and the
// registration of its handlers for drives and folders in the machine's registry.
#include <com/guid_text.h>

#include <string>

#include "handler.h"
#include "pages/page_values.h"
#include "tovshell_app.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace tovshell {
namespace {

COleObjectFactory gFactory(CLSID_TovShell, RUNTIME_CLASS(handler), FALSE, "TOVSHELL.HANDLER");

constexpr char kDisplayName[] = "Korvane Tovanel Shell Extension";
constexpr char kApprovedKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// The handler keys named by the class id, in the order unregistration removes them, and the
// copy-hook keys, named by the display name.
const char* const kHandlersByClass[] = {"drive\\shellex\\ContextMenuHandlers\\", "drive\\shellex\\PropertySheetHandlers\\",
                                        "drive\\shellex\\DragDropHandlers\\", "directory\\shellex\\DragDropHandlers\\"};
const char* const kCopyHooks[] = {"directory\\shellex\\CopyHookHandlers\\", "drive\\shellex\\CopyHookHandlers\\"};

// Creates the key (a key that cannot be created is skipped) and sets its value as text.
void SetText(HKEY Root, const std::string& Key, const char* Name, const std::string& Value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(Root, Key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  RegSetValueExA(key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                 static_cast<DWORD>(Value.size() + 1));
  RegCloseKey(key);
}

}  // namespace
}  // namespace tovshell

using namespace tovshell;

EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return AfxDllGetClassObject(rclsid, riid, ppv);
}

// Open pages of a property sheet keep the library loaded too.
EXPORT HRESULT DllCanUnloadNow() { return AnyLivePage() ? S_FALSE : AfxDllCanUnloadNow(); }

EXPORT HRESULT DllRegisterServer() {
  const std::string id = com::GuidText(CLSID_TovShell);
  SetText(HKEY_CLASSES_ROOT, "CLSID\\" + id, nullptr, kDisplayName);
  const std::string server = "CLSID\\" + id + "\\InProcServer32";
  SetText(HKEY_CLASSES_ROOT, server, nullptr, CTovShellApp::GetLibraryPath());
  SetText(HKEY_CLASSES_ROOT, server, "ThreadingModel", "Apartment");
  for (const char* key : kHandlersByClass) SetText(HKEY_CLASSES_ROOT, key + id, nullptr, kDisplayName);
  for (const char* key : kCopyHooks) SetText(HKEY_CLASSES_ROOT, key + std::string(kDisplayName), nullptr, id);
  SetText(HKEY_LOCAL_MACHINE, kApprovedKey, id.c_str(), kDisplayName);
  return S_OK;
}

EXPORT HRESULT DllUnregisterServer() {
  const std::string id = com::GuidText(CLSID_TovShell);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + id + "\\InProcServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + id).c_str());
  for (const char* key : kHandlersByClass) RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + id).c_str());
  for (const char* key : kCopyHooks) RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + std::string(kDisplayName)).c_str());
  HKEY approved = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_SET_VALUE, &approved) == ERROR_SUCCESS) {
    RegDeleteValueA(approved, id.c_str());
    RegCloseKey(approved);
  }
  return S_OK;
}
