// Activation of classes through the registry: HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32
// names the server library; it is loaded once per process and asked for the class factory by
// its DllGetClassObject, and unloaded when CoFreeUnusedLibraries finds DllCanUnloadNow says so.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "com/com_api.h"
#include "com/guid_text.h"

namespace {

struct Server {
  HMODULE Module = nullptr;
  LPFNGETCLASSOBJECT GetClassObject = nullptr;
  LPFNCANUNLOADNOW CanUnloadNow = nullptr;
};

std::mutex gLock;
std::map<std::string, Server> gServers;  // by the registered path, as written; guarded by gLock

template <typename F>
F Export(HMODULE Module, const char* Name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(Module, Name)));
}

// The server library the class's InprocServer32 key names; false when the class has none.
bool RegisteredServer(REFCLSID Class, std::string* Path) {
  const std::string key = "CLSID\\" + com::GuidText(Class) + "\\InprocServer32";
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  char path[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH, type = 0;
  const LSTATUS read = RegQueryValueExA(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
  RegCloseKey(opened);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !path[0]) return false;
  *Path = path;
  return true;
}

// The loaded server of Path, loading it first when needed.
HRESULT LoadedServer(const std::string& Path, LPFNGETCLASSOBJECT* GetClassObject) {
  std::lock_guard<std::mutex> hold(gLock);
  auto found = gServers.find(Path);
  if (found == gServers.end()) {
    Server server;
    server.Module = LoadLibraryA(Path.c_str());
    if (!server.Module) return CO_E_DLLNOTFOUND;
    server.GetClassObject = Export<LPFNGETCLASSOBJECT>(server.Module, "DllGetClassObject");
    server.CanUnloadNow = Export<LPFNCANUNLOADNOW>(server.Module, "DllCanUnloadNow");
    if (!server.GetClassObject) {
      FreeLibrary(server.Module);
      return CO_E_ERRORINDLL;
    }
    found = gServers.emplace(Path, server).first;
  }
  *GetClassObject = found->second.GetClassObject;
  return S_OK;
}

}  // namespace

COMAPI HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only in-process servers exist here; a class asked for out of process only is not registered.
  if (!(dwClsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  std::string path;
  if (!RegisteredServer(rclsid, &path)) return REGDB_E_CLASSNOTREG;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  if (HRESULT hr = LoadedServer(path, &getClassObject); FAILED(hr)) return hr;
  const HRESULT hr = getClassObject(rclsid, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

COMAPI HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

COMAPI VOID CoFreeUnusedLibraries() {
  std::lock_guard<std::mutex> hold(gLock);
  for (auto it = gServers.begin(); it != gServers.end();) {
    // A server that cannot say when it is unused stays loaded.
    if (it->second.CanUnloadNow && it->second.CanUnloadNow() == S_OK) {
      FreeLibrary(it->second.Module);
      it = gServers.erase(it);
    } else {
      ++it;
    }
  }
}
